// plomir_test.cpp - PLOMIR end to end on FAT images made with mkfs.fat and
// mtools, mapped as drive A:. A recovery must leave a volume that fsck.fat
// finds clean, with the file's bytes as they were; every refusal must leave
// the image as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/driver.h"
#include "support/drives_fixture.h"
#include "support/fat32_image.h"
#include "support/image.h"
#include "support/seeded.h"

namespace {

const char fat12_line[] = "YEVOK - 12 bit FAT table assumed\n";
const char fat16_line[] = "YEVOK - 16 bit FAT table assumed\n";
const char fat32_line[] = "YEVOK - 32 bit FAT table assumed\n";

// The clusters of a chain as /l prints them.
std::string chain_lines(const volume_image &v, unsigned first) {
    std::string lines;
    unsigned end = v.bits == 16 ? 0xFFF8 : 0xFF8;
    for (unsigned c = first, n = 0; c >= 2 && c < end && n < 70000; c = v.entry(c), ++n)
        lines += std::to_string(c) + "\n";
    return lines;
}

unsigned first_cluster(const volume_image &v, size_t entry) {
    return (unsigned char)v.bytes[entry + 26] | ((unsigned char)v.bytes[entry + 27] << 8);
}

class PlomirTest : public ::testing::Test {
  public:
    scratch_dir dir;
    std::string image = dir / "a.img";

    run_result plomir(const std::vector<std::string> &args, const std::string &current = "A:\\",
                      const std::string &protect = "") {
        run_spec s = tool_spec("plomir", args, {{'A', image}}, current);
        s.protect = protect;
        return run_program(s);
    }

    // PLOMIR run under strace, its disk writes and flushes traced into `log`.
    run_result plomir_traced(const std::string &log, const std::vector<std::string> &args) {
        run_spec s;
        s.program = "/usr/bin/strace";
        s.args = {"-o", log, "-e", "trace=pwrite64,fsync", program_path("plomir")};
        s.args.insert(s.args.end(), args.begin(), args.end());
        s.drives = {{'A', image}};
        s.drive = "A:\\";
        return run_program(s);
    }

    // A file of `size` pattern bytes put on the image as `dos`; its bytes.
    std::string put(const std::string &dos, size_t size, unsigned seed) {
        std::string bytes = test_bytes(size, seed);
        std::string host = dir / ("in" + std::to_string(seed));
        write_file(host, bytes);
        image_copy_in(image, host, dos);
        return bytes;
    }

