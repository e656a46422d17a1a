// read_test.cpp - the FAT engine's reading services on images that mkfs.fat
// makes and mtools fills (FAT12, FAT16, FAT32, 4096-byte sectors, the first
// partition of a partitioned disk), checked against mtools: directory order,
// entry data, contents, long names, masks and the label, paths and current
// directories, entry keys; damaged images built byte by byte, on which every
// service ends with a code and the image stays as it was; PLOMIR and CIRV
// on a partition.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fat_fixture.h"
#include "fatcodec/fatcodec.h"
#include "machine/backend.h"
#include "machine/drives/machine.h"
#include "machine/fat/engine.h"
#include "machine/sectors/sectors.h"
#include "support/driver.h"
#include "support/seeded.h"

namespace {

struct image_kind {
    const char *name;
    unsigned kib; // 0: partitioned
    const char *options;
};

const image_kind kinds[] = {
    {"Floppy12", 1440, ""},
    {"Fat16", 40 * 1024, "-F 16"},
    {"Fat32", 64 * 1024, "-F 32 -s 1"},
    {"Fat16Sector4096", 40 * 1024, "-F 16 -S 4096 -s 1"},
    {"Partition16", 0, ""},
};

std::string bytes_of(const std::string &path) {
    return read_file(path);
}

// The geometry as the boot sector at `image`'s volume gives it.
fat_bpb bpb_of(const fat_image &image) {
    std::string bytes = bytes_of(image.path);
    fat_bpb bpb;
    EXPECT_EQ(
        fat_parse_boot(reinterpret_cast<const unsigned char *>(bytes.data()) + image.offset, &bpb),
        FAT_OK);
    return bpb;
}

// A host file with a fixed modification time.
void host_file(const std::string &path, const std::string &content, time_t when) {
    write_file(path, content);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class FatRead : public ::testing::TestWithParam<image_kind> {
  protected:
    scratch_dir dir;
    fat_image image;
    fat_bpb bpb;
    std::map<std::string, std::string> contents; // DOS path -> bytes
    time_t when = 1589710830;                    // 2020-05-17

    void SetUp() override {
        const image_kind &k = GetParam();
        image =
            k.kib ? make_fat(dir / "v.img", k.kib, k.options) : make_partitioned(dir / "v.img", 40);
        bpb = bpb_of(image);
    }

    void add(const std::string &dos_dir, const std::string &host_name, const std::string &content,
             const std::string &short_name) {
        host_file(dir / host_name, content, when);
        put_file(image, dir / host_name, "::" + dos_dir + "/" + host_name);
        contents[dos_dir + "\\" + short_name] = content;
        when += 3600;
    }

    // The standard set of files: sizes around a cluster, a long name, a
    // fragmented file, attributes, and a subdirectory whose entries run
    // into its second cluster.
    void fill() {
        size_t cluster = bpb.cluster_bytes;
        add("", "EMPTY.TXT", "", "EMPTY.TXT");
        add("", "ONE.BIN", test_bytes(cluster, 1), "ONE.BIN");
        add("", "ONEPLUS.BIN", test_bytes(cluster + 1, 2), "ONEPLUS.BIN");
        add("", "A long name.text", "long\r\n", "ALONGN~1.TEX");
        // A fragmented file: A and B written, A deleted, a larger C fills
        // A's clusters first and goes on after B.
        add("", "FRAGA.BIN", test_bytes(2 * cluster, 3), "FRAGA.BIN");
        add("", "FRAGB.BIN", test_bytes(cluster, 4), "FRAGB.BIN");
        mt(image, "mdel ::/FRAGA.BIN");
        contents.erase("\\FRAGA.BIN");
        add("", "FRAGC.BIN", test_bytes(4 * cluster + 7, 5), "FRAGC.BIN");
        add("", "HIDDEN.TXT", "h", "HIDDEN.TXT");
        add("", "SYSTEM.TXT", "s", "SYSTEM.TXT");
        add("", "RO.TXT", "r", "RO.TXT");
        mt(image, "mattrib +h ::/HIDDEN.TXT");
        mt(image, "mattrib +s ::/SYSTEM.TXT");
        mt(image, "mattrib +r ::/RO.TXT");
        mt(image, "mmd ::/SUB");
        size_t per_cluster = cluster / 32;
        for (size_t i = 0; i < per_cluster + 3; ++i) {
            char name[16];
            snprintf(name, sizeof name, "F%03zu.TXT", i);
            add("\\SUB", name, "file " + std::to_string(i), name);
        }
    }
};

TEST_P(FatRead, ListsInDirectoryOrderWithEntryData) {
    fill();
    map_drive_a(image);
    for (const std::string &d : {std::string(""), std::string("\\SUB")}) {
        std::vector<listed> found = engine_list(d + "\\*.*", 0xFF);
        std::vector<std::string> names;
        for (const listed &e : found)
            if (e.name != "." && e.name != "..") names.push_back(e.name);
        EXPECT_EQ(names, mtools_listing(image, std::string(d.empty() ? "::" : "::/SUB"))) << d;
        if (!d.empty()) {
            ASSERT_GE(found.size(), 2u);
            EXPECT_EQ(found[0].name, ".");
            EXPECT_EQ(found[1].name, "..");
            EXPECT_EQ(found[0].attrib, 0x10u);
        }
    }
    // Sizes, dates and attributes are the entries' own.
    std::map<std::string, listed> by_name;
    for (const listed &e : engine_list("\\*.*", 0xFF))
        by_name[e.name] = e;
    EXPECT_EQ(by_name["ONEPLUS.BIN"].size, bpb.cluster_bytes + 1);
    EXPECT_EQ(by_name["EMPTY.TXT"].size, 0u);
    EXPECT_EQ(by_name["RO.TXT"].attrib, 0x21u);
    EXPECT_EQ(by_name["HIDDEN.TXT"].attrib, 0x22u);
    EXPECT_EQ(by_name["SYSTEM.TXT"].attrib, 0x24u);
    EXPECT_EQ(by_name["SUB"].attrib, 0x10u);
    uint16_t date, time;
    dos_pack_time(1589710830, &date, &time);
    EXPECT_EQ(by_name["EMPTY.TXT"].date, date);
    EXPECT_EQ(by_name["EMPTY.TXT"].time, time);
    EXPECT_EQ(by_name.count("FRAGA.BIN"), 0u);
}

TEST_P(FatRead, EachMatchGivesItsLongNameToTheServices) {
    fill();
    map_drive_a(image);
    find_record record, at_long;
    memset(&record, 0, sizeof record);
    record.reserved[0] = 'A';
    std::map<std::string, std::string> long_names; // every match's, "" for none
    for (int code = volume_backend.find_first(0, "\\*.*", 0x37, &record); code == 0;
         code = volume_backend.find_next(0, &record)) {
        bool from_volume = false;
        const std::string *long_name = volume_backend.match_long_name(0, &record, &from_volume);
        bool has = long_name != nullptr;
        EXPECT_EQ(has, from_volume) << record.name;
        long_names[record.name] = has ? *long_name : "";
        if (has) at_long = record;
    }
    EXPECT_EQ(long_names["ALONGN~1.TEX"], "A long name.text");
    for (const auto &entry : long_names)
        if (entry.first != "ALONGN~1.TEX") {
            EXPECT_EQ(entry.second, "") << entry.first;
        }
    // The record that returned the long name, once its search has moved on,
    // names no match of the search any more.
    bool from_volume = false;
    EXPECT_EQ(volume_backend.match_long_name(0, &at_long, &from_volume), nullptr);
    volume_backend.forget();
}

TEST_P(FatRead, ReadsEveryFileWhole) {
    fill();
    map_drive_a(image);
    for (const auto &entry : contents)
        EXPECT_EQ(engine_content(entry.first), entry.second) << entry.first;
    // Read in small pieces too: the position carries across clusters.
    backend_file *file = nullptr;
    ASSERT_EQ(volume_backend.open(0, "\\FRAGC.BIN", DOS_READ, &file), 0);
    std::string got;
    char piece[333];
    size_t n;
    while (volume_backend.read(file, piece, sizeof piece, &n) == 0 && n > 0)
        got.append(piece, n);
    volume_backend.close(file);
    EXPECT_EQ(got, contents["\\FRAGC.BIN"]);
}

TEST_P(FatRead, MasksAndPatterns) {
    fill();
    map_drive_a(image);
    std::vector<std::string> plain = names_of(engine_list("*.TXT", 0x00));
    EXPECT_EQ(std::count(plain.begin(), plain.end(), "HIDDEN.TXT"), 0);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), "SYSTEM.TXT"), 0);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), "RO.TXT"), 1);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), "EMPTY.TXT"), 1);
    std::vector<std::string> hidden = names_of(engine_list("*.TXT", 0x02));
    EXPECT_EQ(std::count(hidden.begin(), hidden.end(), "HIDDEN.TXT"), 1);
    EXPECT_EQ(names_of(engine_list("SUB", 0x00)).size(), 0u);
    EXPECT_EQ(names_of(engine_list("SUB", 0x10)), std::vector<std::string>{"SUB"});
    EXPECT_EQ(names_of(engine_list("\\SUB\\F00?.*", 0x00)).size(), 10u);
    EXPECT_EQ(names_of(engine_list("\\sub\\.", 0x10)), std::vector<std::string>{"."});
    EXPECT_EQ(names_of(engine_list("ALONGN~1.TEX", 0)), std::vector<std::string>{"ALONGN~1.TEX"});
    int code = 0;
    engine_list("NOSUCH.*", 0xFF, &code);
    EXPECT_EQ(code, DOS_NO_MORE_FILES);
    engine_list("\\NODIR\\*.*", 0xFF, &code);
    EXPECT_EQ(code, DOS_PATH_NOT_FOUND);
    engine_list("\\EMPTY.TXT\\*.*", 0xFF, &code);
    EXPECT_EQ(code, DOS_PATH_NOT_FOUND);
    engine_list("\\SUB\\", 0xFF, &code);
    EXPECT_EQ(code, DOS_PATH_NOT_FOUND);
    engine_list("\\A+B", 0xFF, &code);
    EXPECT_EQ(code, DOS_FILE_NOT_FOUND);
    // No label on these volumes: a label-only search finds nothing.
    engine_list("*.*", 0x08, &code);
    EXPECT_EQ(code, DOS_NO_MORE_FILES);
}

