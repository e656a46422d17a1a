// write_test.cpp - the FAT engine's writing services on FAT12, FAT16 and
// FAT32 images, each result checked with fsck.fat -n and mtools: create,
// write, truncate in place, delete (and recovery by PLOMIR), rename and
// move with long names, directories that grow, full roots and full disks,
// attributes, protection; writes cut at every point of a few operations;
// and a seeded soak of mixed operations against a model of the tree.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fat_fixture.h"
#include "fatcodec/fatcodec.h"
#include "machine/backend.h"
#include "machine/drives/machine.h"
#include "machine/sectors/sectors.h"
#include "support/driver.h"
#include "support/seeded.h"

namespace {

struct image_kind {
    const char *name;
    unsigned kib;
    const char *options;
};

const image_kind kinds[] = {
    {"Fat12", 1440, ""},
    {"Fat16", 16 * 1024, "-F 16 -s 2"},
    {"Fat32", 40 * 1024, "-F 32 -s 1"},
    {"Fat16Sector4096", 40 * 1024, "-F 16 -S 4096 -s 1"},
};

fat_bpb bpb_of(const fat_image &image) {
    std::string bytes = read_file(image.path);
    fat_bpb bpb;
    EXPECT_EQ(fat_parse_boot(reinterpret_cast<const unsigned char *>(bytes.data()), &bpb), FAT_OK);
    return bpb;
}

std::string attrib_text(const fat_image &image, const std::string &dos) {
    std::string out = mt_out(image, "mattrib '" + dos + "'");
    out = out.substr(0, out.find(':'));
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

class FatWrite : public ::testing::TestWithParam<image_kind> {
  protected:
    scratch_dir dir;
    fat_image image;
    fat_bpb bpb;

    void SetUp() override {
        image = make_fat(dir / "w.img", GetParam().kib, GetParam().options);
        bpb = bpb_of(image);
    }
    void TearDown() override { sectors_trust_stamps(false); }
    void expect_clean() {
        std::string report;
        EXPECT_TRUE(fsck_clean(image, &report)) << report;
    }
    // Maps A: with every stamp sure at once (until the test ends): the
    // image was just written, and a lookup is kept only while the volume
    // is (no other program writes it here).
    void map_trusting() {
        map_drive_a(image);
        sectors_trust_stamps(true);
    }
    void host_put(const std::string &name, const std::string &content, const std::string &dos) {
        write_file(dir / name, content);
        put_file(image, dir / name, dos);
    }
};

TEST_P(FatWrite, CreateWriteAndReadBack) {
    map_drive_a(image);
    size_t cluster = bpb.cluster_bytes;
    std::vector<std::pair<std::string, std::string>> files = {
        {"\\EMPTY.TXT", ""},
        {"\\ONE.BIN", test_bytes(cluster, 1)},
        {"\\ONEPLUS.BIN", test_bytes(cluster + 1, 2)},
        {"\\BIG.BIN", test_bytes(37 * cluster + 5, 3)},
    };
    for (const auto &f : files)
        ASSERT_EQ(engine_write_file(f.first, f.second), 0) << f.first;
    // Written in pieces of odd sizes through one handle.
    backend_file *file = nullptr;
    ASSERT_EQ(volume_backend.create(0, "\\PIECES.BIN", &file), 0);
    std::string pieces = test_bytes(5 * cluster + 3, 4);
    for (size_t at = 0; at < pieces.size(); at += 777) {
        size_t n = std::min<size_t>(777, pieces.size() - at), done = 0;
        ASSERT_EQ(volume_backend.write(file, pieces.data() + at, n, &done), 0);
        ASSERT_EQ(done, n);
    }
    ASSERT_EQ(volume_backend.close(file), 0);
    files.push_back({"\\PIECES.BIN", pieces});
    expect_clean();
    for (const auto &f : files) {
        std::string dos = "::/" + f.first.substr(1);
        EXPECT_EQ(mtools_content(image, dos), f.second) << f.first;
        EXPECT_EQ(engine_content(f.first), f.second) << f.first;
        EXPECT_EQ(attrib_text(image, dos), "  A") << f.first;
    }
    // The entries lie in creation order, as DOS takes the first free slot.
    EXPECT_EQ(
        mtools_listing(image, "::"),
        (std::vector<std::string>{"EMPTY.TXT", "ONE.BIN", "ONEPLUS.BIN", "BIG.BIN", "PIECES.BIN"}));
}

TEST_P(FatWrite, CreateOverAFileRewritesItInPlace) {
    host_put("first.txt", "first", "::/FIRST.TXT");
    host_put("old.txt", test_bytes(3 * bpb.cluster_bytes, 5), "::/OLD.TXT");
    host_put("last.txt", "last", "::/LAST.TXT");
    mt(image, "mattrib +h -a ::/OLD.TXT");
    map_drive_a(image);
    ASSERT_EQ(engine_write_file("\\OLD.TXT", "new"), 0);
    expect_clean();
    EXPECT_EQ(mtools_content(image, "::/OLD.TXT"), "new");
    EXPECT_EQ(mtools_listing(image, "::"),
              (std::vector<std::string>{"FIRST.TXT", "OLD.TXT", "LAST.TXT"}));
    EXPECT_EQ(attrib_text(image, "::/OLD.TXT"), "  A   H");
    // Opened for writing, a file is rewritten from its start and keeps its
    // length past what was written.
    backend_file *file;
    ASSERT_EQ(volume_backend.open(0, "\\LAST.TXT", DOS_WRITE, &file), 0);
    size_t done;
    ASSERT_EQ(volume_backend.write(file, "LA", 2, &done), 0);
    char byte;
    EXPECT_EQ(volume_backend.read(file, &byte, 1, &done), DOS_INVALID_HANDLE); // opened for writing
    volume_backend.close(file);
    EXPECT_EQ(volume_backend.open(0, "\\LAST.TXT", 2, &file), DOS_INVALID_ACCESS);
    ASSERT_EQ(volume_backend.open(0, "\\LAST.TXT", DOS_READ, &file), 0);
    EXPECT_EQ(volume_backend.write(file, "x", 1, &done), DOS_INVALID_HANDLE); // opened for reading
    volume_backend.close(file);
    EXPECT_EQ(mtools_content(image, "::/LAST.TXT"), "LAst");
    mt(image, "mattrib +r ::/FIRST.TXT");
    map_drive_a(image);
    EXPECT_EQ(volume_backend.create(0, "\\FIRST.TXT", &file), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.open(0, "\\FIRST.TXT", DOS_WRITE, &file), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.remove(0, "\\FIRST.TXT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(mtools_content(image, "::/FIRST.TXT"), "first");
}

TEST_P(FatWrite, DeleteLeavesWhatRecoveryNeeds) {
    std::string letter = test_bytes(3 * bpb.cluster_bytes + 100, 6);
    host_put("LETTER.TXT", letter, "::/LETTER.TXT");
    host_put("A long file name.txt", "long", "::/A long file name.txt");
    host_put("KEEP.TXT", "keep", "::/KEEP.TXT");
    map_drive_a(image);
    ASSERT_EQ(volume_backend.remove(0, "\\LETTER.TXT"), 0);
    ASSERT_EQ(volume_backend.remove(0, "\\ALONGF~1.TXT"), 0);
    EXPECT_EQ(volume_backend.remove(0, "\\LETTER.TXT"), DOS_FILE_NOT_FOUND);
    expect_clean();
    EXPECT_EQ(mtools_listing(image, "::"), std::vector<std::string>{"KEEP.TXT"});
    EXPECT_EQ(mt_out(image, "mdir -b -a ::/").find("long"), std::string::npos);
    // The entry keeps its first cluster and size.
    std::string bytes = read_file(image.path);
    size_t root =
        (size_t)(bpb.fat_bits == 32 ? fat_cluster_sector(bpb, bpb.root_cluster) : bpb.root_start) *
        bpb.bytes_per_sector;
    const unsigned char *slot = reinterpret_cast<const unsigned char *>(&bytes[root]);
    EXPECT_EQ(slot[0], 0xE5);
    EXPECT_EQ(memcmp(slot + 1, "ETTER  TXT", 10), 0);
    EXPECT_EQ(le32(slot + 28), letter.size());
    EXPECT_NE(fat_dirent_cluster(slot, bpb.fat_bits), 0u);
    if (bpb.fat_bits != 32 && bpb.bytes_per_sector == 512) {
        // The recovery tool (whose model takes FAT12/16 of 512-byte
        // sectors) brings it back whole.
        run_spec s;
        s.program = "plomir";
        s.args = {"A:\\LETTER.TXT"};
        s.drives = {{'A', image.path}};
        s.drive = "A:\\";
        run_result r = run_program(s);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(mtools_content(image, "::/LETTER.TXT") == letter);
        expect_clean();
    }
}

TEST_P(FatWrite, RenameAndMove) {
    mt(image, "mmd ::/SUB");
    host_put("A long file name.txt", "long", "::/A long file name.txt");
    host_put("Another long one.txt", "other", "::/Another long one.txt");
    host_put("PLAIN.TXT", "plain", "::/PLAIN.TXT");
    mt(image, "mmd ::/DIR");
    map_drive_a(image);
    // A new short name in the same directory: the long name goes.
    ASSERT_EQ(volume_backend.rename(0, "\\ALONGF~1.TXT", "\\SHORT.TXT"), 0);
    // Moved under its own short name: the long name goes with it.
    ASSERT_EQ(volume_backend.rename(0, "\\ANOTHE~1.TXT", "\\SUB\\ANOTHE~1.TXT"), 0);
    // Moved with a new name.
    ASSERT_EQ(volume_backend.rename(0, "\\PLAIN.TXT", "\\SUB\\MOVED.TXT"), 0);
    ASSERT_EQ(volume_backend.rename(0, "\\DIR", "\\DIR2"), 0);
    EXPECT_EQ(volume_backend.rename(0, "\\DIR2", "\\SUB\\DIR2"), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.rename(0, "\\SHORT.TXT", "\\SUB\\MOVED.TXT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.rename(0, "\\SHORT.TXT", "\\short.txt"), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.rename(0, "\\NONE.TXT", "\\X.TXT"), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(volume_backend.rename(0, "\\SHORT.TXT", "\\NODIR\\X.TXT"), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(volume_backend.rename(0, "\\SHORT.TXT", "\\X*.TXT"), DOS_PATH_NOT_FOUND);
    expect_clean();
    EXPECT_EQ(mtools_listing(image, "::"), (std::vector<std::string>{"SUB", "SHORT.TXT", "DIR2"}));
    EXPECT_EQ(mtools_listing(image, "::/SUB"),
              (std::vector<std::string>{"ANOTHE~1.TXT", "MOVED.TXT"}));
    std::string bare = mt_out(image, "mdir -b -a ::/SUB/");
    EXPECT_NE(bare.find("Another long one.txt"), std::string::npos) << bare;
    EXPECT_EQ(mt_out(image, "mdir -b -a ::/").find("long"), std::string::npos);
    EXPECT_EQ(mtools_content(image, "::/SHORT.TXT"), "long");
    EXPECT_EQ(mtools_content(image, "::/SUB/MOVED.TXT"), "plain");
}

TEST_P(FatWrite, DirectoriesGrowAndGo) {
    map_drive_a(image);
    ASSERT_EQ(volume_backend.make_dir(0, "\\SUB"), 0);
    ASSERT_EQ(volume_backend.make_dir(0, "\\SUB\\INNER"), 0);
    EXPECT_EQ(volume_backend.make_dir(0, "\\SUB"), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.make_dir(0, "\\"), DOS_ACCESS_DENIED);
    size_t per_cluster = bpb.cluster_bytes / 32;
    std::vector<std::string> expected = {"INNER"};
    for (size_t i = 0; i < per_cluster + 3; ++i) {
        char name[16];
        snprintf(name, sizeof name, "F%03zu.TXT", i);
        ASSERT_EQ(engine_write_file(std::string("\\SUB\\") + name, name), 0) << name;
        expected.push_back(name);
    }
    expect_clean();
    EXPECT_EQ(mtools_listing(image, "::/SUB"), expected);
    EXPECT_EQ(mtools_content(image, "::/SUB/F010.TXT"), "F010.TXT");
    EXPECT_EQ(volume_backend.remove_dir(0, "\\SUB"), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.remove_dir(0, "\\SUB\\F000.TXT"), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(volume_backend.remove_dir(0, "\\"), DOS_ACCESS_DENIED);
    map_drive_a(image, false, "A:\\SUB\\INNER");
    EXPECT_EQ(volume_backend.remove_dir(0, "\\SUB\\INNER"), DOS_CURRENT_DIRECTORY);
    map_drive_a(image);
    EXPECT_EQ(volume_backend.remove_dir(0, "\\SUB\\INNER"), 0);
    EXPECT_EQ(volume_backend.remove_dir(0, "\\SUB\\INNER"), DOS_PATH_NOT_FOUND);
    expect_clean();
    EXPECT_EQ(mt_out(image, "mdir -b ::/SUB/").find("INNER"), std::string::npos);
    if (bpb.fat_bits == 32) {
        // FAT32's root is a chain: it grows as a subdirectory does.
        std::vector<std::string> root = {"SUB"};
        for (size_t i = 0; i < per_cluster + 3; ++i) {
            std::string name = "R" + std::to_string(i);
            ASSERT_EQ(volume_backend.make_dir(0, ("\\" + name).c_str()), 0) << name;
            root.push_back(name);
        }
        expect_clean();
        EXPECT_EQ(mtools_listing(image, "::"), root);
    }
}

TEST_P(FatWrite, Attributes) {
    host_put("X.TXT", "x", "::/X.TXT");
    map_drive_a(image);
    EXPECT_EQ(volume_backend.set_attr(0, "\\X.TXT", 0x07), 0);
    EXPECT_EQ(attrib_text(image, "::/X.TXT"), "     SHR");
    EXPECT_EQ(volume_backend.set_attr(0, "\\X.TXT", 0x10), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.set_attr(0, "\\X.TXT", 0x08), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.set_attr(0, "\\X.TXT", 0x40), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.set_attr(0, "\\", 0x10), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.set_attr(0, "\\NONE", 0x20), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(volume_backend.set_attr(0, "\\X.TXT", 0x20), 0);
    EXPECT_EQ(attrib_text(image, "::/X.TXT"), "  A");
    expect_clean();
}

TEST_P(FatWrite, FullDiskFallsShort) {
    map_drive_a(image);
    ASSERT_EQ(engine_write_file("\\KEEP.TXT", "keep"), 0);
    // More than the free space, in one write.
    uint64_t free_bytes = 0;
    {
        std::string out = mt_out(image, "mdir ::/");
        size_t at = out.find(" bytes free");
        ASSERT_NE(at, std::string::npos);
        size_t start = out.rfind('\n', at) + 1;
        std::string digits;
        for (size_t i = start; i < at; ++i)
            if (out[i] >= '0' && out[i] <= '9') digits += out[i];
        free_bytes = std::stoull(digits);
    }
    if (free_bytes > 70u * 1024 * 1024) GTEST_SKIP();
    std::string big = test_bytes((size_t)free_bytes + 3 * bpb.cluster_bytes, 8);
    backend_file *file;
    ASSERT_EQ(volume_backend.create(0, "\\BIG.BIN", &file), 0);
    size_t done = 0;
    error_number = 0;
    EXPECT_EQ(volume_backend.write(file, big.data(), big.size(), &done), 0);
    EXPECT_EQ(done, free_bytes);
    EXPECT_EQ(error_number, 28);
    done = 1;
    EXPECT_EQ(volume_backend.write(file, "x", 1, &done), 0);
    EXPECT_EQ(done, 0u);
    volume_backend.close(file);
    expect_clean();
    EXPECT_EQ(mtools_content(image, "::/BIG.BIN"), big.substr(0, (size_t)free_bytes));
    EXPECT_EQ(mtools_content(image, "::/KEEP.TXT"), "keep");
    // A new directory cannot be made on the full disk; deleting frees it.
    EXPECT_EQ(volume_backend.make_dir(0, "\\NEWDIR"), DOS_ACCESS_DENIED);
    ASSERT_EQ(volume_backend.remove(0, "\\BIG.BIN"), 0);
    // A file that fills the disk exactly.
    ASSERT_EQ(engine_write_file("\\EXACT.BIN", big.substr(0, (size_t)free_bytes)), 0);
    expect_clean();
    EXPECT_EQ(mtools_content(image, "::/EXACT.BIN"), big.substr(0, (size_t)free_bytes));
}

TEST_P(FatWrite, ProtectedDriveRefusesEverything) {
    host_put("X.TXT", "x", "::/X.TXT");
    mt(image, "mmd ::/D");
    std::string before = read_file(image.path);
    map_drive_a(image, true);
    backend_file *file;
    EXPECT_EQ(volume_backend.create(0, "\\Y.TXT", &file), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.create(0, "\\X.TXT", &file), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.open(0, "\\X.TXT", DOS_WRITE, &file), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.remove(0, "\\X.TXT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.rename(0, "\\X.TXT", "\\Z.TXT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.make_dir(0, "\\E"), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.remove_dir(0, "\\D"), DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.set_attr(0, "\\X.TXT", 0x01), DOS_ACCESS_DENIED);
    // The checks every service makes come first, as on folder drives.
    EXPECT_EQ(volume_backend.remove(0, "\\NONE.TXT"), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(engine_content("\\X.TXT"), "x");
    EXPECT_TRUE(read_file(image.path) == before);
}

// The engine keeps its last lookup of a path from one service to the next:
// every change of the volume, and a new current directory, is seen.
TEST_P(FatWrite, ALookupKeptBetweenServicesSeesEveryChange) {
    host_put("a.txt", "a", "::/A.TXT");
    mt(image, "mmd ::/SUB");
    host_put("b.txt", "sub a", "::/SUB/A.TXT");
    map_trusting();
    unsigned attrib = 0;
    ASSERT_EQ(volume_backend.get_attr(0, "A.TXT", &attrib), 0);
    EXPECT_EQ(attrib, 0x20u);
    machine_set_current_dir(0, "\\SUB");
    EXPECT_EQ(engine_content("A.TXT"), "sub a");
    machine_set_current_dir(0, "\\");
    ASSERT_EQ(volume_backend.get_attr(0, "A.TXT", &attrib), 0);
    ASSERT_EQ(volume_backend.set_attr(0, "A.TXT", 0x21), 0);
    ASSERT_EQ(volume_backend.get_attr(0, "A.TXT", &attrib), 0);
    EXPECT_EQ(attrib, 0x21u);
    ASSERT_EQ(volume_backend.set_attr(0, "A.TXT", 0x20), 0);
    ASSERT_EQ(volume_backend.rename(0, "A.TXT", "C.TXT"), 0);
    EXPECT_EQ(volume_backend.get_attr(0, "A.TXT", &attrib), DOS_FILE_NOT_FOUND);
    ASSERT_EQ(volume_backend.get_attr(0, "C.TXT", &attrib), 0);
    EXPECT_EQ(engine_content("C.TXT"), "a");
    ASSERT_EQ(volume_backend.remove(0, "C.TXT"), 0);
    EXPECT_EQ(volume_backend.get_attr(0, "C.TXT", &attrib), DOS_FILE_NOT_FOUND);
    expect_clean();
    EXPECT_EQ(mtools_listing(image, "::"), (std::vector<std::string>{"SUB"}));
    EXPECT_EQ(mtools_content(image, "::/SUB/A.TXT"), "sub a");
}

// A lookup starts in the directory the last one ended in when the path goes
// on from the same way with one more name, also across the deletes and
// attribute changes of a writing run: a table of services, each with the
// code and attributes a walk from the root gives, through every change
// that moves, removes or remakes a directory on the way, another current
// directory, another spelling of the way and the longest path.
TEST_P(FatWrite, ALookupFromTheKeptWaySeesEveryChangeOnIt) {
    mt(image, "mmd ::/SUB ::/SUB/DEEP ::/SUB/TWO");
    for (const char *name : {"A", "B", "C", "D", "E"})
        host_put(std::string(name) + ".txt", name, std::string("::/SUB/DEEP/") + name + ".TXT");
    host_put("t.txt", "two", "::/SUB/TWO/A.TXT");
    host_put("s.txt", "sub", "::/SUB/S.TXT");
    map_trusting();
    // One service a line: the service, its path (L131 stands for 131 L's,
    // L132 for 132), the name it gives or the directory ("-" for none), the
    // attributes given or expected (hex) and the code expected.
    const char *script = R"(
        get \SUB\DEEP\A.TXT - 20 0
        del \SUB\DEEP\A.TXT - 0 0
        del \SUB\DEEP\B.TXT - 0 0
        get \SUB\DEEP\A.TXT - 0 2
        set \SUB\DEEP\C.TXT - 21 0
        get \SUB\DEEP\C.TXT - 21 0
        get \SUB\DEEP\L131 - 0 2
        get \SUB\DEEP\L132 - 0 3
        get /sub/deep/d.txt - 20 0
        # A file deleted in a directory the way passes.
        del \SUB\S.TXT - 0 0
        get \SUB\DEEP\D.TXT - 20 0
        # The way's last directory renamed (named so that no way of the
        # rename's own is kept), then its name given to another.
        ren \SUB\DEEP\. \SUB\MOVED\. 0 0
        get \SUB\DEEP\D.TXT - 0 3
        get \SUB\MOVED\D.TXT - 20 0
        ren \SUB\TWO \SUB\DEEP 0 0
        get \SUB\DEEP\D.TXT - 0 2
        get \SUB\DEEP\A.TXT - 20 0
        # A directory of the way removed and made again, empty.
        del \SUB\DEEP\A.TXT - 0 0
        rmdir \SUB\DEEP\. - 0 0
        get \SUB\DEEP\A.TXT - 0 3
        mkdir \SUB\DEEP\. - 0 0
        get \SUB\DEEP\A.TXT - 0 2
        # A relative way, from one current directory and then another.
        cd - \SUB\MOVED 0 0
        get E.TXT - 20 0
        del E.TXT - 0 0
        get C.TXT - 21 0
        cd - \SUB 0 0
        get C.TXT - 0 2
        get MOVED\C.TXT - 21 0
        get MOVED\..\MOVED\D.TXT - 20 0
    )";
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string what, path, other;
        unsigned attrib = 0;
        int expected = 0;
        if (!(fields >> what) || what == "#") continue;
        ASSERT_TRUE(fields >> path >> other >> std::hex >> attrib >> expected) << line;
        SCOPED_TRACE(line);
        for (const char *run : {"L131", "L132"}) {
            size_t at = path.find(run);
            if (at != std::string::npos) path.replace(at, 4, std::string(atoi(run + 1), 'L'));
        }
        const char *p = path.c_str(), *o = other.c_str();
        unsigned got = 0;
        int code = what == "get"     ? volume_backend.get_attr(0, p, &got)
                   : what == "set"   ? volume_backend.set_attr(0, p, attrib)
                   : what == "del"   ? volume_backend.remove(0, p)
                   : what == "ren"   ? volume_backend.rename(0, p, o)
                   : what == "rmdir" ? volume_backend.remove_dir(0, p)
                   : what == "mkdir" ? volume_backend.make_dir(0, p)
                                     : (machine_set_current_dir(0, other), 0);
        EXPECT_EQ(code, expected);
        if (what == "get" && code == 0) {
            EXPECT_EQ(got, attrib);
        }
    }
    machine_set_current_dir(0, "\\");
    expect_clean();
    EXPECT_EQ(mtools_listing(image, "::/SUB"), (std::vector<std::string>{"MOVED", "DEEP"}));
    EXPECT_EQ(mtools_listing(image, "::/SUB/MOVED"), (std::vector<std::string>{"C.TXT", "D.TXT"}));
    EXPECT_EQ(mtools_listing(image, "::/SUB/DEEP"), (std::vector<std::string>{}));
}

INSTANTIATE_TEST_SUITE_P(Images, FatWrite, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<image_kind> &info) {
                             return std::string(info.param.name);
                         });

TEST(FatWriteRoot, AFullRootCannotGrow) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "r.img", 1440, "-r 32");
    map_drive_a(image);
    int code = 0;
    int made = 0;
    for (; made < 100; ++made) {
        char name[16];
        snprintf(name, sizeof name, "\\R%03d", made);
        code = engine_write_file(name, "r");
        if (code != 0) break;
    }
    EXPECT_EQ(made, 32);
    EXPECT_EQ(code, DOS_ACCESS_DENIED);
    EXPECT_EQ(volume_backend.make_dir(0, "\\DIR"), DOS_ACCESS_DENIED);
    std::string report;
    EXPECT_TRUE(fsck_clean(image, &report)) << report;
}

// A root with free slots, but no run of them that holds a long name: the
// new entry is made under its short name alone, as DOS makes it, rather
// than refused.
TEST(FatWriteRoot, ALongNameThatNoRunHoldsGoesUnderItsShortName) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "r.img", 1440, "-r 32");
    write_file(dir / "long", "named long");
    mt(image, "mmd ::/SUB");
    put_file(image, dir / "long", "::/SUB/A long name.txt");
    for (int i = 0; i < 31; ++i) {
        std::string name = "F" + std::to_string(i);
        write_file(dir / name, name);
        put_file(image, dir / name, "::/" + name);
    }
    for (int i = 0; i < 31; i += 2)
        mt(image, "mdel ::/F" + std::to_string(i));
    map_drive_a(image);
    EXPECT_EQ(names_of(engine_list("\\SUB\\*.*", 0x37)),
              std::vector<std::string>({".", "..", "ALONGN~1.TXT"}));
    EXPECT_EQ(engine_write_file("\\ALONGN~1.TXT", "short"), 0);
    std::string report;
    EXPECT_TRUE(fsck_clean(image, &report)) << report;
    EXPECT_EQ(mtools_content(image, "::/ALONGN~1.TXT"), "short");
    EXPECT_EQ(mt_out(image, "mdir -b ::/").find("A long name"), std::string::npos);
}

// An image cut short of its volume just past its files' data: the free
// clusters after the cut are never taken, so a new directory is refused as
// on a full disk and a write falls short, and neither writes a byte, not
// even the table's second copy, which differs from the first here (a
// refused service once wrote the first copy's bytes over it).
TEST(FatWriteTruncated, TheFreeClustersPastTheEndAreNeverTaken) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "t.img", 1440, "");
    write_file(dir / "K.TXT", test_bytes(1500, 3));
    put_file(image, dir / "K.TXT", "::/KEEP.TXT");
    fat_bpb bpb = bpb_of(image);
    std::string bytes = read_file(image.path);
    size_t copy2 = (size_t)(bpb.fat_start + bpb.sectors_per_fat) * 512;
    bytes[copy2 + 20] = (char)0x5A;                   // clusters 13 and 14 of the second copy only
    bytes.resize((size_t)(bpb.data_start + 3) * 512); // clusters 2 to 4: KEEP.TXT's
    write_file(image.path, bytes);
    map_drive_a(image);

    EXPECT_EQ(volume_backend.make_dir(0, "\\NEWDIR"), DOS_ACCESS_DENIED);
    EXPECT_TRUE(read_file(image.path) == bytes);
    EXPECT_EQ(engine_write_file("\\NEW.TXT", test_bytes(3000, 4)), 28);
    std::string after = read_file(image.path);
    ASSERT_EQ(after.size(), bytes.size());
    size_t root = (size_t)bpb.root_start * 512;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i >= root && i < root + 64) continue; // KEEP.TXT's entry and the new one
        ASSERT_EQ(after[i], bytes[i]) << "byte " << i;
    }
    EXPECT_EQ(engine_content("\\KEEP.TXT"), test_bytes(1500, 3));
    EXPECT_EQ(engine_content("\\NEW.TXT"), "");
}

