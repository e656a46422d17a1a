// hostile_test.cpp - images made to mislead the programs, built byte by
// byte in the test from a tree that mtools made: short names that DOS
// forbids (a backslash, a line feed) which would steer a pipe of two
// programs to another file, a directory entry that names a file's data as
// a directory, two entries whose chains share clusters, an entry that names
// a free cluster; and the error lines of a volume that is no FAT volume and
// of a host disk that fills under the image. Each run on FAT12, FAT16,
// FAT32 and a partition, checked with mtools and fsck.fat -n.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fat_fixture.h"
#include "fatcodec/fatcodec.h"
#include "machine/backend.h"
#include "support/drives_fixture.h"

namespace {

// The image of a test drive, read whole, edited in memory and saved: the
// volume found at its offset, entries found by their 11-byte names (each
// unique on the image), table entries set in every copy.
struct raw_volume {
    std::string path;
    uint64_t offset = 0;
    std::string bytes;
    fat_bpb bpb;

    explicit raw_volume(const test_drive &drive) : path(drive.host) {
        std::string image = drive.mtools_image();
        size_t at = image.rfind("@@");
        if (at != std::string::npos) offset = strtoull(image.c_str() + at + 2, nullptr, 10);
        bytes = read_file(path);
        EXPECT_EQ(fat_parse_boot(raw(offset), &bpb), FAT_OK);
    }
    unsigned char *raw(uint64_t at) { return reinterpret_cast<unsigned char *>(&bytes[at]); }
    void save() const { write_file(path, bytes); }