TEST_P(FatRead, PathsAttributesAndKeys) {
    fill();
    map_drive_a(image, false, "A:\\SUB");
    unsigned attrib = 0;
    EXPECT_EQ(volume_backend.get_attr(0, "F001.TXT", &attrib), 0);
    EXPECT_EQ(attrib, 0x20u);
    EXPECT_EQ(volume_backend.get_attr(0, "..\\ro.txt", &attrib), 0);
    EXPECT_EQ(attrib, 0x21u);
    EXPECT_EQ(volume_backend.get_attr(0, "\\", &attrib), 0);
    EXPECT_EQ(attrib, 0x10u);
    EXPECT_EQ(volume_backend.get_attr(0, "\\NOSUCH", &attrib), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(volume_backend.get_attr(0, "\\NODIR\\X", &attrib), DOS_PATH_NOT_FOUND);
    // Names are cut to 8.3 as DOS cuts them.
    EXPECT_EQ(volume_backend.get_attr(0, "\\EMPTY.TXTFILE", &attrib), 0);
    EXPECT_EQ(engine_content("F002.TXT"), "file 2");
    EXPECT_EQ(names_of(engine_list("F000.*", 0)), std::vector<std::string>{"F000.TXT"});

    dos_entry_key a, b, c, root;
    ASSERT_EQ(volume_backend.entry_key(0, "\\SUB\\F001.TXT", &a), 0);
    ASSERT_EQ(volume_backend.entry_key(0, "f001.txt", &b), 0);
    ASSERT_EQ(volume_backend.entry_key(0, "\\SUB\\F002.TXT", &c), 0);
    ASSERT_EQ(volume_backend.entry_key(0, "..", &root), 0);
    EXPECT_TRUE(a.dev == b.dev && a.ino == b.ino);
    EXPECT_FALSE(a.dev == c.dev && a.ino == c.ino);
    EXPECT_FALSE(a.dev == root.dev && a.ino == root.ino);
    EXPECT_NE(a.dev >> 63, 0u); // never a host device number

    EXPECT_EQ(volume_backend.directory_exists(0, "\\SUB"), 0);
    EXPECT_EQ(volume_backend.directory_exists(0, "\\"), 0);
    EXPECT_EQ(volume_backend.directory_exists(0, "\\RO.TXT"), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(volume_backend.directory_exists(0, "\\NOSUCH"), DOS_PATH_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Images, FatRead, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<image_kind> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- labels, refusals

TEST(FatVolume, LabelOnlyToAMaskThatAsks) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "l.img", 1440, "-n MYDISK");
    write_file(dir / "X.TXT", "x");
    put_file(image, dir / "X.TXT", "::/X.TXT");
    map_drive_a(image);
    EXPECT_EQ(names_of(engine_list("*.*", 0x08)), std::vector<std::string>{"MYDISK"});
    EXPECT_EQ(names_of(engine_list("*.*", 0x37)), std::vector<std::string>{"X.TXT"});
    std::vector<listed> all = engine_list("*.*", 0xFF);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "MYDISK");
    EXPECT_EQ(all[0].attrib & 0x08u, 0x08u);
    unsigned attrib;
    EXPECT_EQ(volume_backend.get_attr(0, "MYDISK", &attrib), DOS_FILE_NOT_FOUND);
}

TEST(FatVolume, ProtectedDriveServesReadsOnly) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "w.img", 1440, "");
    write_file(dir / "X.TXT", "x");
    put_file(image, dir / "X.TXT", "::/X.TXT");
    std::string before = bytes_of(image.path);
    map_drive_a(image, true);
    backend_file *file = nullptr;
    EXPECT_EQ(volume_backend.remove(0, "X.TXT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.create(0, "Y.TXT", &file), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.open(0, "X.TXT", DOS_WRITE, &file), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.make_dir(0, "D"), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.set_attr(0, "X.TXT", 0x01), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.rename(0, "X.TXT", "Z.TXT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(engine_content("X.TXT"), "x");
    EXPECT_TRUE(bytes_of(image.path) == before);
}

// Boot sectors that cannot be FAT volumes: every file service 15h, nothing
// written.
TEST(FatVolume, NotAFatVolumeIsNotReady) {
    struct damage {
        const char *what;
        size_t offset;
        unsigned char value;
    } cases[] = {
        {"sectors per cluster 0", BPB_SECTORS_PER_CLUSTER, 0},
        {"sectors per cluster 3", BPB_SECTORS_PER_CLUSTER, 3},
        {"no FAT copy", BPB_FAT_COUNT, 0},
        {"sector size 700", BPB_BYTES_PER_SECTOR + 1, 0x02},
        {"no reserved sector", BPB_RESERVED_SECTORS, 0},
    };
    for (const damage &d : cases) {
        scratch_dir dir;
        fat_image image = make_fat(dir / "n.img", 1440, "");
        write_file(dir / "X.TXT", "x");
        put_file(image, dir / "X.TXT", "::/X.TXT");
        std::string bytes = bytes_of(image.path);
        bytes[d.offset] = (char)d.value;
        if (d.offset == BPB_BYTES_PER_SECTOR + 1) bytes[BPB_BYTES_PER_SECTOR] = (char)0xBC;
        write_file(image.path, bytes);
        map_drive_a(image);
        unsigned attrib;
        int code;
        engine_list("*.*", 0xFF, &code);
        EXPECT_EQ(code, DOS_NOT_READY) << d.what;
        EXPECT_EQ(volume_backend.get_attr(0, "X.TXT", &attrib), DOS_NOT_READY) << d.what;
        EXPECT_EQ(engine_content("X.TXT"), "<error 21>") << d.what;
        EXPECT_EQ(volume_backend.remove(0, "X.TXT"), DOS_NOT_READY) << d.what;
        backend_file *file;
        EXPECT_EQ(volume_backend.create(0, "Y.TXT", &file), DOS_NOT_READY) << d.what;
        EXPECT_EQ(volume_backend.directory_exists(0, "\\"), DOS_NOT_READY) << d.what;
        EXPECT_TRUE(bytes_of(image.path) == bytes) << d.what;
    }
}

// ---------------------------------------------------------------- damaged volumes

// A FAT16 volume of one-sector clusters with GOOD.TXT (3 clusters) and
// BAD.TXT (3 clusters) and a directory SUB; `damage` breaks something of
// BAD.TXT or SUB in the image's bytes.
class FatDamage : public ::testing::Test {
  protected:
    scratch_dir dir;
    fat_image image;
    fat_bpb bpb;
    std::string good = test_bytes(3 * 512, 9);
    std::string bytes;

    void SetUp() override {
        image = make_fat(dir / "d.img", 16 * 1024, "-F 16 -s 1");
        bpb = bpb_of(image);
        write_file(dir / "GOOD.TXT", good);
        write_file(dir / "BAD.TXT", test_bytes(3 * 512, 10));
        put_file(image, dir / "GOOD.TXT", "::/GOOD.TXT");
        put_file(image, dir / "BAD.TXT", "::/BAD.TXT");
        mt(image, "mmd ::/SUB");
        for (int i = 0; i < 20; ++i)
            put_file(image, dir / "GOOD.TXT", "::/SUB/F" + std::to_string(i) + ".TXT");
        bytes = bytes_of(image.path);
    }

    unsigned char *at(size_t offset) { return reinterpret_cast<unsigned char *>(&bytes[offset]); }
    size_t root_slot(const char *name11) {
        size_t root = (size_t)bpb.root_start * 512;
        for (size_t i = 0; i < bpb.root_entries; ++i)
            if (memcmp(&bytes[root + 32 * i], name11, 11) == 0) return root + 32 * i;
        ADD_FAILURE() << name11;
        return 0;
    }
    uint32_t first_of(const char *name11) { return le16(at(root_slot(name11) + 26)); }
    void set_fat(uint32_t cluster, uint32_t value) {
        for (unsigned copy = 0; copy < bpb.fat_count; ++copy)
            fat_entry_put(at(((size_t)bpb.fat_start + copy * bpb.sectors_per_fat) * 512), 16,
                          cluster, value);
    }
    uint32_t fat(uint32_t cluster) {
        return fat_entry_get(at((size_t)bpb.fat_start * 512), 16, cluster);
    }
    void save() { write_file(image.path, bytes); }

    // Every service on BAD.TXT (or in SUB) ends with a code, GOOD.TXT is
    // still served, and the image is as it was.
    void expect_contained(bool sub_damaged, bool chain_broken = true) {
        map_drive_a(image);
        std::string content = engine_content("\\BAD.TXT");
        if (!sub_damaged) {
            EXPECT_EQ(content, "<error 13>");
        }
        if (!sub_damaged && chain_broken) {
            // No service writes for a broken chain: its clusters might be
            // another's. (A chain that is whole but short is the file's own:
            // it can be deleted or truncated.)
            backend_file *file = nullptr;
            EXPECT_EQ(volume_backend.remove(0, "\\BAD.TXT"), DOS_INVALID_DATA);
            EXPECT_EQ(volume_backend.create(0, "\\BAD.TXT", &file), DOS_INVALID_DATA);
            EXPECT_EQ(volume_backend.open(0, "\\BAD.TXT", DOS_WRITE, &file), DOS_INVALID_DATA);
        }
        int code = 0;
        std::vector<listed> listing = engine_list("\\SUB\\*.*", 0xFF, &code);
        if (sub_damaged) {
            EXPECT_TRUE(code == DOS_INVALID_DATA || code == DOS_NO_MORE_FILES || code == 0) << code;
            EXPECT_LT(listing.size(), 1000u);
            unsigned attrib;
            EXPECT_EQ(volume_backend.get_attr(0, "\\SUB\\F1.TXT\\X", &attrib), DOS_INVALID_DATA);
            EXPECT_EQ(volume_backend.make_dir(0, "\\SUB\\NEW"), DOS_INVALID_DATA);
            EXPECT_EQ(volume_backend.remove(0, "\\SUB\\F1.TXT"), DOS_INVALID_DATA);
        }
        EXPECT_EQ(engine_content("\\GOOD.TXT"), good);
        EXPECT_EQ(names_of(engine_list("\\*.TXT", 0)),
                  (std::vector<std::string>{"GOOD.TXT", "BAD.TXT"}));
        EXPECT_TRUE(bytes_of(image.path) == bytes);
    }
};

TEST_F(FatDamage, ChainLoop) {
    uint32_t first = first_of("BAD     TXT");
    set_fat(first + 1, first); // second cluster links back to the first
    save();
    expect_contained(false);
}

TEST_F(FatDamage, LinkPastTheDataArea) {
    set_fat(first_of("BAD     TXT"), bpb.last_cluster + 5);
    save();
    expect_contained(false);
}

TEST_F(FatDamage, ChainShorterThanTheSize) {
    uint32_t first = first_of("BAD     TXT");
    set_fat(first, 0xFFFF);
    save();
    expect_contained(false, false);
}

TEST_F(FatDamage, ChainThroughAFreeCluster) {
    uint32_t first = first_of("BAD     TXT");
    set_fat(first + 1, 0);
    save();
    expect_contained(false);
}

TEST_F(FatDamage, DirectoryChainLoop) {
    uint32_t first = first_of("SUB        ");
    ASSERT_FALSE(fat_is_end(16, fat(first))); // 22 entries: more than one cluster
    set_fat(fat(first), first);
    save();
    expect_contained(true);
}

TEST_F(FatDamage, DirectoryLinkPastTheDataArea) {
    uint32_t first = first_of("SUB        ");
    set_fat(first, bpb.last_cluster + 1);
    save();
    expect_contained(true);
}

TEST_F(FatDamage, DirectoryThroughAFreeCluster) {
    uint32_t first = first_of("SUB        ");
    set_fat(first, 0);
    save();
    expect_contained(true);
}

TEST_F(FatDamage, DirectoryEntryNamingAFilesLongChain) {
    // A chain of more than a directory's 65536 entries is no directory.
    write_file(dir / "HUGE.BIN", test_bytes(2 * 1024 * 1024 + 512, 11));
    put_file(image, dir / "HUGE.BIN", "::/HUGE.BIN");
    bytes = bytes_of(image.path);
    uint32_t huge = first_of("HUGE    BIN");
    put_le16(at(root_slot("SUB        ") + 26), (uint16_t)huge);
    save();
    map_drive_a(image);
    int code = 0;
    engine_list("\\SUB\\*.*", 0xFF, &code);
    EXPECT_EQ(code, DOS_INVALID_DATA);
    EXPECT_EQ(volume_backend.make_dir(0, "\\SUB\\NEW"), DOS_INVALID_DATA);
    EXPECT_EQ(engine_content("\\GOOD.TXT"), good);
    EXPECT_TRUE(bytes_of(image.path) == bytes);
}

TEST_F(FatDamage, TruncatedImage) {
    // The image ends inside BAD.TXT's data: its clusters past the end are
    // refused, the rest still served.
    uint32_t first = first_of("BAD     TXT");
    bytes.resize((size_t)(bpb.data_start + (first - 2) + 1) * 512);
    save();
    map_drive_a(image);
    std::string content = engine_content("\\BAD.TXT");
    EXPECT_EQ(content, "<error 13>");
    EXPECT_EQ(engine_content("\\GOOD.TXT"), good);
    EXPECT_TRUE(bytes_of(image.path) == bytes);
}

TEST(FatVolume, Fat32RootLoop) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "r.img", 64 * 1024, "-F 32 -s 1");
    write_file(dir / "X.TXT", "x");
    for (int i = 0; i < 20; ++i)
        put_file(image, dir / "X.TXT", "::/X" + std::to_string(i) + ".TXT");
    std::string bytes = bytes_of(image.path);
    fat_bpb bpb;
    ASSERT_EQ(fat_parse_boot(reinterpret_cast<const unsigned char *>(bytes.data()), &bpb), FAT_OK);
    unsigned char *table = reinterpret_cast<unsigned char *>(&bytes[(size_t)bpb.fat_start * 512]);
    uint32_t second = fat_entry_get(table, 32, bpb.root_cluster);
    ASSERT_TRUE(second >= 2 && second <= bpb.last_cluster);
    for (unsigned copy = 0; copy < bpb.fat_count; ++copy)
        fat_entry_put(table + (size_t)copy * bpb.sectors_per_fat * 512, 32, second,
                      bpb.root_cluster);
    write_file(image.path, bytes);
    map_drive_a(image);
    int code = 0;
    engine_list("*.*", 0xFF, &code);
    EXPECT_EQ(code, DOS_INVALID_DATA);
    unsigned attrib;
    EXPECT_EQ(volume_backend.get_attr(0, "X1.TXT", &attrib), DOS_INVALID_DATA);
    EXPECT_TRUE(bytes_of(image.path) == bytes);
}