// A file whose chain runs past the cut (clusters 3, then 5): a write over
// it is refused before any of it is written, not after its first run.
TEST(FatWriteTruncated, AWriteOverAChainPastTheEndWritesNothing) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "t.img", 1440, "");
    for (const char *name : {"A", "B", "C"}) {
        write_file(dir / name, test_bytes(512, 5));
        put_file(image, dir / name, std::string("::/") + name + ".TXT");
    }
    mt(image, "mdel ::/B.TXT");
    write_file(dir / "D", test_bytes(1024, 6));
    put_file(image, dir / "D", "::/D.TXT");
    fat_bpb bpb = bpb_of(image);
    std::string bytes = read_file(image.path);
    bytes.resize((size_t)(bpb.data_start + 3) * 512); // clusters 2 to 4
    write_file(image.path, bytes);
    map_drive_a(image);

    backend_file *file = nullptr;
    ASSERT_EQ(volume_backend.open(0, "\\D.TXT", DOS_WRITE, &file), 0);
    size_t done = 0;
    std::string data = test_bytes(1024, 7);
    EXPECT_EQ(volume_backend.write(file, data.data(), data.size(), &done), DOS_INVALID_DATA);
    EXPECT_EQ(done, 0u);
    volume_backend.close(file);
    EXPECT_TRUE(read_file(image.path) == bytes);
}

} // namespace

