// drives_write_test.cpp - the programs that write (ZERK, TOVA onto the
// drive, MESK setting, WUNT) on every kind of drive with the same files: the
// same output on a folder and on FAT12, FAT16, FAT32 and partitioned
// images, and afterwards fsck.fat -n clean and mtools showing the expected
// files, contents and attribute bits. Then the cases a FAT volume makes
// hard: recovery after a delete, long names, a directory growing into its
// second cluster, a full disk, a protected drive, two programs sharing one
// image through a pipe.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/drives_fixture.h"
#include "support/seeded.h"

namespace {

using names_t = std::vector<std::string>;

class WriteOnDrives : public DriveTest {};

TEST_P(WriteOnDrives, ZerkDeletesPlainFilesAndTheirLongNames) {
    ASSERT_NO_FATAL_FAILURE(drive.build({
        file("A.BAK", "a"),
        file("ALONGN~1.BAK", test_bytes(3 * cluster_bytes, 3)).from_long_name("A long name.bak"),
        file("B.BAK", test_bytes(cluster_bytes + 1, 4)),
        dir("D.BAK"),
        file("D.BAK/IN.BAK", "inside"),
        file("H.BAK", "h").attr(0x22),
        file("K.TXT", "kept"),
        file("R.BAK", "r").attr(0x21),
        file("S.BAK", "s").attr(0x24),
    }));
    run_result r = run("zerk", {"A:\\*.BAK", "/l"});
    EXPECT_EQ(r.status, 1); // the error line of the read-only file
    EXPECT_EQ(r.out, "A:\\A.BAK\nA:\\ALONGN~1.BAK\nA:\\B.BAK\nA:\\R.BAK\n");
    EXPECT_EQ(r.err, "ZERK:  - Permission denied\n");
    expect_consistent("zerk *.BAK");
    EXPECT_EQ(drive.names(), names_t({"D.BAK", "H.BAK", "K.TXT", "R.BAK", "S.BAK"}));
    EXPECT_EQ(drive.names("D.BAK"), names_t({"IN.BAK"}));
    EXPECT_EQ(drive.content("K.TXT"), "kept");
    EXPECT_EQ(drive.attributes("R.BAK"), 0x21);
    EXPECT_EQ(drive.attributes("H.BAK"), 0x22);
    // No long-name entry is left behind the deleted one.
    EXPECT_EQ(drive.long_names(), names_t());

    r = run("zerk", {"A:\\D.BAK\\IN.BAK", "A:\\K.TXT", "A:\\NOSUCH.*", "/l"});
    EXPECT_EQ(r.out, "A:\\K.TXT\nA:\\D.BAK\\IN.BAK\n");
    EXPECT_EQ(r.err, "ZERK: A:\\NOSUCH.* - No such file or directory\n");
    expect_consistent("zerk of two more");
    EXPECT_EQ(drive.names(), names_t({"D.BAK", "H.BAK", "R.BAK", "S.BAK"}));
    EXPECT_EQ(drive.names("D.BAK"), names_t());
}

TEST_P(WriteOnDrives, TovaFromAFolderOntoTheDrive) {
    ASSERT_NO_FATAL_FAILURE(drive.build({
        file("H.TXT", "old and hidden").attr(0x02),
        file("N.TXT", "old and longer than the new one").attr(0x00),
        file("R.TXT", "kept").attr(0x21),
        dir("SUB"),
    }));
    const std::string big = test_bytes(100 * 1024 + 7, 5);
    write_file(work / "BIG.BIN", big);
    write_file(work / "EMPTY.TXT", "");
    write_file(work / "H.TXT", "new h");
    write_file(work / "N.TXT", "new n");
    write_file(work / "ONE.BIN", test_bytes(cluster_bytes, 6));
    write_file(work / "ONEPLUS.BIN", test_bytes(cluster_bytes + 1, 7));
    write_file(work / "R.TXT", "refused");
    const names_t written = {"BIG.BIN", "EMPTY.TXT", "H.TXT", "N.TXT", "ONE.BIN", "ONEPLUS.BIN"};

    run_result r = run("tova", {"D:\\*.*", "A:\\", "/lT"});
    EXPECT_EQ(r.status, 1); // the error line of the read-only target
    std::string listed;
    for (const std::string &name : written)
        listed += "A:\\" + name + "\n";
    EXPECT_EQ(r.out, listed); // the refused copy is not listed
    EXPECT_EQ(r.err, "TOVA: A:\\R.TXT - Permission denied\n");
    expect_consistent("tova D:\\*.* A:\\");
    names_t all = written;
    all.push_back("R.TXT");
    all.push_back("SUB");
    EXPECT_EQ(drive.names(), all);
    for (const std::string &name : written)
        EXPECT_TRUE(drive.content(name) == read_file(work / name)) << name;
    EXPECT_EQ(drive.content("R.TXT"), "kept");
    EXPECT_EQ(drive.attributes("R.TXT"), 0x21);
    // New files are created with the archive bit; a target rewritten in
    // place keeps its entry and its attributes, and gets the archive bit as
    // every file written does.
    EXPECT_EQ(drive.attributes("BIG.BIN"), 0x20);
    EXPECT_EQ(drive.attributes("EMPTY.TXT"), 0x20);
    EXPECT_EQ(drive.attributes("H.TXT"), 0x22);
    EXPECT_EQ(drive.attributes("N.TXT"), 0x20);

    // With /o the target is deleted and made anew; name patterns, a
    // subdirectory.
    r = run("tova", {"D:\\H.TXT", "A:\\", "/o"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(drive.attributes("H.TXT"), 0x20);
    EXPECT_EQ(drive.content("H.TXT"), "new h");
    r = run("tova", {"D:\\ONE*.BIN", "A:\\SUB\\*.OLD", "/lF", "/lT"});
    EXPECT_EQ(r.out, "D:\\ONE.BIN to A:\\SUB\\ONE.OLD\nD:\\ONEPLUS.BIN to A:\\SUB\\ONEPLUS.OLD\n");
    EXPECT_EQ(r.err, "");
    expect_consistent("tova /o and into SUB");
    EXPECT_EQ(drive.names("SUB"), names_t({"ONE.OLD", "ONEPLUS.OLD"}));
    EXPECT_TRUE(drive.content("SUB/ONEPLUS.OLD") == read_file(work / "ONEPLUS.BIN"));
}

// The files TOVA copies between two drives of one kind, and within one.
tree copy_tree() {
    std::string fragmented;
    for (int i = 1; i <= 200; ++i)
        fragmented += "line " + std::to_string(i) + " of the fragmented file\n";
    return {
        file("A.TXT", "alpha\n").at(1990, 3, 15, 14, 5, 6),
        file("ALONGN~1.TXT", "long\n").from_long_name("A long name.txt"),
        file("B.TXT", ""),
        file("C1.BIN", test_bytes(cluster_bytes, 8)),
        file("C2.BIN", test_bytes(cluster_bytes + 1, 9)),
        dir("COPY"),
        file("FRAG0.TXT", fragmented).fragment(),
        file("FRAG2.TXT", "after the hole\n"),
        file("H.TXT", "hidden").attr(0x22),
    };
}

TEST_P(WriteOnDrives, TovaFromTheDriveOntoAnotherOfItsKind) {
    ASSERT_NO_FATAL_FAILURE(drive.build(copy_tree()));
    test_drive other(GetParam());
    run_spec s = spec("tova", {"A:\\*.*", "B:\\", "/lF", "/lT"});
    s.drives['B'] = other.host;
    run_result r = run_program(s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const names_t copied = {"A.TXT",  "ALONGN~1.TXT", "B.TXT",    "C1.BIN",
                            "C2.BIN", "FRAG0.TXT",    "FRAG2.TXT"};
    std::string listed;
    for (const std::string &name : copied)
        listed += "A:\\" + name + " to B:\\" + name + "\n";
    EXPECT_EQ(r.out, listed);
    EXPECT_EQ(other.check(), "");
    EXPECT_EQ(other.names(), copied);
    for (const node &n : copy_tree())
        if (!n.is_dir() && n.attrib < 0) {
            EXPECT_TRUE(other.content(n.path) == n.content) << n.path;
            EXPECT_EQ(other.attributes(n.path), 0x20) << n.path;
        }
    EXPECT_EQ(drive.check(), "");
}

TEST_P(WriteOnDrives, TovaWithinTheDrive) {
    const tree files = copy_tree();
    ASSERT_NO_FATAL_FAILURE(drive.build(files));
    run_result r = run("tova", {"A:\\*.TXT", "A:\\COPY\\*.BAK", "/lT"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, lines({"A:\\COPY\\A.BAK", "A:\\COPY\\ALONGN~1.BAK", "A:\\COPY\\B.BAK",
                            "A:\\COPY\\FRAG0.BAK", "A:\\COPY\\FRAG2.BAK"}));
    expect_consistent("tova *.TXT COPY\\*.BAK");
    EXPECT_EQ(drive.names("COPY"),
              names_t({"A.BAK", "ALONGN~1.BAK", "B.BAK", "FRAG0.BAK", "FRAG2.BAK"}));
    for (const node &n : files)
        if (n.path.size() > 4 && n.path.compare(n.path.size() - 4, 4, ".TXT") == 0 &&
            n.attrib < 0) {
            std::string copy = "COPY/" + n.path.substr(0, n.path.size() - 4) + ".BAK";
            EXPECT_TRUE(drive.content(copy) == n.content) << copy;
        }
    // The source is the target: refused, the file kept.
    r = run("tova", {"A:\\FRAG0.TXT", "A:\\", "/o"});
    EXPECT_EQ(r.err, "TOVA: A:\\FRAG0.TXT: cannot be copied onto itself - Permission denied\n");
    EXPECT_TRUE(drive.content("FRAG0.TXT") == drive.content("COPY/FRAG0.BAK"));
    EXPECT_GT(drive.content("FRAG0.TXT").size(), 4 * cluster_bytes);
    expect_consistent("tova onto itself");
}

TEST_P(WriteOnDrives, MeskSetsEveryBitButDirectoryAndLabel) {
    ASSERT_NO_FATAL_FAILURE(drive.build({
        file("A.TXT", "a"),
        dir("DOCS"),
        file("H.TXT", "h").attr(0x22),
        file("N.TXT", "n").attr(0x00),
        file("R.TXT", "r").attr(0x21),
    }));
    run_result r = run("mesk", {"A:\\*.TXT", "/+01", "/l"});
    EXPECT_EQ(r.out, "A:\\A.TXT\nA:\\H.TXT\nA:\\N.TXT\nA:\\R.TXT\n");
    EXPECT_EQ(r.err, "");
    expect_consistent("mesk /+01");
    EXPECT_EQ(drive.attributes("A.TXT"), 0x21);
    EXPECT_EQ(drive.attributes("H.TXT"), 0x23);
    EXPECT_EQ(drive.attributes("N.TXT"), 0x01);
    EXPECT_EQ(drive.attributes("R.TXT"), 0x21);

    r = run("mesk", {"A:\\H.TXT", "/=04"});
    EXPECT_EQ(r.err, "");
    r = run("mesk", {"A:\\A.TXT", "A:\\N.TXT", "/-21"});
    EXPECT_EQ(r.err, "");
    r = run("mesk", {"A:\\R.TXT", "/=26"});
    EXPECT_EQ(r.err, "");
    expect_consistent("mesk /=04 /-21 /=26");
    EXPECT_EQ(drive.attributes("H.TXT"), 0x04);
    EXPECT_EQ(drive.attributes("A.TXT"), 0x00);
    EXPECT_EQ(drive.attributes("N.TXT"), 0x00);
    EXPECT_EQ(drive.attributes("R.TXT"), 0x26);
    EXPECT_EQ(run("mesk", {"A:\\*.*", "/l"}).out,
              "A:\\A.TXT = 0\nA:\\DOCS = 10\nA:\\H.TXT = 4\nA:\\N.TXT = 0\nA:\\R.TXT = 26\n");

    // The directory and label bits are refused, on a file and on a
    // directory; the byte stays.
    r = run("mesk", {"A:\\DOCS", "A:\\A.TXT", "/+08"});
    EXPECT_EQ(r.err, "MESK: A:\\A.TXT - Permission denied\nMESK: A:\\DOCS - Permission denied\n");
    r = run("mesk", {"A:\\A.TXT", "/=10"});
    EXPECT_EQ(r.err, "MESK: A:\\A.TXT - Permission denied\n");
    r = run("mesk", {"A:\\DOCS", "/=02"});
    EXPECT_EQ(r.err, "MESK: A:\\DOCS - Permission denied\n");
    expect_consistent("refused bits");
    EXPECT_EQ(drive.attributes("A.TXT"), 0x00);
    EXPECT_EQ(drive.attributes("DOCS"), 0x10);
    // Read-only set through MESK keeps ZERK away; hidden and system keep
    // the file out of its search.
    run("mesk", {"A:\\N.TXT", "/+01"});
    r = run("zerk", {"A:\\R.TXT", "A:\\N.TXT", "/l"});
    EXPECT_EQ(r.out, "A:\\N.TXT\n");
    EXPECT_EQ(r.err, "ZERK:  - Permission denied\nZERK: A:\\R.TXT - No such file or directory\n");
    expect_consistent("zerk refused");
    EXPECT_EQ(drive.names(), names_t({"A.TXT", "DOCS", "H.TXT", "N.TXT", "R.TXT"}));
}

TEST_P(WriteOnDrives, WuntMovesPlainFilesAndRemovesTheEmptyDirectory) {
    ASSERT_NO_FATAL_FAILURE(drive.build({
        file("OLD/A.TXT", "a"),
        file("OLD/ALONGN~1.TXT", "long").from_long_name("A long name.txt"),
        file("OLD/B.TXT", test_bytes(cluster_bytes + 1, 10)),
        file("OLD/H.TXT", "h").attr(0x22),
        file("OLD/R.TXT", "r").attr(0x21),
        file("OLD/SUB/C.TXT", "c"),
        file("ONLY/X.TXT", "x"),
        file("ONLY/Y.TXT", "y"),
    }));
    run_result r = run("wunt", {"A:\\OLD", "A:\\NEW", "/lO", "/lN"});
    // Old keeps what DOS does not move, so the rename is not complete: one
    // line names the first entry left, and nothing is listed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "WUNT: A:\\OLD not removed: H.TXT is left in it\n");
    expect_consistent("wunt OLD NEW");
    EXPECT_EQ(drive.names("NEW"), names_t({"A.TXT", "ALONGN~1.TXT", "B.TXT", "R.TXT"}));
    EXPECT_EQ(drive.names("OLD"), names_t({"H.TXT", "SUB"}));
    EXPECT_EQ(drive.names("OLD/SUB"), names_t({"C.TXT"}));
    EXPECT_TRUE(drive.content("NEW/B.TXT") == test_bytes(cluster_bytes + 1, 10));
    EXPECT_EQ(drive.content("NEW/ALONGN~1.TXT"), "long");
    EXPECT_EQ(drive.attributes("NEW/R.TXT"), 0x21);
    EXPECT_EQ(drive.attributes("NEW/A.TXT"), 0x20);
    EXPECT_EQ(drive.attributes("NEW"), 0x10);
    if (drive.is_image()) {
        // The long name moves with its entry, whose short name stays.
        EXPECT_EQ(drive.long_names("NEW"), names_t({"A long name.txt"}));
        EXPECT_EQ(drive.long_names("OLD"), names_t());
    }

    r = run("wunt", {"A:\\ONLY", "A:\\SUB2", "/lO"});
    EXPECT_EQ(r.out, "A:\\ONLY\n");
    EXPECT_EQ(r.err, "");
    expect_consistent("wunt ONLY SUB2");
    EXPECT_FALSE(drive.exists("ONLY"));
    EXPECT_EQ(drive.names("SUB2"), names_t({"X.TXT", "Y.TXT"}));
    EXPECT_EQ(drive.names(), names_t({"NEW", "OLD", "SUB2"}));
    // An existing new directory is merged into; a file it holds stays in old.
    ASSERT_NO_FATAL_FAILURE(drive.build({file("THIRD/X.TXT", "other x"), file("THIRD/Z.TXT")}));
    r = run("wunt", {"A:\\THIRD", "A:\\SUB2"});
    EXPECT_EQ(r.err, "WUNT:  - Permission denied\nWUNT:  - Permission denied\n"
                     "WUNT: A:\\THIRD not removed: X.TXT is left in it\n");
    expect_consistent("wunt THIRD SUB2");
    EXPECT_EQ(drive.names("SUB2"), names_t({"X.TXT", "Y.TXT", "Z.TXT"}));
    EXPECT_EQ(drive.names("THIRD"), names_t({"X.TXT"}));
    EXPECT_EQ(drive.content("SUB2/X.TXT"), "x");
}

TEST_P(WriteOnDrives, DirectoryGrowsIntoItsSecondCluster) {
    ASSERT_NO_FATAL_FAILURE(drive.build({dir("DOCS"), file("DOCS/FIRST.TXT", "first")}));
    names_t made = {"FIRST.TXT"}, listed;
    for (unsigned i = 1; i <= entries_per_cluster + 4; ++i) {
        char name[16];
        snprintf(name, sizeof name, "G%02u.TXT", i);
        write_file(work / name, "file " + std::string(name));
        made.push_back(name);
        listed.push_back(std::string("A:\\DOCS\\") + name);
    }
    run_result r = run("tova", {"D:\\G*.TXT", "A:\\DOCS\\", "/lT"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, lines(listed));
    expect_consistent("tova of 20 files into DOCS");
    std::sort(made.begin(), made.end());
    EXPECT_EQ(drive.names("DOCS"), made);
    EXPECT_EQ(drive.content("DOCS/G20.TXT"), "file G20.TXT");
    if (drive.is_image()) {
        std::string runs = drive.clusters("DOCS");
        EXPECT_EQ(std::count(runs.begin(), runs.end(), '<') +
                      std::count(runs.begin(), runs.end(), '-'),
                  2)
            << "DOCS in two clusters: " << runs;
    }
    // Every entry, the ones in the new cluster too, is found again, in the
    // order they were made (which is also their name order).
    names_t seen = {".."};
    seen.insert(seen.end(), made.begin(), made.end());
    EXPECT_EQ(run("brone", {"A:\\DOCS\\", "/lN"}).out, lines(seen));
    r = run("zerk", {"A:\\DOCS\\G*.TXT"});
    EXPECT_EQ(r.err, "");
    expect_consistent("zerk of the 20 files");
    EXPECT_EQ(drive.names("DOCS"), names_t({"FIRST.TXT"}));
}

TEST_P(WriteOnDrives, ProtectedDriveStaysAsItWas) {
    ASSERT_NO_FATAL_FAILURE(drive.build({
        file("A.TXT", "a"),
        dir("NEW"),
        file("OLD/X.TXT", "x"),
        file("R.TXT", "r").attr(0x21),
    }));
    write_file(work / "NEW.TXT", "new");
    const std::string before = drive.snapshot();
    struct protected_case {
        std::string program;
        std::vector<std::string> args;
        std::string out, err;
    };
    const protected_case cases[] = {
        {"zerk", {"A:\\A.TXT", "/l"}, "A:\\A.TXT\n", "ZERK:  - Permission denied\n"},
        {"tova", {"D:\\NEW.TXT", "A:\\", "/lT"}, "", "TOVA: A:\\NEW.TXT - Permission denied\n"},
        {"tova", {"D:\\NEW.TXT", "A:\\A.TXT", "/o"}, "", "TOVA: A:\\A.TXT - Permission denied\n"},
        {"mesk", {"A:\\A.TXT", "/+02"}, "", "MESK: A:\\A.TXT - Permission denied\n"},
        {"wunt",
         {"A:\\OLD", "A:\\NEW", "/lO"},
         "",
         "WUNT:  - Permission denied\nWUNT:  - Permission denied\n"
         "WUNT: A:\\OLD not removed: X.TXT is left in it\n"},
    };
    for (const protected_case &c : cases) {
        run_spec s = spec(c.program, c.args);
        s.protect = "a";
        run_result r = run_program(s);
        std::string what = c.program + " " + ::testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_TRUE(drive.snapshot() == before) << what << " changed the drive";
    }
    expect_consistent("runs on the protected drive");
}

TEST_P(WriteOnDrives, QuarlPipedIntoZerkDeletesTheDrafts) {
    ASSERT_NO_FATAL_FAILURE(drive.build({
        file("A.TXT", "first\nmy draft\n"), file("B.TXT", "draft one\nfinal\n"),
        file("C.TXT", "nothing\ndraft"),            // no line end
        file("D.TXT", "the DRAFT\nmore\n"),         // case is folded
        file("E.TXT", "x\r\nold draft\r\n"),        // CR LF lines
        file("F.DOC", "draft\n"),                   // not matched by *.TXT
        file("G.TXT", test_bytes(3000, 11)),        // no draft in it
        file("H.TXT", "hidden draft\n").attr(0x22), // found, but ZERK takes no hidden file
    }));
    run_spec s =
        spec("/bin/sh", {"-c", "'" + program_path("quarl") + "' 'A:*.TXT' '~draft' /lM | '" +
                                   program_path("zerk") + "' /l"});
    run_result r = run_program(s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, lines({"A:\\A.TXT", "A:\\B.TXT", "A:\\C.TXT", "A:\\D.TXT", "A:\\E.TXT"}));
    EXPECT_EQ(r.err, "ZERK: A:\\H.TXT - No such file or directory\n");
    expect_consistent("quarl | zerk");
    EXPECT_EQ(drive.names(), names_t({"F.DOC", "G.TXT", "H.TXT"}));
    EXPECT_TRUE(drive.content("G.TXT") == test_bytes(3000, 11));
}

INSTANTIATE_TEST_SUITE_P(Drive, WriteOnDrives, ::testing::ValuesIn(every_drive_kind()),
                         drive_kind_test_name);

// ------------------------------------------------------------ full disks

// A folder drive on a small file system of its own, to fill: a tmpfs of
// 256 KiB, when this process may mount one.
struct small_folder {
    scratch_dir root;
    std::string path = root / "full";
    bool mounted = false;
    small_folder() {
        make_dir(path);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~small_folder() {
        if (mounted) umount(path.c_str());
    }
};

class FullDisk : public DriveTest {};

// The write falls short with the program's message, the partly written
// target is removed (its space free again), nothing is left half linked,
// and the other files are whole.
TEST_P(FullDisk, TovaOfAFileLargerThanTheFreeSpace) {
    small_folder small;
    std::string a_host = drive.host;
    if (!drive.is_image()) {
        if (!small.mounted) GTEST_SKIP() << "no small file system can be mounted here";
        a_host = small.path;
        write_file(a_host + "/KEEP.TXT", "keep me");
    } else {
        ASSERT_NO_FATAL_FAILURE(drive.build({file("KEEP.TXT", "keep me")}));
    }
    long long free = drive.free_bytes();
    if (!drive.is_image()) {
        struct statvfs fs;
        ASSERT_EQ(statvfs(a_host.c_str(), &fs), 0);
        free = (long long)fs.f_bavail * fs.f_frsize;
    }
    ASSERT_GT(free, 0);
    const std::string huge = test_bytes((size_t)free + 20 * cluster_bytes + 123, 12);
    write_file(work / "HUGE.BIN", huge);
    write_file(work / "AFTER.TXT", "after");
    run_spec s = spec("tova", {"D:\\AFTER.TXT", "D:\\HUGE.BIN", "A:\\", "/lT"});
    s.drives['A'] = a_host;
    run_result r = run_program(s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "TOVA:  - No space left on device\n");
    EXPECT_EQ(r.out, "");
    if (!drive.is_image()) {
        EXPECT_EQ(read_file(a_host + "/KEEP.TXT"), "keep me");
        EXPECT_FALSE(file_exists(a_host + "/AFTER.TXT"));
        EXPECT_FALSE(file_exists(a_host + "/HUGE.BIN"));
        return;
    }
    expect_consistent("a short write");
    EXPECT_EQ(drive.content("KEEP.TXT"), "keep me");
    EXPECT_FALSE(drive.exists("AFTER.TXT"));
    EXPECT_FALSE(drive.exists("HUGE.BIN"));
    EXPECT_EQ(drive.free_bytes(), free);
}

INSTANTIATE_TEST_SUITE_P(Drive, FullDisk, ::testing::ValuesIn(every_drive_kind()),
                         drive_kind_test_name);

class FullImage : public DriveTest {};

TEST_P(FullImage, FileThatFillsTheDiskExactly) {
    ASSERT_NO_FATAL_FAILURE(drive.build({file("KEEP.TXT", "keep me")}));
    long long free = drive.free_bytes();
    ASSERT_GT(free, 0);
    ASSERT_EQ(free % (long long)cluster_bytes, 0);
    const std::string fill = test_bytes((size_t)free, 13);
    write_file(work / "FILL.BIN", fill);
    run_result r = run("tova", {"D:\\FILL.BIN", "A:\\", "/lT"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "A:\\FILL.BIN\n");
    expect_consistent("a file of the free space");
    EXPECT_EQ(drive.free_bytes(), 0);
    EXPECT_TRUE(drive.content("FILL.BIN") == fill);
    EXPECT_EQ(drive.content("KEEP.TXT"), "keep me");
    // Not one byte more: the next file falls short.
    write_file(work / "ONE.TXT", "1");
    r = run("tova", {"D:\\ONE.TXT", "A:\\"});
    EXPECT_EQ(r.err, "TOVA:  - No space left on device\n");
    expect_consistent("a byte more");
    EXPECT_TRUE(drive.content("FILL.BIN") == fill);
}

INSTANTIATE_TEST_SUITE_P(Drive, FullImage, ::testing::ValuesIn(image_drive_kinds()),
                         drive_kind_test_name);

// ------------------------------------------------------------ recovery

// A file deleted by ZERK keeps its first cluster and size in its entry, so
// the recovery tool brings it back whole.
class DeleteAndRecover : public DriveTest {};

TEST_P(DeleteAndRecover, ZerkThenPlomirBringsTheFileBack) {
    const std::string letter = test_bytes(5 * cluster_bytes + 100, 14);
    ASSERT_NO_FATAL_FAILURE(drive.build({
        file("DOCS/LETTER.TXT", letter),
        file("DOCS/OTHER.TXT", "other"),
        file("ROOT.TXT", test_bytes(2 * cluster_bytes, 15)),
    }));
    // The file's clusters, one run (mtools takes the lowest free ones).
    unsigned first = 0, last = 0;
    ASSERT_EQ(sscanf(drive.clusters("DOCS/LETTER.TXT").c_str(), "<%u-%u>", &first, &last), 2);
    ASSERT_EQ(last - first, 5u);
    run_result r = run("zerk", {"A:\\DOCS\\LETTER.TXT", "/l"});
    EXPECT_EQ(r.out, "A:\\DOCS\\LETTER.TXT\n");
    EXPECT_EQ(r.err, "");
    expect_consistent("zerk LETTER.TXT");
    EXPECT_EQ(drive.names("DOCS"), names_t({"OTHER.TXT"}));

    r = run("plomir", {"A:\\DOCS\\LETTER.TXT", "/l"});
    EXPECT_EQ(r.err, "");
    // The type line, then the six clusters of the rebuilt chain: the ones
    // the file had.
    bool fat32 = drive.kind == drive_kind::fat32 || drive.kind == drive_kind::gpt_esp;
    std::string expected = std::string("YEVOK - ") +
                           (drive.kind == drive_kind::fat12 ? "12"
                            : fat32                         ? "32"
                                                            : "16") +
                           " bit FAT table assumed\n";
    for (unsigned cluster = first; cluster <= last; ++cluster)
        expected += std::to_string(cluster) + "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(drive.clusters("DOCS/LETTER.TXT"),
              "<" + std::to_string(first) + "-" + std::to_string(last) + ">");
    expect_consistent("plomir LETTER.TXT");
    EXPECT_EQ(drive.names("DOCS"), names_t({"LETTER.TXT", "OTHER.TXT"}));
    EXPECT_TRUE(drive.content("DOCS/LETTER.TXT") == letter);
    EXPECT_EQ(drive.content("DOCS/OTHER.TXT"), "other");
}

INSTANTIATE_TEST_SUITE_P(Drive, DeleteAndRecover,
                         ::testing::Values(drive_kind::fat12, drive_kind::fat16, drive_kind::fat32,
                                           drive_kind::partition, drive_kind::gpt_esp,
                                           drive_kind::gpt_basic, drive_kind::logical),
                         drive_kind_test_name);

// CIRV's label on an image and in each kind of partition: the label entry
// and the boot sector's field (and FAT32's backup boot sector's) inside the
// volume, as fsck.fat and mlabel read them; nothing before the volume
// changed (the tables of a partitioned disk, the partitions before it).
class LabelOnDrives : public DriveTest {};

TEST_P(LabelOnDrives, CirvWritesTheLabelInsideTheVolume) {
    ASSERT_NO_FATAL_FAILURE(drive.build({file("A.TXT", "a")}));
    std::string before = read_file(drive.host);
    run_result r = run("cirv", {"A:", "/wLABELED"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_consistent("cirv /wLABELED");
    std::string out;
    host_command("MTOOLS_SKIP_CHECK=1 mlabel -s -i '" + drive.mtools_image() + "' ::", &out);
    EXPECT_NE(out.find("LABELED"), std::string::npos) << out;
    std::string after = read_file(drive.host);
    bool fat32 = drive.kind == drive_kind::fat32 || drive.kind == drive_kind::gpt_esp;
    size_t field = drive.offset() + (fat32 ? 71 : 43);
    EXPECT_EQ(after.substr(field, 11), "LABELED    ");
    if (fat32) {
        EXPECT_EQ(after.substr(field + 6 * 512, 11), "LABELED    "); // the backup boot sector
    }
    EXPECT_TRUE(after.substr(0, drive.offset()) == before.substr(0, drive.offset()));
    EXPECT_EQ(run("cirv", {"A:"}).out, "LABELED    \n");
}

INSTANTIATE_TEST_SUITE_P(Drive, LabelOnDrives, ::testing::ValuesIn(image_drive_kinds()),
                         drive_kind_test_name);

} // namespace