// ---------------------------------------------------------------- absolute sectors on a partition

TEST(FatPartition, AbsoluteSectorsCountFromThePartition) {
    scratch_dir dir;
    fat_image image = make_partitioned(dir / "p.img", 40);
    map_drive_a(image);
    unsigned char sector[512];
    unsigned status = 0;
    ASSERT_EQ(dos_abs_read(0, 0, sector, &status), 0);
    fat_bpb bpb;
    EXPECT_EQ(fat_parse_boot(sector, &bpb), FAT_OK);
    // The partition's last sector is the volume's; the next one is refused.
    uint32_t sectors = 40 * 2048 - 2048;
    EXPECT_EQ(dos_abs_read(0, sectors - 1, sector, &status), 0);
    EXPECT_EQ(dos_abs_read(0, sectors, sector, &status), 1);
    EXPECT_EQ(status, 0x08u);
}

TEST(FatPartition, CirvAndPlomirWorkOnThePartition) {
    scratch_dir dir;
    // The recovery and label tools' model takes volumes of 16-bit sector
    // counts: a partition of 29 MiB.
    fat_image image = make_partitioned(dir / "p.img", 30);
    std::string letter = test_bytes(3000, 7);
    write_file(dir / "LETTER.TXT", letter);
    put_file(image, dir / "LETTER.TXT", "::/LETTER.TXT");
    std::string mbr_before = bytes_of(image.path).substr(0, 1048576);

    mt(image, "mdel ::/LETTER.TXT");
    run_spec s;
    s.drives = {{'A', image.path}};
    s.drive = "A:\\";
    s.program = "plomir";
    s.args = {"A:\\LETTER.TXT"};
    run_result r = run_program(s);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mtools_content(image, "::/LETTER.TXT"), letter) << r.out;
    std::string report;
    EXPECT_TRUE(fsck_clean(image, &report)) << report;
    s.program = "cirv";
    s.args = {"A:", "/wPARTED"};
    r = run_program(s);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(mt_out(image, "mlabel -s ::").find("PARTED"), std::string::npos);

    EXPECT_EQ(bytes_of(image.path).substr(0, 1048576), mbr_before); // nothing before the partition
}

} // namespace