namespace {

// ---------------------------------------------------------------- cut writes

struct cut_case {
    const char *name;
    int (*operation)(size_t cluster_bytes);
    const char *target; // the file the operation writes (not checked whole)
};

// Runs `c` on the pristine image with its n-th host write and every later
// one failing, for n = 1, 2, ... until the operation gets through (no write
// left to cut). After each cut fsck.fat finds at worst lost clusters and
// every file but the operation's target is whole; `through` checks the
// image the run that got through left.
void cut_at_every_write(const fat_image &image, const std::string &pristine,
                        const std::map<std::string, std::string> &files, const cut_case &c,
                        size_t cluster, const std::function<void()> &through) {
    for (unsigned long n = 1;; ++n) {
        write_file(image.path, pristine);
        map_drive_a(image);
        sectors_fail_writes_from(n);
        int code = c.operation(cluster);
        sectors_fail_writes_from(0);
        std::string report;
        if (!fsck_clean(image, &report)) {
            std::vector<std::string> worse = worse_than_lost(report);
            EXPECT_TRUE(worse.empty()) << c.name << " cut at write " << n << ":\n" << report;
        }
        std::map<std::string, std::string> tree = mtools_tree(image);
        for (const auto &f : files) {
            if (f.first == c.target) continue;
            EXPECT_EQ(tree[f.first], f.second)
                << c.name << " cut at write " << n << ": " << f.first;
        }
        if (code == 0) {
            through();
            return;
        }
        ASSERT_LT(n, 200u) << c.name;
    }
}

int cut_new_file(size_t cluster) {
    return engine_write_file("\\SUB\\NEW.BIN", test_bytes(5 * cluster + 9, 21));
}
int cut_rewrite(size_t cluster) {
    return engine_write_file("\\OLD.BIN", test_bytes(4 * cluster, 22));
}
int cut_append(size_t cluster) {
    backend_file *file;
    int code = volume_backend.open(0, "\\OLD.BIN", DOS_WRITE, &file);
    if (code != 0) return code;
    std::string data = test_bytes(6 * cluster, 23);
    size_t done;
    code = volume_backend.write(file, data.data(), data.size(), &done);
    volume_backend.close(file);
    return code;
}
int cut_delete(size_t) {
    return volume_backend.remove(0, "\\ALONGN~1.TXT");
}
int cut_grow_dir(size_t) {
    return volume_backend.make_dir(0, "\\SUB\\NEWDIR");
}
int cut_move(size_t) {
    return volume_backend.rename(0, "\\ALONGN~1.TXT", "\\SUB\\ALONGN~1.TXT");
}

class FatCut : public ::testing::TestWithParam<image_kind> {};

TEST_P(FatCut, AnyCutLeavesAtWorstLostClusters) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "c.img", GetParam().kib, GetParam().options);
    fat_bpb bpb = bpb_of(image);
    size_t cluster = bpb.cluster_bytes;
    std::map<std::string, std::string> files = {
        {"OLD.BIN", test_bytes(3 * cluster + 1, 11)},
        {"A long name.txt", test_bytes(2 * cluster, 12)},
        {"KEEP.TXT", test_bytes(cluster + 5, 13)},
    };
    for (const auto &f : files) {
        write_file(dir / f.first, f.second);
        put_file(image, dir / f.first, "::/" + f.first);
    }
    mt(image, "mmd ::/SUB");
    // A subdirectory whose cluster is full, so a new entry grows it.
    for (size_t i = 0; i + 2 < cluster / 32; ++i) {
        std::string name = "S" + std::to_string(i) + ".TXT";
        write_file(dir / name, name);
        put_file(image, dir / name, "::/SUB/" + name);
        files["SUB/" + name] = name;
    }
    std::string pristine = read_file(image.path);

    const cut_case cases[] = {
        {"new file", cut_new_file, ""},        {"rewrite", cut_rewrite, "OLD.BIN"},
        {"append", cut_append, "OLD.BIN"},     {"delete", cut_delete, "A long name.txt"},
        {"directory grows", cut_grow_dir, ""}, {"move", cut_move, "A long name.txt"},
    };
    for (const cut_case &c : cases)
        cut_at_every_write(image, pristine, files, c, cluster, [] {});
}