    // The byte offset of the one entry named `name11`.
    size_t entry(const std::string &name11) const {
        size_t found = std::string::npos, at = offset;
        while ((at = bytes.find(name11, at)) != std::string::npos) {
            if ((at - offset) % DIRENT_BYTES == 0) {
                EXPECT_EQ(found, std::string::npos) << name11 << " twice";
                found = at;
            }
            ++at;
        }
        EXPECT_NE(found, std::string::npos) << name11;
        return found;
    }
    uint32_t cluster_of(const std::string &name11) {
        return fat_dirent_cluster(raw(entry(name11)), bpb.fat_bits);
    }
    void set_cluster(const std::string &name11, uint32_t cluster) {
        fat_dirent_set_cluster(raw(entry(name11)), bpb.fat_bits, cluster);
    }
    void rename(const std::string &name11, const std::string &stored) {
        memcpy(raw(entry(name11)), stored.data(), 11);
    }
    uint64_t cluster_offset(uint32_t cluster) const {
        return offset + fat_cluster_sector(bpb, cluster) * bpb.bytes_per_sector;
    }
    uint32_t next(uint32_t cluster) {
        return fat_entry_get(raw(offset + (uint64_t)bpb.fat_start * bpb.bytes_per_sector),
                             bpb.fat_bits, cluster);
    }
    void set_next(uint32_t cluster, uint32_t value) {
        for (unsigned copy = 0; copy < bpb.fat_count; ++copy)
            fat_entry_put(raw(offset + ((uint64_t)bpb.fat_start + copy * bpb.sectors_per_fat) *
                                           bpb.bytes_per_sector),
                          bpb.fat_bits, cluster, value);
    }
    uint32_t lowest_free() {
        for (uint32_t c = 2; c <= bpb.last_cluster; ++c)
            if (next(c) == 0) return c;
        return 0;
    }
    // A 32-byte entry as the engine would write it.
    static std::string slot(const std::string &name11, unsigned attrib, uint32_t cluster,
                            unsigned bits) {
        std::string bytes(DIRENT_BYTES, '\0');
        fat_dirent entry;
        memset(&entry, 0, sizeof entry);
        memcpy(entry.name, name11.data(), 11);
        entry.attrib = (uint8_t)attrib;
        entry.first_cluster = cluster;
        fat_dirent_put(reinterpret_cast<unsigned char *>(&bytes[0]), bits, entry);
        return bytes;
    }
};

// fsck.fat's report without its summary line (file and cluster counts),
// to compare what it finds before and after a run; without FAT32's free
// count too when `free_count` is false (a write corrects a count that an
// edit of the test made wrong).
std::string findings(const test_drive &drive, bool free_count = true) {
    std::string report = drive.check(), kept;
    size_t at = 0;
    bool skip_next = false;
    while (at < report.size()) {
        size_t end = report.find('\n', at);
        end = end == std::string::npos ? report.size() : end + 1;
        std::string line = report.substr(at, end - at);
        bool count = line.find("Free cluster summary") == 0;
        if (line.find(" files, ") == std::string::npos && line.find("fsck.fat ") != 0 &&
            (free_count || (!count && !skip_next)))
            kept += line;
        skip_next = count;
        at = end;
    }
    return kept;
}

// The last line a program wrote on standard error (a warning about the
// drive may come before it), without its line feed.
std::string last_line(const std::string &err) {
    std::string text = err;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t cut = text.rfind('\n');
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

class Hostile : public DriveTest {
  protected:
    run_result run_with(const std::string &program, const std::vector<std::string> &args,
                        const std::string &input) const {
        run_spec s = spec(program, args);
        s.input = run_spec::INPUT_PIPE;
        s.input_text = input;
        run_result r = run_program(s);
        EXPECT_FALSE(r.timed_out) << program;
        return r;
    }
};

// ---------------------------------------------------------------- names

const char *const warning_trap =
    "orvandel: warning: drive A: \\TRAP: entry with a name DOS forbids passed over\n";

// "..\KEEP TXT" in A:\TRAP would be listed as A:\TRAP\..\KEEP.TXT, which
// ZERK reads as A:\KEEP.TXT: the entry is never listed, and the pipe
// deletes only what the search really found.
TEST_P(Hostile, ABackslashInANameNeverReachesAPipe) {
    ASSERT_NO_FATAL_FAILURE(drive.build({
        file("KEEP.TXT", "keep me\n"),
        file("TRAP/EVIL.TXT", "first draft\n"),
        file("TRAP/REAL.TXT", "second draft\n"),
    }));
    raw_volume v(drive);
    v.rename("EVIL    TXT", std::string("..\\KEEP TXT", 11));
    v.save();
    std::string before = findings(drive);

    run_result listed = run("quarl", {"A:\\TRAP\\*.TXT", "~draft", "/lM"});
    EXPECT_EQ(listed.out, "A:\\TRAP\\REAL.TXT\n");
    EXPECT_EQ(listed.err, warning_trap);
    EXPECT_EQ(listed.status, 0); // a warning is no error line
    run_result deleted = run_with("zerk", {"/l"}, listed.out);
    EXPECT_EQ(deleted.out, "A:\\TRAP\\REAL.TXT\n");
    EXPECT_EQ(deleted.err, "");
    EXPECT_EQ(drive.content("KEEP.TXT"), "keep me\n");
    EXPECT_FALSE(drive.exists("TRAP/REAL.TXT"));
    EXPECT_EQ(findings(drive), before); // the crafted entry, and nothing new
}

// "X", a line feed and "B" before ".DAT" would be two lines, the second
// A:\B.DAT from the current directory.
TEST_P(Hostile, ALineFeedInANameNeverReachesAPipe) {
    ASSERT_NO_FATAL_FAILURE(drive.build({
        file("B.DAT", "b"),
        file("DIR/EVIL.DAT", "e"),
        file("DIR/OTHER.DAT", "o"),
    }));
    raw_volume v(drive);
    v.rename("EVIL    DAT", std::string("X\nB     DAT", 11));
    v.save();

    run_result listed = run("mesk", {"A:\\DIR\\*.*", "/p"});
    EXPECT_EQ(listed.out.find("B.DAT"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\xFF"
                              "A:\\DIR\\OTHER.DAT\n"),
              std::string::npos)
        << listed.out;
    EXPECT_EQ(listed.err,
              "orvandel: warning: drive A: \\DIR: entry with a name DOS forbids passed over\n");
    // ZERK takes each line as a name as it stands: the prefixed ones and
    // the attribute lines name nothing, and no line names B.DAT.
    run_result deleted = run_with("zerk", {"/l"}, listed.out);
    EXPECT_EQ(deleted.out, "");
    EXPECT_EQ(deleted.err.find("B.DAT"), std::string::npos) << deleted.err;
    EXPECT_EQ(drive.content("B.DAT"), "b");
    EXPECT_EQ(drive.content("DIR/OTHER.DAT"), "o");
}

// Which stored names a search passes over: what DOS forbids in a name
// (control characters, DEL, " * + , . / : ; < = > ? [ \ ] |, an empty
// base), and what it keeps (a blank inside a part, as DOS pads and
// fsck.fat accepts, a first byte 05h for E5h, bytes of 80h and above,
// lower case another system stored, the punctuation DOS allows). One
// warning names the directory, however often it is searched.
TEST_P(Hostile, ATableOfStoredNames) {
    struct name_case {
        std::string stored; // 11 bytes
        const char *listed; // the name a search returns; nullptr: passed over
    };
    auto n = [](const char *stored) { return std::string(stored, 11); };
    std::vector<name_case> cases = {
        {n("PLAIN   TXT"), "PLAIN.TXT"},
        {n("A B     TXT"), "A B.TXT"},
        {n("AB      T X"), "AB.T X"},
        {n("\x05"
           "AB     TXT"),
         "\xE5"
         "AB.TXT"},
        {n("\x82"
           "CAFE   TXT"),
         "\x82"
         "CAFE.TXT"},
        {n("\xFF"
           "FF     TXT"),
         "\xFF"
         "FF.TXT"},
        {n("lower   txt"), "lower.txt"},
        {n("!#$%&'()-@ "), "!#$%&'().-@"},
        {n("^_`{}~  TXT"), "^_`{}~.TXT"},
        {n(" AB     TXT"), nullptr}, // an empty base
        {n("A\x7F"
           "B     TXT"),
         nullptr},
        {n("AB      TX\x01"), nullptr},
        {n("A\x05"
           "B     TXT"),
         nullptr}, // 05h stands for E5h only as the first byte
        {n("\x1F"
           "AB     TXT"),
         nullptr},
        {n("AB\0     TXT"), nullptr},
        {n("AB\t     TXT"), nullptr},
    };
    for (char c : std::string("\"*+,./:;<=>?[\\]|"))
        cases.push_back({std::string("A") + c + "B     TXT", nullptr});
    tree entries;
    for (size_t i = 0; i < cases.size(); ++i)
        entries.push_back(file("T/F" + std::to_string(100 + i) + ".TXT", "x"));
    ASSERT_NO_FATAL_FAILURE(drive.build_in_order(entries));
    raw_volume v(drive);
    for (size_t i = 0; i < cases.size(); ++i)
        v.rename("F" + std::to_string(100 + i) + "    TXT", cases[i].stored);
    v.save();

    std::string expected;
    for (const name_case &c : cases)
        if (c.listed) expected += std::string("A:\\T\\") + c.listed + "\n";
    run_result r = run("nuvra", {"A:\\T\\"});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err,
              "orvandel: warning: drive A: \\T: entry with a name DOS forbids passed over\n");
    // Searched twice in one run (a listing of every file, then each by
    // name): still one warning.
    r = run("mesk", {"A:\\T\\?AB.TXT", "A:\\T\\?AB.*", "/l"});
    EXPECT_EQ(r.out, "A:\\T\\\xE5"
                     "AB.TXT = 20\nA:\\T\\\xE5"
                     "AB.TXT = 20\n");
    EXPECT_EQ(r.err,
              "orvandel: warning: drive A: \\T: entry with a name DOS forbids passed over\n");
}

// ---------------------------------------------------------------- a fake directory

// SUB\FAKE is an entry of the directory bit whose first cluster is
// A.DAT's data: a directory entry written into it would be written into
// A.DAT. Its data looks like entries (VICTIM.TXT), and in the second round
// even begins with the "." and ".." a directory of that cluster would
// hold, so only the clusters it shares with A.DAT give it away.
TEST_P(Hostile, NothingIsWrittenThroughAFakeDirectory) {
    for (bool with_dots : {false, true}) {
        SCOPED_TRACE(with_dots ? "with . and .." : "plain data");
        test_drive fresh(GetParam());
        ASSERT_NO_FATAL_FAILURE(fresh.build({
            file("KEEP.TXT", "keep"),
            file("SUB/A.DAT", test_bytes(3 * cluster_bytes, 5)),
            dir("SUB/FAKE/"),
        }));
        raw_volume v(fresh);
        uint32_t data = v.cluster_of("A       DAT");
        uint32_t sub = v.cluster_of("SUB        ");
        std::string fake_data = raw_volume::slot("VICTIM  TXT", 0x20, 0, v.bpb.fat_bits);
        if (with_dots)
            fake_data = raw_volume::slot(".          ", 0x10, data, v.bpb.fat_bits) +
                        raw_volume::slot("..         ", 0x10, sub, v.bpb.fat_bits) + fake_data;
        v.bytes.replace(v.cluster_offset(data), fake_data.size(), fake_data);
        v.set_cluster("FAKE       ", data);
        v.save();
        std::string a_dat = fresh.content("SUB/A.DAT");
        std::string image = fresh.snapshot(), before = findings(fresh);
        write_file(work / "KEEP.TXT", "from D:");

        run_spec s = tool_spec("tova", {"D:\\KEEP.TXT", "A:\\SUB\\FAKE\\"},
                               {{'A', fresh.host}, {'D', work.path}}, "A:\\");
        run_result r = run_program(s);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "TOVA: A:\\SUB\\FAKE\\KEEP.TXT - Invalid argument\n");
        const std::vector<std::vector<std::string>> others = {
            {"mesk", "A:\\SUB\\FAKE\\VICTIM.TXT", "/+01"},
            {"mesk", "A:\\SUB\\FAKE\\*.*", "/=02"},
            {"zerk", "A:\\SUB\\FAKE\\VICTIM.TXT"},
        };
        for (const std::vector<std::string> &args : others) {
            s = tool_spec(args[0], std::vector<std::string>(args.begin() + 1, args.end()),
                          {{'A', fresh.host}, {'D', work.path}}, "A:\\");
            r = run_program(s);
            EXPECT_EQ(r.status, 1) << args[0] << " " << args[1] << ": " << r.out << r.err;
        }
        EXPECT_EQ(fresh.content("SUB/A.DAT"), a_dat);
        EXPECT_TRUE(fresh.snapshot() == image) << "the image changed";
        EXPECT_EQ(findings(fresh), before);
        // WUNT makes SUB\OTHER (SUB is a real directory) but moves nothing
        // out of FAKE.
        s = tool_spec("wunt", {"A:\\SUB\\FAKE", "A:\\SUB\\OTHER"},
                      {{'A', fresh.host}, {'D', work.path}}, "A:\\");
        r = run_program(s);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(fresh.content("SUB/A.DAT"), a_dat);
    }
}