namespace {

// ---------------------------------------------------------------- lookup

// fat_find over a directory of every kind of slot: a-z compare case-free
// and nothing else does, 05h stands for E5h, deleted, long-name and label
// slots are never found, and the search stops at the first unused slot.
TEST(FatLookup, FindsShortEntriesAsDosComparesThem) {
    struct slot_def {
        const char *name; // 11 bytes
        unsigned char attrib;
    };
    const slot_def slots[] = {
        {"\xE5OLD    TXT", 0x20}, // 0: deleted
        {"ALABEL     ", 0x08},    // 1: the volume label
        {"ALONG  NAME", 0x0F},    // 2: a long-name piece (its bytes as a name)
        {"LETTER  TXT", 0x20},    // 3
        {"\x05SIGMA  TXT", 0x20}, // 4: a name beginning with E5h
        {"mixed   txt", 0x20},    // 5: lower case as another system stored it
        {"\x82"
         "CAF    TXT",
         0x20},                  // 6: a byte of 80h and above
        {"DOCS       ", 0x10},   // 7: a directory
        {"\0AFTER   TXT", 0x20}, // 8: the end; nothing past it is found
        {"HIDDEN  TXT", 0x20},   // 9
    };
    fat_dir dir;
    dir.bytes.assign(sizeof slots / sizeof slots[0] * DIRENT_BYTES, 0);
    for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i) {
        memcpy(dir.slot(i), slots[i].name, 11);
        dir.slot(i)[DIRENT_ATTRIB] = slots[i].attrib;
    }
    const struct {
        const char *sought;
        long slot;
    } cases[] = {
        {"LETTER  TXT", 3},
        {"letter  txt", 3},
        {"LeTtEr  TxT", 3},
        {"LETTER  TX ", -1},
        {"LETTERS TXT", -1},
        {"\xE5SIGMA  TXT", 4},
        {"\x05SIGMA  TXT", -1},
        {"MIXED   TXT", 5},
        {"\x82"
         "CAF    TXT",
         6},
        {"\x90"
         "CAF    TXT",
         -1},
        {"\xA2"
         "CAF    TXT",
         -1},
        {"DOCS       ", 7},
        {"docs       ", 7},
        {"\xE5OLD    TXT", -1},
        {"ALABEL     ", -1},
        {"ALONG  NAME", -1},
        {"AFTER   TXT", -1},
        {"HIDDEN  TXT", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fat_find(dir, fcb_name(c.sought, 11)), c.slot) << c.sought;
}

// ---------------------------------------------------------------- sharing

void age(const std::string &path) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST(FatSharing, AnotherProgramsChangeIsSeen) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "s.img", 1440, "");
    write_file(dir / "X.TXT", "x");
    put_file(image, dir / "X.TXT", "::/X.TXT");
    age(image.path); // a stamp taken now is sure: only a change can differ from it
    map_drive_a(image);
    EXPECT_EQ(names_of(engine_list("*.*", 0xFF)), std::vector<std::string>{"X.TXT"});
    EXPECT_EQ(names_of(engine_list("*.*", 0xFF)), std::vector<std::string>{"X.TXT"});
    write_file(dir / "Y.TXT", "yy");
    put_file(image, dir / "Y.TXT", "::/Y.TXT");
    EXPECT_EQ(names_of(engine_list("*.*", 0xFF)), (std::vector<std::string>{"X.TXT", "Y.TXT"}));
    EXPECT_EQ(engine_content("Y.TXT"), "yy");
}