// A new entry's long-name slots and its short entry go out in one host
// write. SUB holds two clusters that do not follow on disk, with a run of
// free slots across the boundary between them (the last two of the first
// cluster, the first of the second) that a name of two long-name slots
// would fit: the entry goes where one write puts it, so every cut leaves at
// worst lost clusters, never part of a long name. A name wider than a
// cluster of 512 bytes is cut likewise.
const std::string wide_name = std::string(200, 'w') + ".txt";

int straddle_create(size_t) {
    program_list("\\*.*", 0x37); // the run returns ALONGN~1.TXT with its long name
    backend_file *file;
    int code = volume_backend.create(0, "\\SUB\\ALONGN~1.TXT", &file);
    if (code == 0) volume_backend.close(file);
    return code;
}
int straddle_move(size_t) {
    return volume_backend.rename(0, "\\ALONGN~1.TXT", "\\SUB\\ALONGN~1.TXT");
}
int straddle_make_dir(size_t) {
    program_list("\\*.*", 0x37);
    return volume_backend.make_dir(0, "\\SUB\\ALONGN~1.TXT");
}
int straddle_wide(size_t) {
    program_list("\\*.*", 0x37);
    backend_file *file;
    int code = volume_backend.create(0, "\\SUB\\WWWWWW~1.TXT", &file);
    if (code == 0) volume_backend.close(file);
    return code;
}