    // After a recovery: the image is again exactly as it was before the file
    // was deleted, fsck.fat finds it clean, and mtools reads the file back.
    void expect_restored(const std::string &before, const std::string &dos,
                         const std::string &bytes) {
        EXPECT_TRUE(read_file(image) == before);
        std::string report;
        EXPECT_TRUE(volume_clean(image, &report)) << report;
        EXPECT_TRUE(image_file(image, dos) == bytes) << dos;
    }
};

TEST_F(PlomirTest, HelpScreen) {
    run_result r = plomir({"?", "A:\\X.TXT"});
    EXPECT_EQ(r.out, golden_file("file_recovery/help.out"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(PlomirTest, OperandAndOptionErrors) {
    make_volume(image, 1440);
    std::string before = read_file(image);
    struct error_case {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{}, "PLOMIR: no target file given\n"},
        {{"/l"}, "PLOMIR: no target file given\n"},
        {{"/l", "-T"}, "PLOMIR: no target file given\n"},
        {{"A:\\F.TXT", "/x"}, "PLOMIR: x is not a valid option\n"},
        {{"A:\\F.TXT", "/l", "-Q", "/t"}, "PLOMIR: Q is not a valid option\n"},
    };
    for (const error_case &c : cases) {
        run_result r = plomir(c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_TRUE(read_file(image) == before);
}

// Recovery on fresh volumes of the three kinds, for sizes around the
// cluster size: the table and the entry come back exactly as they were
// before the deletion, fsck.fat finds the volume clean and the bytes match.
TEST_F(PlomirTest, RecoversOnFat12AndFat16Volumes) {
    struct volume_case {
        unsigned kib;
        const char *options;
        const char *line;
    } volumes[] = {
        {1440, "", fat12_line},  // the 1.44 MB floppy, 1 sector per cluster
        {8192, "", fat12_line},  // 8 MiB FAT12, 4 sectors per cluster
        {16384, "", fat16_line}, // 16 MiB FAT16, 4 sectors per cluster
        {20480, "-F 16 -s 2", fat16_line},
        {32768, "-F 16 -s 1", fat16_line}, // 65,536 sectors; two tables of 128 KiB
        {40960, "-F 16 -f 1", fat16_line}, // 40 MiB, a single table
        {1440, "-f 1", fat12_line},
        {8192, "-S 1024", fat12_line}, // logical sectors of 1024 to 4096 bytes
        {32768, "-S 2048 -F 16", fat16_line},
        {32768, "-S 4096", fat12_line},
    };
    for (const volume_case &vc : volumes) {
        make_volume(image, vc.kib, vc.options);
        volume_image fresh(image);
        unsigned cluster = fresh.sectors_per_cluster * fresh.bytes_per_sector;
        for (size_t size :
             {(size_t)1, (size_t)cluster, (size_t)cluster + 1, 5 * (size_t)cluster + 17}) {
            SCOPED_TRACE(std::to_string(vc.kib) + " KiB, " + std::to_string(size) + " bytes");
            make_volume(image, vc.kib, vc.options);
            put("::/KEEP1.DAT", 3 * cluster, 1);
            std::string bytes = put("::/TARGET.TXT", size, 2);
            put("::/KEEP2.DAT", 2 * cluster + 5, 3);
            volume_image before(image);
            size_t entry = before.find_entry(0, "TARGET  TXT");
            ASSERT_NE(entry, std::string::npos);
            std::string chain = chain_lines(before, first_cluster(before, entry));
            EXPECT_EQ(std::count(chain.begin(), chain.end(), '\n'),
                      (long)((size + cluster - 1) / cluster));

            image_delete(image, "::/TARGET.TXT");
            run_result r = plomir({"A:\\TARGET.TXT", "/l"});
            EXPECT_EQ(r.out, vc.line + chain);
            EXPECT_EQ(r.err, "");

            volume_image after(image);
            for (unsigned copy = 0; copy < before.fats; ++copy)
                EXPECT_TRUE(after.fat_copy(copy) == before.fat_copy(copy)) << "copy " << copy;
            EXPECT_EQ(after.bytes.substr(entry, 32), before.bytes.substr(entry, 32));
            std::string report;
            EXPECT_TRUE(volume_clean(image, &report)) << report;
            EXPECT_TRUE(image_file(image, "::/TARGET.TXT") == bytes);
        }
    }
}

// Clusters 10 (first, free), 11 (in use), 12 and 13 (free): a file of three
// clusters gets 10, 12, 13. Built on a floppy image: 1 sector per cluster.
class FragmentTest : public PlomirTest {
  protected:
    std::string before;
    void SetUp() override {
        make_volume(image, 1440);
        volume_image v(image);
        v.put_entry(v.root_slot(0, 0), "\xE5RAG    TXT", 0x20, 10, 3 * 512 - 100);
        v.set_entry(11, 0xFFF);
        v.put_entry(v.root_slot(0, 1), "USED    DAT", 0x20, 11, 512);
        v.save();
        before = read_file(image);
    }
};

TEST_F(FragmentTest, ChainTakesTheNextFreeClusters) {
    run_result r = plomir({"A:\\FRAG.TXT", "/l"});
    EXPECT_EQ(r.out, std::string(fat12_line) + "10\n12\n13\n");
    EXPECT_EQ(r.err, "");
    volume_image v(image);
    EXPECT_EQ(v.entry(10), 12u);
    EXPECT_EQ(v.entry(11), 0xFFFu);
    EXPECT_EQ(v.entry(12), 13u);
    EXPECT_EQ(v.entry(13), 0xFFFu);
    EXPECT_EQ(v.entry(14), 0u);
    EXPECT_TRUE(v.fat_copy(0) == v.fat_copy(1));
    EXPECT_EQ(v.bytes.substr(v.root_slot(0, 0), 11), "FRAG    TXT");
    std::string report;
    EXPECT_TRUE(volume_clean(image, &report)) << report;
}

TEST_F(FragmentTest, TestModeListsTheSameAndWritesNothing) {
    run_result r = plomir({"A:\\FRAG.TXT", "/t", "/l"});
    EXPECT_EQ(r.out, std::string(fat12_line) + "10\n12\n13\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(image) == before);
    r = plomir({"A:\\FRAG.TXT", "/t"});
    EXPECT_EQ(r.out, fat12_line);
    EXPECT_TRUE(read_file(image) == before);
}

TEST_F(FragmentTest, PrimaryOnlyLeavesTheSecondCopy) {
    volume_image old(image);
    run_result r = plomir({"A:\\FRAG.TXT", "/p"});
    EXPECT_EQ(r.out, fat12_line);
    EXPECT_EQ(r.err, "");
    volume_image v(image);
    EXPECT_TRUE(v.fat_copy(1) == old.fat_copy(1));
    EXPECT_FALSE(v.fat_copy(0) == old.fat_copy(0));
    EXPECT_EQ(v.entry(10), 12u);
    EXPECT_EQ(v.entry(13), 0xFFFu);
    // Nothing but the first copy and the one directory entry changed.
    size_t first_end = (size_t)(v.reserved + v.sectors_per_fat) * 512;
    EXPECT_TRUE(v.bytes.substr(first_end, v.root_slot(0, 0) - first_end) ==
                old.bytes.substr(first_end, v.root_slot(0, 0) - first_end));
    EXPECT_TRUE(v.bytes.substr(v.root_slot(0, 1)) == old.bytes.substr(old.root_slot(0, 1)));
}

TEST_F(FragmentTest, OptionsCountOnlyBehindTheOperand) {
    // /t ahead of the target is refused, and the disk stays as it was.
    const std::string before = volume_image(image).bytes;
    run_result r = plomir({"/t", "NOSUCH.TXT", "A:\\FRAG.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "PLOMIR: options go after the target-file: plomir NOSUCH.TXT "
                     "'A:\\FRAG.TXT' /t\n");
    EXPECT_TRUE(volume_image(image).bytes == before);
    // Of two operands the last is the target.
    r = plomir({"NOSUCH.TXT", "A:\\FRAG.TXT"});
    EXPECT_EQ(r.out, fat12_line);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(volume_image(image).entry(10), 12u);
}

TEST_F(FragmentTest, ProtectedDriveEndsAtTheFirstWrite) {
    run_result r = plomir({"A:\\FRAG.TXT"}, "A:\\", "A");
    EXPECT_EQ(r.out, fat12_line);
    EXPECT_EQ(r.err, "PLOMIR: sector write error\n");
    EXPECT_TRUE(read_file(image) == before);
}

TEST_F(PlomirTest, MissingImage) {
    run_result r = plomir({"A:\\FILE.TXT"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvandel: warning: drive A: " + image +
                         ": no such file\nPLOMIR: sector read error - No such file or directory\n");
    EXPECT_FALSE(file_exists(image));
}

// The target in the last entry of the root directory's last sector.
TEST_F(PlomirTest, TargetInTheRootsLastSector) {
    make_volume(image, 1440);
    volume_image v(image);
    unsigned sectors = v.data_start - v.root_start;
    for (unsigned i = 0; i + 1 < v.root_entries; ++i) {
        char name[24];
        snprintf(name, sizeof name, "\xE5OTHR%03uTXT", i % 1000);
        v.put_entry(v.root_slot(i / 16, i % 16), name, 0x20, 0, 0);
    }
    v.put_entry(v.root_slot(sectors - 1, 15),
                "\xE5"
                "AST    TXT",
                0x20, 2, 700);
    std::string data = test_bytes(1024, 9);
    v.bytes.replace((size_t)v.cluster_sector(2) * 512, 1024, data);
    v.save();

    run_result r = plomir({"a:\\last.txt", "/l"});
    EXPECT_EQ(r.out, std::string(fat12_line) + "2\n3\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(image_file(image, "::/LAST.TXT") == data.substr(0, 700));
    std::string report;
    EXPECT_TRUE(volume_clean(image, &report)) << report;
}

// A:\A\B\FILE.TXT where B's entry lies in A's second cluster and the file's
// entry in B's second cluster. Built with mtools on a floppy (one sector,
// 16 entries per cluster).
class DeepTest : public PlomirTest {
  protected:
    std::string bytes;
    void SetUp() override {
        make_volume(image, 1440);
        write_file(dir / "empty", "");
        image_mkdir(image, "::/A");
        for (int i = 0; i < 14; ++i)
            image_copy_in(image, dir / "empty", "::/A/F" + std::to_string(i) + ".DAT");
        image_mkdir(image, "::/A/B");
        for (int i = 0; i < 14; ++i)
            image_copy_in(image, dir / "empty", "::/A/B/G" + std::to_string(i) + ".DAT");
        bytes = put("::/A/B/FILE.TXT", 1500, 4);
        put("::/A/B/AFTER.DAT", 800, 5);

        volume_image v(image);
        size_t a = v.find_entry(0, "A          ");
        ASSERT_NE(a, std::string::npos);
        size_t b = v.find_entry(first_cluster(v, a), "B          ");
        ASSERT_NE(b, std::string::npos);
        ASSERT_NE(b / 512, v.cluster_sector(first_cluster(v, a))) << "B in A's first cluster";
        size_t f = v.find_entry(first_cluster(v, b), "FILE    TXT");
        ASSERT_NE(f, std::string::npos);
        ASSERT_NE(f / 512, v.cluster_sector(first_cluster(v, b))) << "FILE in B's first cluster";
        image_delete(image, "::/A/B/FILE.TXT");
    }
    void expect_recovered(const run_result &r) {
        EXPECT_EQ(r.out, fat12_line);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(image_file(image, "::/A/B/FILE.TXT") == bytes);
        std::string report;
        EXPECT_TRUE(volume_clean(image, &report)) << report;
    }
};

TEST_F(DeepTest, TwoDirectoriesDeepLowerCase) {
    expect_recovered(plomir({"a:\\a\\b\\file.txt"}));
    // The restored first character is upper case: the entry is FILE.TXT.
    volume_image v(image);
    size_t b = v.find_entry(first_cluster(v, v.find_entry(0, "A          ")), "B          ");
    EXPECT_NE(v.find_entry(first_cluster(v, b), "FILE    TXT"), std::string::npos);
}

TEST_F(DeepTest, ForwardSlashes) {
    expect_recovered(plomir({"A:/A/B/FILE.TXT"}));
}

TEST_F(DeepTest, DotsInThePath) {
    expect_recovered(plomir({"A:\\A\\.\\X\\..\\B\\FILE.TXT"}));
}

struct relative_case {
    const char *current;
    const char *target;
};

class RelativeTest : public DeepTest, public ::testing::WithParamInterface<relative_case> {};

TEST_P(RelativeTest, FromTheDrivesCurrentDirectory) {
    expect_recovered(plomir({GetParam().target}, GetParam().current));
}

INSTANTIATE_TEST_SUITE_P(Targets, RelativeTest,
                         ::testing::Values(relative_case{"A:\\A\\B", "FILE.TXT"},
                                           relative_case{"A:\\A\\B", "A:FILE.TXT"},
                                           relative_case{"A:\\A", "B\\FILE.TXT"},
                                           relative_case{"A:\\A", "A:B\\FILE.TXT"},
                                           relative_case{"A:\\A\\B", "..\\B\\file.txt"},
                                           relative_case{"A:\\", "\\A\\B\\FILE.TXT"}));

// Every refusal: one error line, and the image as it was.
TEST_F(PlomirTest, RefusalsLeaveTheImageAsItWas) {
    struct refusal {
        const char *what;
        std::vector<std::string> args;
        void (*prepare)(PlomirTest &t);
        const char *out;
        const char *err;
    } cases[] = {
        {"no such file",
         {"A:\\NOSUCH.TXT", "/l"},
         nullptr,
         fat12_line,
         "PLOMIR: target file not found\n"},
        {"a living file of that name",
         {"A:\\KEEP.DAT"},
         nullptr,
         fat12_line,
         "PLOMIR: target file not found\n"},
        {"a base name of 9 characters, cut to one not there",
         {"A:\\TARGETXXX.TXT"},
         nullptr,
         fat12_line,
         "PLOMIR: target file not found\n"},
        {"a directory of 9 characters",
         {"A:\\SUBDIRXXX\\TARGET.TXT"},
         nullptr,
         fat12_line,
         "PLOMIR: target file not found\n"},
        {"a file as a directory",
         {"A:\\KEEP.DAT\\TARGET.TXT"},
         nullptr,
         fat12_line,
         "PLOMIR: target file not found\n"},
        {"no name", {"A:\\SUB\\"}, nullptr, "", "PLOMIR: target file not found\n"},
        {"first cluster with a link",
         {"A:\\TARGET.TXT", "/l"},
         [](PlomirTest &t) {
             volume_image v(t.image);
             v.set_entry(first_cluster(v, v.find_entry(0, "\xE5"
                                                          "ARGET  TXT")),
                         0x123);
             v.save();
         },
         fat12_line,
         "PLOMIR: first FAT slot in use, aborted\n"},
        {"an empty file",
         {"A:\\EMPTY.TXT"},
         [](PlomirTest &t) {
             t.put("::/EMPTY.TXT", 0, 8);
             image_delete(t.image, "::/EMPTY.TXT");
         },
         fat12_line,
         "PLOMIR: first FAT slot in use, aborted\n"},
        {"first cluster with an end mark",
         {"A:\\TARGET.TXT"},
         [](PlomirTest &t) {
             volume_image v(t.image);
             v.set_entry(first_cluster(v, v.find_entry(0, "\xE5"
                                                          "ARGET  TXT")),
                         0xFFF);
             v.save();
         },
         fat12_line,
         "PLOMIR: first FAT slot in use, aborted\n"},
        {"first cluster past the volume",
         {"A:\\TARGET.TXT"},
         [](PlomirTest &t) {
             volume_image v(t.image);
             size_t e = v.find_entry(0, "\xE5"
                                        "ARGET  TXT");
             v.bytes[e + 26] = (char)0x40; // cluster 2880: in the table's spare tail
             v.bytes[e + 27] = (char)0x0B;
             v.save();
         },
         fat12_line,
         "PLOMIR: first FAT slot in use, aborted\n"},
        {"more clusters than are free",
         {"A:\\TARGET.TXT", "/l"},
         [](PlomirTest &t) {
             volume_image v(t.image);
             size_t e = v.find_entry(0, "\xE5"
                                        "ARGET  TXT");
             v.bytes.replace(e + 28, 4, std::string("\x00\x00\x20\x00", 4)); // 2 MiB
             v.save();
         },
         nullptr,
         "PLOMIR: not enough free clusters for the file, aborted\n"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        make_volume(image, 1440);
        put("::/KEEP.DAT", 600, 1);
        image_mkdir(image, "::/SUB");
        put("::/TARGET.TXT", 1200, 2);
        image_delete(image, "::/TARGET.TXT");
        if (c.prepare) c.prepare(*this);
        std::string before = read_file(image);
        run_result r = plomir(c.args);
        if (c.out) {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(read_file(image) == before);
    }
}

TEST_F(PlomirTest, TooManyClustersListsThoseFoundThenStops) {
    make_volume(image, 1440);
    volume_image v(image);
    unsigned last = (v.total - v.data_start) / v.sectors_per_cluster + 1;
    // Everything above cluster 2 is in use but the last three clusters.
    for (unsigned c = 3; c <= last - 3; ++c)
        v.set_entry(c, 0xFFF);
    v.put_entry(v.root_slot(0, 0),
                "\xE5"
                "IG     DAT",
                0x20, 2, 10 * 512);
    v.save();
    std::string before = read_file(image);
    run_result r = plomir({"A:\\BIG.DAT", "/l"});
    EXPECT_EQ(r.out, std::string(fat12_line) + "2\n" + std::to_string(last - 2) + "\n" +
                         std::to_string(last - 1) + "\n" + std::to_string(last) + "\n");
    EXPECT_EQ(r.err, "PLOMIR: not enough free clusters for the file, aborted\n");
    EXPECT_TRUE(read_file(image) == before);
}

TEST_F(PlomirTest, BrokenDirectoryChainsEndTheWalk) {
    // SUB's chain: a loop, a free entry, the reserved value 1, a bad
    // cluster, a link past the volume. Each ends with "target file not found".
    for (unsigned link : {0u, 1u, 0xFF7u, 4000u, 0xFFFFu /* itself */}) {
        SCOPED_TRACE(link);
        make_volume(image, 1440);
        image_mkdir(image, "::/SUB");
        volume_image v(image);
        unsigned sub = first_cluster(v, v.find_entry(0, "SUB        "));
        v.set_entry(sub, link == 0xFFFFu ? sub : link);
        v.save();
        std::string before = read_file(image);
        run_result r = plomir({"A:\\SUB\\FILE.TXT"});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, fat12_line);
        EXPECT_EQ(r.err, "PLOMIR: target file not found\n");
        EXPECT_TRUE(read_file(image) == before);
    }
}

TEST_F(PlomirTest, VolumesOutsideTheRangeAreRefusedBeforeAnythingElse) {
    // A FAT32 layout with fewer clusters than FAT32 has, as mkfs.fat -F 32
    // makes it when told to.
    make_volume(image, 40960, "-F 32 -s 8");
    std::string before = read_file(image);
    run_result r = plomir({"A:\\FILE.TXT"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvandel: warning: drive A: " + image +
                         ": no FAT volume (sector 0: FAT32 layout with too few clusters)\n"
                         "PLOMIR: volume not supported (FAT32 layout with too few clusters)\n");
    EXPECT_TRUE(read_file(image) == before);

    // Sectors per cluster of 0 never divides.
    make_volume(image, 1440);
    volume_image v(image);
    v.bytes[13] = 0;
    v.save();
    before = read_file(image);
    r = plomir({"A:\\FILE.TXT"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvandel: warning: drive A: " + image +
                         ": no FAT volume (sector 0: bad sectors per cluster)\n"
                         "PLOMIR: volume not supported (bad sectors per cluster)\n");
    EXPECT_TRUE(read_file(image) == before);
}

// A 1.44 MB image cut at its data area: the root still names the file and
// the table has room for its chain, but the clusters are not there. The
// volume is refused before anything is written.
TEST_F(PlomirTest, ImageShorterThanItsVolume) {
    make_volume(image, 1440);
    put("::/D7.BIN", 30007, 1);
    image_delete(image, "::/D7.BIN");
    volume_image v(image);
    ASSERT_EQ(v.data_start * 512, 16896u);
    write_file(image, v.bytes.substr(0, 16896));
    std::string before = read_file(image);
    run_result r = plomir({"A:\\D7.BIN", "/l"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvandel: warning: drive A: " + image +
                         ": the image is shorter than its volume\n"
                         "PLOMIR: volume not supported (image shorter than the volume)\n");
    EXPECT_TRUE(read_file(image) == before);
}

// mkfs.fat -F 12 -s 64 on 1437 KiB: the last data cluster is 45, above
// total sectors / sectors per cluster (44). A file in cluster 45, and one
// whose chain needs it, are recovered.
TEST_F(PlomirTest, TheLastDataClusterIsUsed) {
    const unsigned cluster = 64 * 512;
    struct last_case {
        size_t filler_clusters; // from cluster 2 on
        size_t target_bytes;
        const char *chain;
    } cases[] = {{43, 100, "45\n"}, {42, cluster + 1, "44\n45\n"}};
    for (const last_case &c : cases) {
        SCOPED_TRACE(c.chain);
        make_volume(image, 1437, "-F 12 -s 64");
        put("::/FILLER.DAT", c.filler_clusters * cluster, 1);
        std::string bytes = put("::/TARGET.TXT", c.target_bytes, 2);
        std::string before = read_file(image);
        image_delete(image, "::/TARGET.TXT");
        run_result r = plomir({"A:\\TARGET.TXT", "/l"});
        EXPECT_EQ(r.out, fat12_line + std::string(c.chain));
        EXPECT_EQ(r.err, "");
        expect_restored(before, "::/TARGET.TXT", bytes);
    }
}

// The operand is split as DOS reads an over-long name: the base cut to 8
// characters, the extension to 3.
TEST_F(PlomirTest, OverLongNamesAreCut) {
    struct cut_case {
        const char *operand;
        const char *dos;
    } cases[] = {
        {"A:\\ABCDEFGHIJ.TXT", "::/ABCDEFGH.TXT"},
        {"A:\\ABC.TEXT", "::/ABC.TEX"},
        {"a:\\longbasename", "::/LONGBASE"},
        {"A:\\SUB\\ABCDEFGHI.JPEG", "::/SUB/ABCDEFGH.JPE"},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.operand);
        make_volume(image, 1440);
        image_mkdir(image, "::/SUB");
        std::string bytes = put(c.dos, 1300, 3);
        std::string before = read_file(image);
        image_delete(image, c.dos);
        run_result r = plomir({c.operand});
        EXPECT_EQ(r.out, fat12_line);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_file(image) == before);
        EXPECT_TRUE(image_file(image, c.dos) == bytes);
    }
}

// A first character DOS does not allow in a name, or E5h, could only be
// restored as a name no tool accepts, or as the deleted mark again: refused
// with one line before the disk is read.
TEST_F(PlomirTest, FirstCharactersDosDoesNotAllow) {
    make_volume(image, 1440);
    put("::/X3.BIN", 1000, 1);
    image_delete(image, "::/X3.BIN");
    std::string before = read_file(image);
    for (const char *first :
         {"\xE5", "?", "*", " ", "\"", "|", "<", ">", "+", "[", "\x01", "\x05", "\x1F"}) {
        SCOPED_TRACE((unsigned)(unsigned char)first[0]);
        run_result r = plomir({std::string("A:\\") + first + "3.BIN", "/l"});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "PLOMIR: illegal target file name\n");
        EXPECT_TRUE(read_file(image) == before);
    }
    // Bytes of 80h and above, other than E5h, are name characters: the
    // entry comes back under that name.
    run_result r = plomir({"A:\\\x80"
                           "3.BIN"});
    EXPECT_EQ(r.out, fat12_line);
    EXPECT_EQ(r.err, "");
    volume_image v(image);
    EXPECT_NE(v.find_entry(0, "\x80"
                              "3      BIN"),
              std::string::npos);
}

// A deleted entry with the label bit, and a long-name entry whose bytes
// spell the name, are no file: the walk passes them over and takes the
// file's own entry behind them, or finds none.
TEST_F(PlomirTest, EntriesWithTheLabelBitAreNoFile) {
    for (unsigned attrib : {0x08u, 0x28u, 0x0Fu, 0x18u}) {
        SCOPED_TRACE(attrib);
        make_volume(image, 1440);
        volume_image v(image);
        v.put_entry(v.root_slot(0, 0),
                    "\xE5"
                    "ARGET  TXT",
                    attrib, 5, 100);
        v.save();
        std::string before = read_file(image);
        run_result r = plomir({"A:\\TARGET.TXT"});
        EXPECT_EQ(r.out, fat12_line);
        EXPECT_EQ(r.err, "PLOMIR: target file not found\n");
        EXPECT_TRUE(read_file(image) == before);

        // The file's deleted entry behind it is the one restored.
        v.put_entry(v.root_slot(0, 1),
                    "\xE5"
                    "ARGET  TXT",
                    0x20, 7, 100);
        v.save();
        r = plomir({"A:\\TARGET.TXT", "/l"});
        EXPECT_EQ(r.out, std::string(fat12_line) + "7\n");
        EXPECT_EQ(r.err, "");
        volume_image after(image);
        EXPECT_EQ(after.bytes.substr(v.root_slot(0, 0), 32), v.bytes.substr(v.root_slot(0, 0), 32));
        EXPECT_EQ(after.bytes.substr(v.root_slot(0, 1), 11), "TARGET  TXT");
        if (attrib != 0x0F && attrib != 0x18) { // fsck.fat reads those as broken entries
            std::string report;
            EXPECT_TRUE(volume_clean(image, &report)) << report;
        }
    }
}

TEST_F(PlomirTest, OneThreeAndFourTableCopies) {
    for (const char *options : {"-f 1", "-f 3", "-f 4"}) {
        SCOPED_TRACE(options);
        make_volume(image, 1440, options);
        put("::/KEEP.DAT", 700, 1);
        std::string bytes = put("::/TARGET.TXT", 2000, 2);
        volume_image before(image);
        image_delete(image, "::/TARGET.TXT");
        volume_image deleted(image);
        size_t root_begin = (size_t)deleted.root_start * 512;

        run_result r = plomir({"A:\\TARGET.TXT"});
        EXPECT_EQ(r.err, "");
        volume_image after(image);
        for (unsigned copy = 0; copy < after.fats; ++copy)
            EXPECT_TRUE(after.fat_copy(copy) == before.fat_copy(copy)) << copy;
        // The root directory changed in the one entry only.
        size_t entry = before.find_entry(0, "TARGET  TXT");
        EXPECT_TRUE(after.bytes.substr(root_begin, entry - root_begin) ==
                    deleted.bytes.substr(root_begin, entry - root_begin));
        EXPECT_TRUE(image_file(image, "::/TARGET.TXT") == bytes);
        // fsck.fat checks volumes of one or two copies only.
        std::string report;
        if (after.fats <= 2) {
            EXPECT_TRUE(volume_clean(image, &report)) << report;
        }
    }
}

// A file two directories deep on each kind of volume, its entry in the
// second cluster of its directory (behind its first sector where a cluster
// has several), that directory's chain broken by a file's clusters, named
// relative to the drive's current directory. After the recovery the image
// is byte for byte the image before the deletion.
TEST_F(PlomirTest, RecoversInASubdirectoryOnEveryKindOfVolume) {
    struct volume_case {
        unsigned kib;
        const char *options;
        const char *line;
    } volumes[] = {
        {1440, "", fat12_line},
        {8192, "", fat12_line},
        {16384, "", fat16_line},
        {4096, "-F 16 -s 1", fat16_line},
    };
    for (const volume_case &vc : volumes) {
        SCOPED_TRACE(std::to_string(vc.kib) + " KiB " + vc.options);
        make_volume(image, vc.kib, vc.options);
        unsigned spc = volume_image(image).sectors_per_cluster;
        image_mkdir(image, "::/D1");
        image_mkdir(image, "::/D1/D2");
        put("::/D1/D2/KEEP.DAT", 3 * spc * 512 + 7, 1);
        // "." and ".." and these fill D2's first cluster, and with several
        // sectors per cluster the first sector of its second.
        unsigned fill = 16 * spc - 2 + (spc > 1 ? 16 : 0);
        std::string names;
        for (unsigned i = 0; i < fill; ++i) {
            std::string host = dir / ("fill/E" + std::to_string(1000 + i) + ".DAT");
            write_file(host, "");
            names += " '" + host + "'";
        }
        ASSERT_EQ(host_command("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 mcopy -o -i '" + image + "'" +
                               names + " ::/D1/D2/"),
                  0);
        std::string bytes = put("::/D1/D2/TARGET.TXT", 2 * spc * 512 + 300, 2);
        put("::/D1/AFTER.DAT", 5000, 3);

        volume_image v(image);
        size_t d1 = v.find_entry(0, "D1         ");
        size_t d2 = v.find_entry(first_cluster(v, d1), "D2         ");
        unsigned d2_first = first_cluster(v, d2);
        size_t entry = v.find_entry(d2_first, "TARGET  TXT");
        ASSERT_NE(entry, std::string::npos);
        unsigned d2_second = v.entry(d2_first);
        ASSERT_NE(d2_second, d2_first + 1) << "D2's chain is not broken";
        ASSERT_EQ(entry / 512, v.cluster_sector(d2_second) + (spc > 1 ? 1 : 0));
        std::string before = read_file(image);

        image_delete(image, "::/D1/D2/TARGET.TXT");
        run_result r = plomir({"D2\\target.txt", "/l"}, "A:\\D1");
        EXPECT_EQ(r.out, vc.line + chain_lines(v, first_cluster(v, entry)));
        EXPECT_EQ(r.err, "");
        expect_restored(before, "::/D1/D2/TARGET.TXT", bytes);
    }
}

// The 8 MiB FAT12 volume filled to its top: the chain runs up to the
// volume's last cluster, 4082. The type follows its 4081 data clusters;
// its 16384 sectors, counted whole, would make 4096 clusters and FAT16.
TEST_F(PlomirTest, ChainUpToTheLastClusterOfAn8MiBVolume) {
    make_volume(image, 8192);
    volume_image empty(image);
    unsigned last = (empty.total - empty.data_start) / empty.sectors_per_cluster + 1;
    ASSERT_EQ(last, 4082u);
    unsigned cluster = empty.sectors_per_cluster * 512;
    put("::/BIG.DAT", (size_t)(last - 1 - 30) * cluster, 1);
    std::string bytes = put("::/TOP.DAT", 30 * (size_t)cluster, 2);
    volume_image full(image);
    std::string chain = chain_lines(full, first_cluster(full, full.find_entry(0, "TOP     DAT")));
    ASSERT_EQ(chain.substr(chain.size() - 5), "4082\n");
    std::string before = read_file(image);

    image_delete(image, "::/TOP.DAT");
    run_result r = plomir({"A:\\TOP.DAT", "/l"});
    EXPECT_EQ(r.out, fat12_line + chain);
    EXPECT_EQ(r.err, "");
    expect_restored(before, "::/TOP.DAT", bytes);
}

// A deleted entry of size 0 whose first cluster is a free data cluster
// would get a chain for no data: refused, nothing written.
TEST_F(PlomirTest, EmptyEntryWithAFreeClusterIsRefused) {
    make_volume(image, 1440);
    volume_image v(image);
    v.put_entry(v.root_slot(0, 0), "\xE5MPTY   TXT", 0x20, 5, 0);
    v.save();
    std::string before = read_file(image);
    run_result r = plomir({"A:\\EMPTY.TXT", "/l"});
    EXPECT_EQ(r.out, fat12_line);
    EXPECT_EQ(r.err, "PLOMIR: target file is empty, aborted\n");
    EXPECT_TRUE(read_file(image) == before);
}

TEST_F(PlomirTest, DeletedDirectoryGetsItsFirstCluster) {
    make_volume(image, 1440);
    image_mkdir(image, "::/OLD");
    volume_image before(image);
    size_t entry = before.find_entry(0, "OLD        ");
    unsigned cluster = first_cluster(before, entry);
    host_command("MTOOLS_SKIP_CHECK=1 mrd -i '" + image + "' ::/OLD");
    ASSERT_EQ(volume_image(image).entry(cluster), 0u);

    run_result r = plomir({"A:\\OLD", "/l"});
    EXPECT_EQ(r.out, std::string(fat12_line) + std::to_string(cluster) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(volume_image(image).entry(cluster), 0xFFFu);
    std::string report;
    EXPECT_TRUE(volume_clean(image, &report)) << report;
}

} // namespace

namespace {

// The sector numbers written and the flushes, in order, as the system calls
// of a run show them ("S<n>" for a sector, "F" for a flush).
std::string disk_writes(const std::string &log) {
    std::string seen;
    std::istringstream lines(read_file(log));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("pwrite64(") != std::string::npos) {
            size_t comma = line.rfind(", ");
            unsigned long offset = std::stoul(line.substr(comma + 2));
            seen += "S" + std::to_string(offset / 512) + " ";
        } else if (line.find("fsync(") != std::string::npos) {
            seen += "F ";
        }
    }
    return seen;
}

} // namespace

TEST_F(FragmentTest, OrderOfTheDiskWrites) {
    if (host_command("strace -V") != 0) GTEST_SKIP() << "strace is not installed";
    volume_image v(image);
    for (bool primary_only : {false, true}) {
        SCOPED_TRACE(primary_only ? "/p" : "both copies");
        write_file(image, before);
        std::string log = dir / "trace.log";
        std::vector<std::string> args = {"A:\\FRAG.TXT"};
        if (primary_only) args.push_back("/p");
        run_result r = plomir_traced(log, args);
        EXPECT_EQ(r.err, "");
        // Every table sector, the copies interleaved, then the directory
        // sector, then the flush of "DIR > NUL".
        std::string expected;
        for (unsigned i = 0; i < v.sectors_per_fat; ++i) {
            expected += "S" + std::to_string(v.reserved + i) + " ";
            if (!primary_only)
                expected += "S" + std::to_string(v.reserved + v.sectors_per_fat + i) + " ";
        }
        expected += "S" + std::to_string(v.root_start) + " F ";
        EXPECT_EQ(disk_writes(log), expected);
    }
}

// Three copies on a 40 MiB FAT16 volume: each table sector goes to every
// copy in turn, first copy first; with /p to the first copy alone.
TEST_F(PlomirTest, OrderOfTheDiskWritesWithThreeCopies) {
    if (host_command("strace -V") != 0) GTEST_SKIP() << "strace is not installed";
    make_volume(image, 40960, "-F 16 -f 3");
    put("::/TARGET.TXT", 5000, 1);
    image_delete(image, "::/TARGET.TXT");
    std::string deleted = read_file(image);
    volume_image v(image);
    size_t entry = v.find_entry(0, "\xE5"
                                   "ARGET  TXT");
    ASSERT_NE(entry, std::string::npos);
    for (bool primary_only : {false, true}) {
        SCOPED_TRACE(primary_only ? "/p" : "every copy");
        write_file(image, deleted);
        std::string log = dir / "trace.log";
        std::vector<std::string> args = {"A:\\TARGET.TXT"};
        if (primary_only) args.push_back("/p");
        run_result r = plomir_traced(log, args);
        EXPECT_EQ(r.err, "");
        std::string expected;
        for (unsigned i = 0; i < v.sectors_per_fat; ++i)
            for (unsigned copy = 0; copy < (primary_only ? 1u : 3u); ++copy)
                expected += "S" + std::to_string(v.reserved + copy * v.sectors_per_fat + i) + " ";
        expected += "S" + std::to_string(entry / 512) + " F ";
        EXPECT_EQ(disk_writes(log), expected);
        volume_image after(image);
        EXPECT_TRUE(after.fat_copy(0) == after.fat_copy(1) || primary_only);
        EXPECT_TRUE(after.fat_copy(0) == after.fat_copy(2) || primary_only);
        EXPECT_TRUE(after.fat_copy(1) == v.fat_copy(1) || !primary_only);
    }
}

// The largest FAT16 volume mkfs.fat makes (2 GiB, 64 KiB clusters,
// a sparse image): a file in a directory comes back whole, the volume clean.
TEST_F(PlomirTest, RecoversOnTheLargestFat16Volume) {
    make_volume(image, 2097152, "-F 16");
    image_mkdir(image, "::/DIR");
    put("::/DIR/KEEP.DAT", 100000, 1);
    std::string bytes = put("::/DIR/TARGET.TXT", 200000, 2);
    image_delete(image, "::/DIR/TARGET.TXT");
    run_result r = plomir({"A:\\DIR\\TARGET.TXT", "/l"});
    EXPECT_EQ(r.out.substr(0, sizeof fat16_line - 1), fat16_line);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 4); // 200,000 bytes: 4 clusters
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(image_file(image, "::/DIR/TARGET.TXT") == bytes);
    std::string report;
    EXPECT_TRUE(volume_clean(image, &report)) << report;
}

namespace {

// mtools with long names: UTF-8 names through a UTF-8 locale.
std::string vfat(const std::string &command) {
    return "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
}

std::string single_quoted(const std::string &text) {
    return "'" + text + "'";
}

// A file deleted by mtools that had a long name.
struct long_name_case {
    const char *what;
    std::vector<std::string> before; // short-named files put on the volume first
    std::string long_name;           // the file deleted and recovered
    std::string after;               // a short-named empty file put on after the deletion
    bool restored;                   // whether the long name comes back
};

class PlomirLongNameTest : public PlomirTest {
  public:
    void mtool(const std::string &command) {
        std::string output;
        ASSERT_EQ(host_command(vfat(command), &output), 0) << command << "\n" << output;
    }
    std::string listing() {
        std::string output;
        host_command(vfat("mdir -i " + single_quoted(image) + " ::/"), &output);
        return output;
    }
    // The short name mtools gave the file of long name `long_name`, as mdir
    // shows it ("ALONG-~1 TXT").
    std::string short_name_of(const std::string &long_name) {
        std::istringstream lines(listing());
        for (std::string line; std::getline(lines, line);)
            if (line.size() > long_name.size() &&
                line.compare(line.size() - long_name.size(), long_name.size(), long_name) == 0)
                return line.substr(0, 12);
        return "";
    }
};

// PLOMIR after mdel of a long-named file: when the deleted long-name entries
// before the entry still form its chain in the entry's sector, mdir shows
// the long name again; otherwise the short name alone. Either way fsck.fat
// finds the volume clean and the file holds its bytes.
TEST_F(PlomirLongNameTest, LongNamesComeBackWhenTheirChainIsWhole) {
    const std::vector<long_name_case> cases = {
        {"two pieces", {}, "A long-named letter.txt", "", true},
        {"UTF-8 (the short name plain), after other files",
         {"ONE.TXT", "TWO.TXT"},
         "Annual r\xC3\xA9sum\xC3\xA9 \xE2\x80\x93 2026.txt",
         "",
         true},
        {"three pieces", {"ONE.TXT"}, "Quarterly figures for 2026.csv", "", true},
        {"a slot reused since", {}, "A long-named letter.txt", "B.TXT", false},
        {"reaching into the sector before",
         {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14"},
         "A long-named letter.txt",
         "",
         false},
        {"exactly thirteen characters", {}, "Thirteen_char", "", false},
    };
    for (const long_name_case &c : cases) {
        SCOPED_TRACE(c.what);
        make_volume(image, 1440);
        unsigned seed = 1;
        for (const std::string &name : c.before)
            put("::/" + name, 100, seed++);
        std::string bytes = test_bytes(3000, 99);
        write_file(dir / c.long_name, bytes);
        mtool("mcopy -i " + single_quoted(image) + " " + single_quoted(dir / c.long_name) + " ::/");
        std::string short_name = short_name_of(c.long_name);
        ASSERT_NE(short_name, "");
        mtool("mdel -i " + single_quoted(image) + " " + single_quoted("::/" + c.long_name));
        if (!c.after.empty()) {
            write_file(dir / c.after, "");
            mtool("mcopy -i " + single_quoted(image) + " " + single_quoted(dir / c.after) + " ::/");
        }
        // "ALONG-~1 TXT" as the DOS path A:\ALONG-~1.TXT.
        std::string base = short_name.substr(0, 8), ext = short_name.substr(9, 3);
        base.erase(base.find_last_not_of(' ') + 1);
        ext.erase(ext.find_last_not_of(' ') + 1);
        std::string dos = base + (ext.empty() ? "" : "." + ext);

        run_result r = plomir({"A:\\" + dos});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, fat12_line);
        std::string report;
        EXPECT_TRUE(volume_clean(image, &report)) << report;
        EXPECT_TRUE(image_file(image, "::/" + dos) == bytes) << "the file's bytes";
        std::string shown = listing();
        if (c.restored) {
            EXPECT_EQ(short_name_of(c.long_name), short_name) << shown;
        } else {
            EXPECT_EQ(short_name_of(c.long_name), "") << shown;
            EXPECT_NE(shown.find(short_name), std::string::npos) << shown;
        }
    }
}

} // namespace

// ---------------------------------------------------------------- FAT32

namespace {

// The FAT32 volumes the tests recover on: a small one mkfs.fat makes with
// one sector per cluster (66,922 clusters, so some lie above 65,535), and
// 1 GiB sparse images of 512- and 4096-byte sectors (262,000 clusters).
struct fat32_volume {
    const char *what;
    unsigned kib;
    const char *options;
};
const fat32_volume fat32_volumes[] = {
    {"34 MB, 512-byte clusters", 34000, "-F 32 -s 1"},
    {"1 GiB, 512-byte sectors", 1048576, "-F 32"},
    {"1 GiB, 4096-byte sectors", 1048576, "-F 32 -S 4096"},
};

std::string lines_of(const std::vector<uint32_t> &clusters) {
    std::string lines;
    for (uint32_t c : clusters)
        lines += std::to_string(c) + "\n";
    return lines;
}

class Fat32Test : public PlomirTest {
  public:
    // What a recovery must bring back as it was before the deletion.
    struct snapshot {
        std::string tables, entry;
        uint32_t free_count;
    };
    snapshot take(const fat32_image &v, uint64_t entry) {
        return {v.tables(), v.read(entry, 32), v.free_count()};
    }
    // The tables, the entry and the free count as before the deletion;
    // fsck.fat finds the volume clean; mtype and icat read the bytes.
    void expect_back(const snapshot &before, uint64_t entry, const std::string &dos,
                     const std::string &bytes) {
        fat32_image after(image);
        EXPECT_TRUE(after.tables() == before.tables) << "the tables";
        EXPECT_EQ(after.read(entry, 32), before.entry);
        EXPECT_EQ(after.free_count(), before.free_count);
        expect_readable(dos, bytes);
    }
    // fsck.fat finds the volume clean; mtype and icat read `bytes` at `dos`.
    void expect_readable(const std::string &dos, const std::string &bytes) {
        std::string report;
        EXPECT_TRUE(volume_clean(image, &report)) << report;
        EXPECT_TRUE(mtype_file(image, "::" + dos) == bytes) << "mtype " << dos;
        EXPECT_TRUE(icat_file(image, dos) == bytes) << "icat " << dos;
    }
    // A filler file over clusters `from` up to `to`, its entry in the
    // root's first never-used slot.
    void fill(uint32_t from, uint32_t to, const std::string &name11) {
        fat32_image v(image);
        uint64_t slot = v.cluster_offset(v.root_cluster);
        while (v.read(slot, 1)[0] != '\0')
            slot += 32;
        v.put_filler(slot, name11, from, to - from + 1);
    }
    // Clusters 3 up to `to` in use (the root is cluster 2), so that the
    // next file lies above them.
    void fill_up_to(uint32_t to) { fill(3, to, "FILLER  DAT"); }
};

} // namespace

// After mdel, in the root and in a subdirectory, on every kind of FAT32
// volume: the chain /l lists is the one mtools wrote, and the tables, the
// entry and the information sector's free count come back as they were.
TEST_F(Fat32Test, RecoversAfterMdel) {
    for (const fat32_volume &vol : fat32_volumes) {
        for (const char *dos : {"/TARGET.TXT", "/SUB/TARGET.TXT"}) {
            SCOPED_TRACE(std::string(vol.what) + " " + dos);
            make_volume(image, vol.kib, vol.options);
            unsigned cluster = fat32_image(image).cluster_bytes();
            image_mkdir(image, "::/SUB");
            put("::/KEEP1.DAT", 3 * cluster, 1);
            std::string bytes = put(std::string("::") + dos, 5 * cluster + 17, 2);
            put("::/KEEP2.DAT", 2 * cluster + 5, 3);
            fat32_image v(image);
            uint64_t entry = std::string(dos) == "/TARGET.TXT"
                                 ? v.find_path({"TARGET  TXT"})
                                 : v.find_path({"SUB        ", "TARGET  TXT"});
            ASSERT_NE(entry, 0u);
            std::string chain = lines_of(v.chain(v.entry_cluster(entry)));
            snapshot before = take(v, entry);

            image_delete(image, std::string("::") + dos);
            std::string operand = std::string("A:") + dos;
            for (char &c : operand)
                if (c == '/') c = '\\';
            run_result r = plomir({operand, "/l"});
            EXPECT_EQ(r.out, fat32_line + chain);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            expect_back(before, entry, dos, bytes);
        }
    }
}

// A file above cluster 65,535: its entry's high word kept (as mtools
// deletes), or cleared by the deletion (as some systems delete) while the
// low word names a cluster of another file. Cleared, the one candidate
// that can start the file is taken and the high word comes back.
TEST_F(Fat32Test, ClusterAboveTheSixteenBitRange) {
    for (bool cleared : {false, true}) {
        SCOPED_TRACE(cleared ? "high word cleared" : "high word kept");
        make_volume(image, 34000, "-F 32 -s 1");
        fill_up_to(65600);
        std::string bytes = put("::/PHOTO.JPG", 7000, 4);
        fat32_image v(image);
        uint64_t entry = v.find_path({"PHOTO   JPG"});
        ASSERT_GT(v.entry_cluster(entry), 65535u);
        std::string chain = lines_of(v.chain(v.entry_cluster(entry)));
        snapshot before = take(v, entry);
        image_delete(image, "::/PHOTO.JPG");
        if (cleared) v.set_entry_high_word(entry, 0);

        run_result r = plomir({"A:\\PHOTO.JPG", "/l"});
        EXPECT_EQ(r.out, fat32_line + chain);
        EXPECT_EQ(r.err, "");
        expect_back(before, entry, "/PHOTO.JPG", bytes);
    }
}

// A cleared high word on the 1 GiB volume: low + k * 65536 is free for
// three values of k, each with room for the file above it, so the data
// cannot tell which: refused, nothing written. With the clusters of the
// other two candidates in use by another file, the one left is taken.
// With the file's size larger than the free room above any candidate,
// none can start it.
TEST_F(Fat32Test, ClearedHighWordWithSeveralOrNoCandidates) {
    make_volume(image, 1048576, "-F 32");
    fill_up_to(70000);
    std::string bytes = put("::/PHOTO.JPG", 30000, 5);
    fat32_image v(image);
    uint64_t entry = v.find_path({"PHOTO   JPG"});
    uint32_t first = v.entry_cluster(entry);
    ASSERT_EQ(first, 70001u);
    snapshot before = take(v, entry);
    image_delete(image, "::/PHOTO.JPG");
    v.set_entry_high_word(entry, 0);
    std::string deleted = v.tables() + v.read(entry, 32);

    run_result r = plomir({"A:\\PHOTO.JPG", "/l"});
    EXPECT_EQ(r.out, fat32_line);
    EXPECT_EQ(r.err, "PLOMIR: several clusters could start the file, aborted\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(v.tables() + v.read(entry, 32) == deleted);

    // Too large for the room above every candidate.
    v.write(entry + 28, std::string("\x00\x00\x00\x7F", 4));
    r = plomir({"A:\\PHOTO.JPG", "/l"});
    EXPECT_EQ(r.err, "PLOMIR: first FAT slot in use, aborted\n");
    EXPECT_TRUE(v.tables() == deleted.substr(0, v.tables().size()));
    v.write(entry, deleted.substr(deleted.size() - 32));

    // The other candidates (first + 65536 and + 131072) in use.
    fill(first + 60000, v.last_cluster, "OTHER   DAT");
    before.free_count = v.free_count() - 8;
    r = plomir({"A:\\PHOTO.JPG", "/l"});
    EXPECT_EQ(r.out, std::string(fat32_line) +
                         lines_of({70001, 70002, 70003, 70004, 70005, 70006, 70007, 70008}));
    EXPECT_EQ(r.err, "");
    fat32_image after(image);
    EXPECT_EQ(after.read(entry, 32), before.entry);
    EXPECT_EQ(after.free_count(), before.free_count);
    expect_readable("/PHOTO.JPG", bytes);
}

// The root directory in two runs of clusters, the target's entry in its
// last cluster, with one sector per cluster: the walk follows the root's
// chain across the gap.
TEST_F(Fat32Test, RootInSeveralRunsOfClusters) {
    make_volume(image, 34000, "-F 32 -s 1");
    std::string names;
    write_file(dir / "fill/none", "");
    for (int run = 0; run < 2; ++run) {
        for (int i = 0; i < 16; ++i) {
            std::string host = dir / ("fill/E" + std::to_string(run * 100 + i) + ".DAT");
            write_file(host, "");
            image_copy_in(image, host, "::/");
        }
        put("::/DATA" + std::to_string(run) + ".BIN", 1500, 10 + run);
    }
    std::string bytes = put("::/TARGET.TXT", 2000, 7);
    fat32_image v(image);
    std::vector<uint32_t> root = v.chain(v.root_cluster);
    ASSERT_EQ(root.size(), 3u);
    ASSERT_TRUE(root[1] != root[0] + 1 || root[2] != root[1] + 1) << "the root is one run";
    uint64_t entry = v.find_path({"TARGET  TXT"});
    ASSERT_EQ((entry - v.cluster_offset(root[2])) / v.cluster_bytes(), 0u);
    snapshot before = take(v, entry);
    image_delete(image, "::/TARGET.TXT");
    run_result r = plomir({"a:\\target.txt"});
    EXPECT_EQ(r.out, fat32_line);
    EXPECT_EQ(r.err, "");
    expect_back(before, entry, "/TARGET.TXT", bytes);
}

// /t writes nothing; /p writes the first copy of the table alone (and the
// information sector, which counts that copy); the top four bits of the
// entries the chain takes are kept as they were.
TEST_F(Fat32Test, TestPrimaryOnlyAndTheTopBits) {
    make_volume(image, 1048576, "-F 32 -S 4096");
    image_mkdir(image, "::/DCIM");
    std::string bytes = put("::/DCIM/IMG_0001.JPG", 20000, 8);
    fat32_image v(image);
    uint64_t entry = v.find_path({"DCIM       ", "IMG_0001JPG"});
    std::vector<uint32_t> chain = v.chain(v.entry_cluster(entry));
    ASSERT_EQ(chain.size(), 5u);
    image_delete(image, "::/DCIM/IMG_0001.JPG");
    v.reload();
    v.set_raw_entry(chain[2], 0xF0000000); // free: its 28 bits are 0
    std::string deleted = v.tables() + v.read(entry, 32) + v.read(v.fsinfo * 4096ull, 4096);

    run_result r = plomir({"A:\\DCIM\\IMG_0001.JPG", "/t", "/l"});
    EXPECT_EQ(r.out, fat32_line + lines_of(chain));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(v.tables() + v.read(entry, 32) + v.read(v.fsinfo * 4096ull, 4096) == deleted);

    r = plomir({"A:\\DCIM\\IMG_0001.JPG", "/p"});
    EXPECT_EQ(r.out, fat32_line);
    EXPECT_EQ(r.err, "");
    fat32_image after(image);
    size_t copy_bytes = (size_t)v.sectors_per_fat * v.bytes_per_sector;
    EXPECT_TRUE(after.tables().substr(copy_bytes) == deleted.substr(copy_bytes, copy_bytes));
    for (size_t i = 0; i < chain.size(); ++i)
        EXPECT_EQ(after.raw_entry(chain[i]) & 0x0FFFFFFF,
                  i + 1 < chain.size() ? chain[i + 1] : 0x0FFFFFFFu);
    EXPECT_EQ(after.raw_entry(chain[2]), 0xF0000000 | chain[3]);
    EXPECT_EQ(after.free_count(), after.free_clusters());
    EXPECT_TRUE(mtype_file(image, "::/DCIM/IMG_0001.JPG") == bytes);
}

// The information sector: the next-free hint that names a cluster the
// chain takes then names the chain's last cluster; a hint elsewhere stays;
// a free count marked unknown stays unknown.
TEST_F(Fat32Test, TheInformationSectorStaysTrue) {
    struct hint_case {
        const char *what;
        bool hint_in_chain;
        bool count_unknown;
    } cases[] = {{"hint in the chain", true, false},
                 {"hint elsewhere, count unknown", false, true}};
    for (const hint_case &c : cases) {
        SCOPED_TRACE(c.what);
        make_volume(image, 34000, "-F 32 -s 1");
        std::string bytes = put("::/TARGET.TXT", 3000, 9);
        put("::/AFTER.DAT", 600, 10);
        fat32_image v(image);
        uint64_t entry = v.find_path({"TARGET  TXT"});
        std::vector<uint32_t> chain = v.chain(v.entry_cluster(entry));
        image_delete(image, "::/TARGET.TXT");
        uint32_t free_before = v.free_count();
        uint32_t hint = c.hint_in_chain ? chain[2] : 1000;
        v.set_fsinfo(c.count_unknown ? 0xFFFFFFFF : free_before, hint);
        run_result r = plomir({"A:\\TARGET.TXT"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(v.next_free(), c.hint_in_chain ? chain.back() : 1000u);
        EXPECT_EQ(v.free_count(),
                  c.count_unknown ? 0xFFFFFFFF : free_before - (uint32_t)chain.size());
        expect_readable("/TARGET.TXT", bytes);
    }
}

// A long-named file deleted by mtools on FAT32 comes back with its long
// name, which mdir shows again.
TEST_F(Fat32Test, LongNameComesBack) {
    make_volume(image, 1048576, "-F 32");
    image_mkdir(image, "::/DCIM");
    std::string name = "Holiday by the sea, 2026.jpg";
    std::string bytes = test_bytes(50000, 11);
    write_file(dir / name, bytes);
    std::string mtools = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 ";
    ASSERT_EQ(host_command(mtools + "mcopy -i '" + image + "' '" + (dir / name) + "' ::/DCIM/"), 0);
    std::string listing;
    host_command(mtools + "mdir -i '" + image + "' ::/DCIM", &listing);
    size_t at = listing.find(name);
    ASSERT_NE(at, std::string::npos) << listing;
    std::string line = listing.substr(listing.rfind('\n', at) + 1, 12); // "HOLIDA~1 JPG"
    std::string dos = line.substr(0, line.find(' ')) + "." + line.substr(9, 3);
    ASSERT_EQ(host_command(mtools + "mdel -i '" + image + "' '::/DCIM/" + name + "'"), 0);

    run_result r = plomir({"A:\\DCIM\\" + dos});
    EXPECT_EQ(r.out, fat32_line);
    EXPECT_EQ(r.err, "");
    listing.clear();
    host_command(mtools + "mdir -i '" + image + "' ::/DCIM", &listing);
    EXPECT_NE(listing.find(name), std::string::npos) << listing;
    std::string report;
    EXPECT_TRUE(volume_clean(image, &report)) << report;
    EXPECT_TRUE(mtype_file(image, "::/DCIM/" + dos) == bytes);
    EXPECT_TRUE(icat_file(image, "/DCIM/" + name) == bytes);
}

// On FAT32 the information sector comes last, after the tables (each
// sector to both copies in turn) and the directory sector, then the flush.
TEST_F(Fat32Test, OrderOfTheDiskWrites) {
    if (host_command("strace -V") != 0) GTEST_SKIP() << "strace is not installed";
    make_volume(image, 34000, "-F 32 -s 1");
    put("::/TARGET.TXT", 5000, 1);
    fat32_image v(image);
    uint64_t entry = v.find_path({"TARGET  TXT"});
    image_delete(image, "::/TARGET.TXT");
    std::string log = dir / "trace.log";
    run_result r = plomir_traced(log, {"A:\\TARGET.TXT"});
    EXPECT_EQ(r.err, "");
    std::string expected;
    for (unsigned i = 0; i < v.sectors_per_fat; ++i)
        for (unsigned copy = 0; copy < 2; ++copy)
            expected += "S" + std::to_string(v.reserved + copy * v.sectors_per_fat + i) + " ";
    expected += "S" + std::to_string(entry / 512) + " S" + std::to_string(v.fsinfo) + " F ";
    EXPECT_EQ(disk_writes(log), expected);
}