// Services that find the image unchanged record nothing of it; a change
// between them, in place or by an image put in its place, is still seen.
TEST(FatSharing, AChangeAfterUnchangedServicesIsSeen) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "s.img", 1440, "");
    fat_image other = make_fat(dir / "o.img", 1440, "");
    write_file(dir / "X.TXT", "x");
    write_file(dir / "Y.TXT", "yy");
    put_file(image, dir / "X.TXT", "::/X.TXT");
    put_file(other, dir / "Y.TXT", "::/Y.TXT");
    age(image.path);
    age(other.path);
    map_drive_a(image);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(names_of(engine_list("*.*", 0xFF)), std::vector<std::string>{"X.TXT"});
    ASSERT_EQ(rename(other.path.c_str(), image.path.c_str()), 0);
    EXPECT_EQ(names_of(engine_list("*.*", 0xFF)), std::vector<std::string>{"Y.TXT"});
    EXPECT_EQ(engine_content("Y.TXT"), "yy");
    age(image.path);
    EXPECT_EQ(names_of(engine_list("*.*", 0xFF)), std::vector<std::string>{"Y.TXT"});
    put_file(image, dir / "X.TXT", "::/X.TXT");
    EXPECT_EQ(names_of(engine_list("*.*", 0xFF)), (std::vector<std::string>{"Y.TXT", "X.TXT"}));
    EXPECT_EQ(engine_content("X.TXT"), "x");
}