// ---------------------------------------------------------------- shared and claimed clusters

// B.DAT's chain is the tail of A.DAT's (a cross-link another system left):
// freeing or rewriting either would change the other, so every such write
// is refused and the image stays as it is. A change of B.DAT's entry alone
// (its attribute) touches no shared cluster and is made.
TEST_P(Hostile, ClustersTwoEntriesShareAreNeverFreedOrRewritten) {
    ASSERT_NO_FATAL_FAILURE(drive.build({
        file("A.DAT", test_bytes(3 * cluster_bytes, 1)),
        file("B.DAT", test_bytes(2 * cluster_bytes, 2)),
        file("KEEP.TXT", "keep"),
    }));
    raw_volume v(drive);
    uint32_t a = v.cluster_of("A       DAT");
    v.set_cluster("B       DAT", v.next(a));
    v.save();
    std::string image = drive.snapshot(), before = findings(drive);
    ASSERT_NE(before, "");
    write_file(work / "NEW.DAT", "new");
    const std::vector<std::vector<std::string>> refused = {
        {"zerk", "A:\\B.DAT"},
        {"zerk", "A:\\A.DAT"},
        {"zerk", "A:\\*.DAT"},
        {"tova", "D:\\NEW.DAT", "A:\\B.DAT"},
        {"tova", "D:\\NEW.DAT", "A:\\A.DAT", "/o"},
    };
    for (const std::vector<std::string> &args : refused) {
        run_result r = run(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
        EXPECT_NE(r.err.find(" - Invalid argument\n"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(drive.snapshot() == image) << "the image changed";
    EXPECT_EQ(findings(drive), before);

    run_result r = run("mesk", {"A:\\B.DAT", "/+01"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(drive.attributes("B.DAT"), 0x21);
    EXPECT_EQ(findings(drive), before);
}

// The engine's own services on the cross-link: opening B.DAT for writing
// is refused before anything is written (its archive bit stays off), while
// reading it works; a directory whose ".." names the FAT32 root by its
// cluster (as some systems write it) is a real directory all the same.
TEST_P(Hostile, TheEngineRefusesToOpenASharedChainForWriting) {
    ASSERT_NO_FATAL_FAILURE(drive.build({
        file("A.DAT", test_bytes(3 * cluster_bytes, 1)),
        file("B.DAT", test_bytes(2 * cluster_bytes, 2)).attr(0x00),
        file("SUB/IN.TXT", "in"),
    }));
    raw_volume v(drive);
    v.set_cluster("B       DAT", v.next(v.cluster_of("A       DAT")));
    if (v.bpb.fat_bits == 32) {
        uint32_t sub = v.cluster_of("SUB        ");
        uint64_t dots = v.cluster_offset(sub);
        ASSERT_EQ(v.bytes.compare(dots + DIRENT_BYTES, 11, "..         "), 0);
        fat_dirent_set_cluster(v.raw(dots + DIRENT_BYTES), 32, v.bpb.root_cluster);
    }
    v.save();
    std::string image = drive.snapshot();
    fat_image fat;
    fat.path = v.path;
    fat.offset = v.offset;
    map_drive_a(fat);
    backend_file *file = nullptr;
    EXPECT_EQ(volume_backend.open(0, "\\B.DAT", DOS_WRITE, &file), DOS_INVALID_DATA);
    EXPECT_EQ(volume_backend.create(0, "\\A.DAT", &file), DOS_INVALID_DATA);
    EXPECT_TRUE(drive.snapshot() == image) << "the image changed";
    EXPECT_EQ(engine_content("\\B.DAT"), test_bytes(3 * cluster_bytes, 1).substr(cluster_bytes));
    EXPECT_EQ(engine_write_file("\\SUB\\NEW.TXT", "new"), 0);
    EXPECT_EQ(engine_content("\\SUB\\NEW.TXT"), "new");
}

// An entry whose chain begins at a free cluster (a table cut short by
// another system): a new file never takes that cluster, so the two never
// share it.
TEST_P(Hostile, AFreeClusterAnEntryNamesIsNotTaken) {
    ASSERT_NO_FATAL_FAILURE(drive.build({file("A.DAT", "a"), file("C.DAT", "c")}));
    raw_volume v(drive);
    uint32_t c = v.cluster_of("C       DAT");
    v.set_next(c, 0);
    v.save();
    v = raw_volume(drive);
    ASSERT_EQ(v.lowest_free(), c);
    std::string before = findings(drive, false);
    write_file(work / "NEW.DAT", test_bytes(2 * cluster_bytes, 3));
    run_result r = run("tova", {"D:\\NEW.DAT", "A:\\"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(drive.content("NEW.DAT"), test_bytes(2 * cluster_bytes, 3));
    raw_volume after(drive);
    uint32_t first = after.cluster_of("NEW     DAT");
    EXPECT_NE(first, c);
    EXPECT_NE(after.next(first), c);
    EXPECT_EQ(after.next(c), 0u);
    EXPECT_EQ(findings(drive, false), before);
}

// ---------------------------------------------------------------- error lines

// A volume that is no FAT volume: the error line gives a reason.
TEST_P(Hostile, AnImageWithNoVolumeGivesAReason) {
    ASSERT_NO_FATAL_FAILURE(drive.build({file("F1.BIN", "f1")}));
    raw_volume v(drive);
    memset(v.raw(v.offset), 0, 512);
    v.save();
    run_result r = run("tova", {"A:\\F1.BIN", "D:\\"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(last_line(r.err), "TOVA: A:\\F1.BIN - No such file or directory");
    r = run("zerk", {"A:\\F1.BIN"});
    EXPECT_EQ(last_line(r.err), "ZERK: A:\\F1.BIN - No such file or directory");
}

// The host's disk fills under the image (here a file-size limit ends it
// inside the data area): the copy stops with the reason, and what the
// image holds stays consistent.
TEST_P(Hostile, AHostDiskThatFillsGivesAReason) {
    ASSERT_NO_FATAL_FAILURE(drive.build({file("KEEP.TXT", "keep")}));
    raw_volume v(drive);
    write_file(work / "BIG.BIN", test_bytes(40 * cluster_bytes, 9));
    run_spec s = spec("tova", {"D:\\BIG.BIN", "A:\\"});
    // Room for the tables, the root and a few clusters past KEEP.TXT's.
    s.file_size_limit = (long long)v.cluster_offset(v.cluster_of("KEEP    TXT") + 4);
    run_result r = run_program(s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "TOVA:  - No space left on device\n");
    EXPECT_EQ(drive.check(), "");
    EXPECT_EQ(drive.content("KEEP.TXT"), "keep");
}

INSTANTIATE_TEST_SUITE_P(Images, Hostile, ::testing::ValuesIn(image_drive_kinds()),
                         drive_kind_test_name);

} // namespace
