// wunt_test.cpp - WUNT end to end: the built program on scratch folder
// drives C: (current directory its root unless a test says otherwise) and D:.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/driver.h"
#include "support/drives_fixture.h"

namespace {

// The names in a host directory, sorted, "" when it holds none; "-" when it
// does not exist.
std::string listing(const std::string &dir) {
    // Without this check a removed directory and an empty one would look alike, as ls prints no
    // names for either; the tests depend on telling "-" from "".
    if (!file_exists(dir)) return "-";
    std::string out;
    // tr turns the newline after each name into a space, so a result with names ends in one:
    // "A.TXT B.TXT ". The C locale sorts by byte, upper case before lower, whatever the host's
    // setting.
    host_command("ls -A '" + dir + "' | LC_ALL=C sort | tr '\\n' ' '", &out);
    return out;
}

// googletest builds a new fixture object for each test, so each starts with fresh scratch folders;
// between two runs inside one test the folders keep their contents.
class WuntTest : public ::testing::Test {
  protected:
    scratch_dir c_drive, d_drive;

    std::string host(const std::string &name) const { return c_drive / name; }

    run_spec spec(const std::vector<std::string> &args) const {
        return tool_spec("wunt", args, {{'C', c_drive.path}, {'D', d_drive.path}}, "C:\\");
    }
    run_result wunt(const std::vector<std::string> &args) const { return run_program(spec(args)); }
};

TEST_F(WuntTest, HelpScreen) {
    run_result r = wunt({"?"});
    EXPECT_EQ(r.out, golden_file("directory_rename/help.out"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Options do not count as names: "/a /lO" alone still lacks the new name. In the last run both
// names are given, yet the bad option stops it before NEW is made.
TEST_F(WuntTest, MissingNewNameAndBadOption) {
    make_dir(host("OLD"));
    run_result r = wunt({});
    EXPECT_EQ(r.err, "WUNT: new dir-spec missing\n");
    r = wunt({"/a", "/lO"});
    EXPECT_EQ(r.err, "WUNT: new dir-spec missing\n");
    r = wunt({"OLD", "NEW", "/o"});
    EXPECT_EQ(r.err, "WUNT: o is not a valid option\n");
    EXPECT_EQ(listing(host("NEW")), "-");
    EXPECT_EQ(r.status, 1);
}

TEST_F(WuntTest, MovesAllFilesAndRemovesOld) {
    write_file(host("OLD/A.TXT"), "a");
    write_file(host("OLD/B.TXT"), "b");
    write_file(host("OLD/R.TXT"), "r");
    chmod(host("OLD/R.TXT").c_str(), 0444); // read-only files move too
    run_result r = wunt({"OLD", "NEW", "/lO", "/lN"});
    EXPECT_EQ(r.out, "C:\\OLD to NEW\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(host("OLD")), "-");
    EXPECT_EQ(listing(host("NEW")), "A.TXT B.TXT R.TXT ");
    EXPECT_EQ(read_file(host("NEW/B.TXT")), "b");
}

TEST_F(WuntTest, ListOptions) {
    // "/ln" and "-LN" show that case does not matter and that "-" serves as well as "/". "/l" and
    // "/lx" list nothing and raise no error.
    const struct {
        std::vector<std::string> options;
        const char *out;
    } cases[] = {
        {{}, ""},
        {{"/lO"}, "C:\\OLD\n"},
        {{"/ln"}, "c:\\new\n"},
        {{"-LN", "/lo"}, "C:\\OLD to c:\\new\n"},
        {{"/l", "/lx"}, ""},
    };
    for (const auto &c : cases) {
        // A successful run consumes OLD and leaves NEW, so each case needs its own root; only the
        // mapping of C: is swapped for it.
        scratch_dir root;
        write_file(root / "OLD/A.TXT", "a");
        run_spec s = spec({"OLD", "c:\\new"});
        s.drives['C'] = root.path;
        for (const std::string &o : c.options)
            s.args.push_back(o);
        run_result r = run_program(s);
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.options);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(listing(root / "NEW"), "A.TXT ");
    }
}

// A single name is taken as the new directory, and the old one then comes from the piped input.
TEST_F(WuntTest, OldDirectoriesFromStandardInput) {
    write_file(host("OLD/A.TXT"), "a");
    run_spec s = spec({"NEW", "/lO"});
    s.input = run_spec::INPUT_PIPE;
    s.input_text = "OLD\n";
    run_result r = run_program(s);
    EXPECT_EQ(r.out, "C:\\OLD\n");
    EXPECT_EQ(listing(host("NEW")), "A.TXT ");
    EXPECT_EQ(listing(host("OLD")), "-");
}

// Finding no files is harmless without /a: OLD still goes and an empty NEW takes its place. With
// /a the same condition is an error that ends the run.
TEST_F(WuntTest, EmptyDirectory) {
    make_dir(host("OLD"));
    run_result r = wunt({"OLD", "NEW", "/lO"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "C:\\OLD\n");
    EXPECT_EQ(listing(host("OLD")), "-");
    EXPECT_EQ(listing(host("NEW")), "");

    make_dir(host("OLD2"));
    r = wunt({"OLD2", "NEW2", "/a", "/lO"});
    EXPECT_EQ(r.err, "WUNT:  - No such file or directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listing(host("OLD2")), "");
    // "" rather than "-": NEW2 was made before the run ended, while OLD2 was not yet removed.
    EXPECT_EQ(listing(host("NEW2")), "");
    EXPECT_EQ(r.status, 1);
}

TEST_F(WuntTest, SubdirectoryAndHiddenFileStay) {
    write_file(host("OLD/A.TXT"), "a");
    write_file(host("OLD/H.TXT"), "h");
    // 0x22 is archive (0x20) plus hidden (0x02). Without the hidden bit H.TXT would move like
    // A.TXT, so the test stops here if it cannot be set.
    ASSERT_NO_FATAL_FAILURE(set_dos_attrib(host("OLD/H.TXT"), "0x22"));
    write_file(host("OLD/SUB/C.TXT"), "c");
    run_result r = wunt({"OLD", "NEW", "/lO"});
    // Old is not removed, and the line says what stayed; no rename is listed.
    EXPECT_EQ(r.err, "WUNT: C:\\OLD not removed: H.TXT is left in it\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listing(host("NEW")), "A.TXT ");
    EXPECT_EQ(listing(host("OLD")), "H.TXT SUB ");
    EXPECT_EQ(listing(host("OLD/SUB")), "C.TXT ");
}

// The old directory lies outside the current one, which tells the two possible bases apart: NEWDIR
// must appear in WORK, not beside OLD in DATA.
TEST_F(WuntTest, RelativeNewNameIsInTheCurrentDirectory) {
    write_file(host("DATA/OLD/A.TXT"), "a");
    make_dir(host("WORK"));
    run_spec s = spec({"C:\\DATA\\OLD", "NEWDIR"});
    s.drive = "C:\\WORK";
    run_result r = run_program(s);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(host("WORK/NEWDIR")), "A.TXT ");
    EXPECT_EQ(listing(host("DATA")), "");
}

TEST_F(WuntTest, ExistingNewDirectoryIsMerged) {
    write_file(host("OLD/A.TXT"), "a");
    write_file(host("OLD/B.TXT"), "b");
    write_file(host("NEW/X.TXT"), "x");
    run_result r = wunt({"OLD", "NEW", "/lO"});
    // This one line is for NEW, which cannot be made because it exists; the run goes on, moves the
    // files and still removes and lists OLD.
    EXPECT_EQ(r.err, "WUNT:  - Permission denied\n");
    EXPECT_EQ(r.out, "C:\\OLD\n");
    EXPECT_EQ(listing(host("NEW")), "A.TXT B.TXT X.TXT ");
    EXPECT_EQ(listing(host("OLD")), "-");
}

TEST_F(WuntTest, FileThatExistsInNewStaysInOld) {
    write_file(host("OLD/A.TXT"), "old a");
    write_file(host("OLD/B.TXT"), "b");
    write_file(host("NEW/A.TXT"), "new a");
    run_result r = wunt({"OLD", "NEW"});
    // The first line is for NEW, which exists, the second for A.TXT, whose name is taken there.
    // B.TXT moves all the same, so one failed file does not stop the others.
    EXPECT_EQ(r.err, "WUNT:  - Permission denied\nWUNT:  - Permission denied\n"
                     "WUNT: C:\\OLD not removed: A.TXT is left in it\n");
    EXPECT_EQ(listing(host("NEW")), "A.TXT B.TXT ");
    EXPECT_EQ(read_file(host("NEW/A.TXT")), "new a");
    EXPECT_EQ(listing(host("OLD")), "A.TXT ");
    EXPECT_EQ(read_file(host("OLD/A.TXT")), "old a");

    // With /a the first failure ends the run: the new directory exists.
    write_file(host("OLD2/A.TXT"), "a");
    r = wunt({"OLD2", "NEW", "/a"});
    // The single line is the evidence for /a: NEW holds an A.TXT as well, so without /a there
    // would be three lines, as in the first run.
    EXPECT_EQ(r.err, "WUNT:  - Permission denied\n");
    EXPECT_EQ(listing(host("OLD2")), "A.TXT ");
}

TEST_F(WuntTest, SeveralDirectoriesMergeIntoOne) {
    write_file(host("OLD1/A.TXT"), "a");
    write_file(host("OLD2/B.TXT"), "b");
    run_result r = wunt({"OLD?", "NEW", "/lO", "/lN"});
    EXPECT_EQ(r.out, "C:\\OLD1 to NEW\nC:\\OLD2 to NEW\n");
    // OLD1's turn makes NEW and OLD2's turn finds it there, hence one complaint for two
    // directories.
    EXPECT_EQ(r.err, "WUNT:  - Permission denied\n");
    EXPECT_EQ(listing(host("NEW")), "A.TXT B.TXT ");
    EXPECT_EQ(listing(host("OLD1")), "-");
    EXPECT_EQ(listing(host("OLD2")), "-");
}

TEST_F(WuntTest, PlainFileMatched) {
    write_file(host("F.TXT"), "f");
    run_result r = wunt({"F.TXT", "NEW", "/lO"});
    EXPECT_EQ(r.err, "WUNT: C:\\F.TXT is not a directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(host("F.TXT")), "f");
    // NEW has been made even though nothing could be moved into it.
    EXPECT_EQ(listing(host("NEW")), "");
}

TEST_F(WuntTest, DotEntriesAreDirectoriesLikeAnyOther) {
    // *.* in a subdirectory also matches "." and "..": the files of the
    // directory and of its parent move, and neither is removed.
    write_file(host("P/PF.TXT"), "p");
    write_file(host("P/S/SF.TXT"), "s");
    write_file(host("ROOT.TXT"), "r");
    run_spec s = spec({"*.*", "C:\\NEW", "/lO"});
    s.drive = "C:\\P\\S";
    run_result r = run_program(s);
    // Neither is listed as renamed: each line says why it stayed.
    EXPECT_EQ(r.out, "");
    // The first line is for ".", the current directory; the second for NEW, which the turn of "."
    // has already made; the third for "..", which still holds S.
    EXPECT_EQ(r.err, "WUNT: C:\\P\\S\\. not removed - Permission denied\n"
                     "WUNT:  - Permission denied\n"
                     "WUNT: C:\\P\\S\\.. not removed: S is left in it\n");
    EXPECT_EQ(listing(host("NEW")), "PF.TXT SF.TXT ");
    EXPECT_EQ(listing(host("P")), "S ");
    EXPECT_EQ(listing(host("P/S")), "");
    EXPECT_EQ(listing(c_drive.path), "NEW P ROOT.TXT ");
}

TEST_F(WuntTest, OtherDriveIsCrossDevice) {
    write_file(host("OLD/A.TXT"), "a");
    write_file(host("OLD/B.TXT"), "b");
    run_result r = wunt({"OLD", "D:\\NEW"});
    // Each file fails on its own, so two files give two lines, while the closing message names
    // just one of them. NEW is still made on D: and stays empty.
    EXPECT_EQ(r.err, "WUNT:  - Cross-device link\nWUNT:  - Cross-device link\n"
                     "WUNT: C:\\OLD not removed: A.TXT is left in it\n");
    EXPECT_EQ(listing(d_drive / "NEW"), "");
    EXPECT_EQ(listing(host("OLD")), "A.TXT B.TXT ");
}

TEST_F(WuntTest, SpecMatchingNothing) {
    write_file(host("OLD/A.TXT"), "a");
    run_result r = wunt({"OLD", "NOSUCH", "NEW"});
    EXPECT_EQ(r.err, "WUNT: NOSUCH - No such file or directory\n");
    EXPECT_EQ(listing(host("NEW")), "A.TXT ");

    write_file(host("OLD3/A.TXT"), "a");
    // OLD3 stands before NOSUCH on the command line, yet it keeps its file and NEW3 is not made:
    // with /a the unmatched spec ends the run before anything changes.
    r = wunt({"OLD3", "NOSUCH", "NEW3", "/a"});
    EXPECT_EQ(r.err, "WUNT: NOSUCH - No such file or directory\n");
    EXPECT_EQ(listing(host("NEW3")), "-");
    EXPECT_EQ(listing(host("OLD3")), "A.TXT ");
}

TEST_F(WuntTest, JoinedPathsTooLongAreRefused) {
    // An old directory 137 characters long as a DOS path: its "\*.*"
    // pattern and the short name "A" fit 143 characters, but
    // "\ABCDEFGH.TXT" does not.
    std::string host_dir = c_drive.path, dos_dir = "C:";
    for (int i = 0; i < 15; ++i) {
        host_dir += "/AAAAAAAA";
        dos_dir += "\\AAAAAAAA";
    }
    // "C:" and 15 times 9 characters make 137. Adding "\*.*" gives 141 and "\A" 139, while
    // "\ABCDEFGH.TXT" gives 150.
    ASSERT_EQ(dos_dir.size(), 137u);
    write_file(host_dir + "/A", "a");
    write_file(host_dir + "/ABCDEFGH.TXT", "long");
    // The new directory is kept short: C:\N\ABCDEFGH.TXT has 17 characters, so only the old path
    // can be the one refused.
    run_result r = wunt({dos_dir, "C:\\N"});
    EXPECT_EQ(r.err, "WUNT: " + dos_dir +
                         "\\ABCDEFGH.TXT: path too long - No such file or directory\n" +
                         "WUNT: " + dos_dir + " not removed: ABCDEFGH.TXT is left in it\n");
    EXPECT_EQ(listing(host("N")), "A ");
    EXPECT_EQ(listing(host_dir), "ABCDEFGH.TXT ");
}

} // namespace

namespace {

// Files whose host names are not their DOS names (a long name, a lower-case
// name) keep those host names when WUNT moves them. A file whose DOS name the
// new directory holds already stays where it is.
TEST_F(WuntTest, MovedFilesKeepTheirHostNames) {
    write_file(host("OLD/a long name.txt"), "long");
    write_file(host("OLD/lower.txt"), "lower");
    write_file(host("OLD/taken.txt"), "moved");
    write_file(host("NEW/taken.txt"), "kept");
    run_result r = wunt({"C:\\OLD", "C:\\NEW"});
    // NEW exists (merged), and TAKEN.TXT exists in it.
    EXPECT_EQ(r.err, "WUNT:  - Permission denied\nWUNT:  - Permission denied\n"
                     "WUNT: C:\\OLD not removed: TAKEN.TXT is left in it\n");
    EXPECT_EQ(listing(host("OLD")), "taken.txt ");
    EXPECT_EQ(listing(host("NEW")), "a long name.txt lower.txt taken.txt ");
    EXPECT_EQ(read_file(host("NEW/a long name.txt")), "long");
    EXPECT_EQ(read_file(host("NEW/lower.txt")), "lower");
    // Both directories held a taken.txt, so only the contents tell a file left alone from one
    // overwritten.
    EXPECT_EQ(read_file(host("NEW/taken.txt")), "kept");
}

} // namespace