TEST_P(FatCut, ALongNameIsNeverCutInTwo) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "s.img", GetParam().kib, GetParam().options);
    size_t cluster = bpb_of(image).cluster_bytes, per_cluster = cluster / 32;
    std::map<std::string, std::string> files = {
        {"A long name.txt", test_bytes(cluster + 3, 31)},
        {wide_name, test_bytes(17, 32)},
    };
    for (const auto &f : files) {
        write_file(dir / "in", f.second);
        put_file(image, dir / "in", "::/" + f.first);
    }
    mt(image, "mmd ::/SUB");
    // "." and "..", then files of one cluster each, so the directory's
    // second cluster lies past the first one's files.
    size_t count = per_cluster - 2 + 3;
    for (size_t i = 0; i < count; ++i) {
        std::string name = "S" + std::to_string(i) + ".TXT";
        write_file(dir / name, name);
        put_file(image, dir / name, "::/SUB/" + name);
    }
    for (size_t i = per_cluster - 4; i < per_cluster - 1; ++i)
        mt(image, "mdel ::/SUB/S" + std::to_string(i) + ".TXT");
    for (size_t i = 0; i < count; ++i)
        if (i + 4 < per_cluster || i + 1 >= per_cluster)
            files["SUB/S" + std::to_string(i) + ".TXT"] = "S" + std::to_string(i) + ".TXT";
    std::string chain = mt_out(image, "mshowfat ::/SUB");
    ASSERT_EQ(std::count(chain.begin(), chain.end(), '<'), 2) << chain; // two runs
    std::string pristine = read_file(image.path);

    const cut_case cases[] = {
        {"create", straddle_create, ""},
        {"move", straddle_move, "A long name.txt"},
        {"make directory", straddle_make_dir, ""},
        {"create under a name wider than a cluster", straddle_wide, ""},
    };
    for (const cut_case &c : cases) {
        // Through (the last write, of FAT32's free count, may have been
        // cut): the long name went with the entry; the wide one may have
        // gone under its short name alone.
        cut_at_every_write(image, pristine, files, c, cluster, [&] {
            std::string listing = mt_out(image, "mdir -a ::/SUB");
            if (c.operation != straddle_wide) {
                EXPECT_NE(listing.find("A long name.txt"), std::string::npos) << c.name << ":\n"
                                                                              << listing;
            }
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Images, FatCut, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<image_kind> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