TEST(FatSharing, AnAbsoluteSectorWriteDropsWhatTheEngineKept) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "s.img", 1440, "");
    write_file(dir / "X.TXT", "x");
    put_file(image, dir / "X.TXT", "::/X.TXT");
    map_drive_a(image);
    EXPECT_EQ(names_of(engine_list("*.*", 0xFF)), std::vector<std::string>{"X.TXT"});
    fat_bpb bpb = bpb_of(image);
    unsigned char sector[512];
    unsigned status;
    ASSERT_EQ(dos_abs_read(0, bpb.root_start, sector, &status), 0);
    memcpy(sector, "Z       TXT", 11);
    ASSERT_EQ(dos_abs_write(0, bpb.root_start, sector, &status), 0);
    EXPECT_EQ(names_of(engine_list("*.*", 0xFF)), std::vector<std::string>{"Z.TXT"});
    EXPECT_EQ(engine_content("Z.TXT"), "x");
}

} // namespace

namespace {

// A service takes the image's lock: while another program holds it
// exclusively (and writes), the service waits and then sees the change.
TEST(FatSharing, AServiceWaitsForAnotherProgramsLock) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "k.img", 1440, "");
    write_file(dir / "X.TXT", "x");
    put_file(image, dir / "X.TXT", "::/X.TXT");
    map_drive_a(image);
    EXPECT_EQ(names_of(engine_list("*.*", 0xFF)), std::vector<std::string>{"X.TXT"});
    fat_bpb bpb = bpb_of(image);
    std::string root = read_file(image.path).substr((size_t)bpb.root_start * 512, 512);
    root.replace(0, 11, "Y       TXT");
    write_file(dir / "root.bin", root);
    std::string writer = "flock -x '" + image.path +
                         "' sh -c 'sleep 0.5; dd if=" + dir / "root.bin" + " of=" + image.path +
                         " bs=512 seek=" + std::to_string(bpb.root_start) + " conv=notrunc'";
    host_command("(" + writer + ") >/dev/null 2>&1 &");
    usleep(200 * 1000); // the other program holds the lock by now
    EXPECT_EQ(names_of(engine_list("*.*", 0xFF)), std::vector<std::string>{"Y.TXT"});
}

} // namespace
