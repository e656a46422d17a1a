// zerk_test.cpp - ZERK run as users run it, on scratch folder drives: the
// help screen, deleting and listing, read-only files refused, hidden and
// system files and directories left alone, the keyboard query while the
// operands come from a pipe, and a file list piped in from QUARL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/driver.h"
#include "support/drives_fixture.h"

namespace {

// Each test works in WORK on a scratch drive C: of its own. The helpers take names relative to
// that folder, and make() gives each file its own name as content.
class ZerkTest : public ::testing::Test {
  protected:
    scratch_dir root;

    run_spec zerk_spec(std::vector<std::string> args) {
        return tool_spec("zerk", args, {{'C', root.path}}, "C:\\WORK");
    }
    // Every run made through here also has its exit status checked against its error output. Tests
    // that change the spec call run_program themselves and must check the status where it matters.
    run_result zerk(std::vector<std::string> args) {
        run_result r = run_program(zerk_spec(std::move(args)));
        // 1 exactly when an error line was written.
        EXPECT_EQ(r.status, r.err.empty() ? 0 : 1) << r.err;
        return r;
    }
    bool exists(const char *name) { return file_exists(root / (std::string("WORK/") + name)); }
    void make(std::initializer_list<const char *> names) {
        for (const char *name : names)
            write_file(root / (std::string("WORK/") + name), name);
    }
    void set_dos_attributes(const char *name, const char *hex) {
        set_dos_attrib(root / (std::string("WORK/") + name), hex);
    }
};

TEST_F(ZerkTest, HelpScreen) {
    make({"A.BAK"});
    run_result r = zerk({"?", "A.BAK"});
    EXPECT_EQ(r.out, golden_file("file_delete/help.out"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists("A.BAK"));
}

TEST_F(ZerkTest, InvalidOptionDeletesNothing) {
    make({"A.BAK"});
    // The bad option stands behind a valid operand and must still be found before anything is
    // deleted.
    run_result r = zerk({"A.BAK", "/l", "/z"});
    EXPECT_EQ(r.err, "ZERK: z is not a valid option\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(exists("A.BAK"));
}

TEST_F(ZerkTest, DeletesAndLists) {
    make({"A.BAK", "B.BAK", "K.TXT"});
    run_result r = zerk({"*.BAK", "/l"});
    EXPECT_EQ(r.out, "C:\\WORK\\A.BAK\nC:\\WORK\\B.BAK\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists("A.BAK"));
    EXPECT_FALSE(exists("B.BAK"));
    EXPECT_TRUE(exists("K.TXT"));

    // Without /l nothing is written; /lq is /l alone (no query).
    make({"C.BAK", "D.BAK"});
    EXPECT_EQ(zerk({"C.BAK"}).out, "");
    EXPECT_FALSE(exists("C.BAK"));
    r = zerk({"D.BAK", "/lq"});
    EXPECT_EQ(r.out, "C:\\WORK\\D.BAK\n");
    EXPECT_FALSE(exists("D.BAK"));
}

TEST_F(ZerkTest, OperandsFromLastToFirst) {
    make({"A.BAK", "B.BAK"});
    // The list starts with B.BAK because operands are taken from last to first. Its relative
    // directory is listed as typed, with only the drive put in front, while a bare name gets the
    // full current directory. The spec that matches nothing is reported and skipped.
    run_result r = zerk({"A.BAK", "NOSUCH.*", "..\\WORK\\B.BAK", "/l"});
    EXPECT_EQ(r.out, "C:..\\WORK\\B.BAK\nC:\\WORK\\A.BAK\n");
    EXPECT_EQ(r.err, "ZERK: NOSUCH.* - No such file or directory\n");
    EXPECT_FALSE(exists("A.BAK"));
    EXPECT_FALSE(exists("B.BAK"));

    make({"A.BAK"});
    // With "/a" the failing spec ends the run, and as it comes last on the line it is reached
    // before A.BAK.
    r = zerk({"A.BAK", "NOSUCH.*", "/l", "/a"});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(exists("A.BAK"));
}

TEST_F(ZerkTest, ReadOnlyIsRefusedAndStillListed) {
    make({"A.BAK", "R.BAK", "Z.BAK"});
    chmod((root / "WORK/R.BAK").c_str(), 0444);
    run_result r = zerk({"*.BAK", "/l"});
    // No file name stands in the message; the listing, which still includes R.BAK, does not tell
    // that it was kept.
    EXPECT_EQ(r.err, "ZERK:  - Permission denied\n");
    EXPECT_EQ(r.out, "C:\\WORK\\A.BAK\nC:\\WORK\\R.BAK\nC:\\WORK\\Z.BAK\n");
    EXPECT_TRUE(exists("R.BAK"));
    EXPECT_FALSE(exists("A.BAK"));
    EXPECT_FALSE(exists("Z.BAK"));

    // Read-only through the attribute alone, with /a: the program ends there.
    make({"A.BAK", "Z.BAK"});
    // The host mode is made writable again so that only the attribute marks the file: 0x21 is the
    // read-only bit 0x01 with the archive bit 0x20.
    chmod((root / "WORK/R.BAK").c_str(), 0644);
    set_dos_attributes("R.BAK", "0x21");
    r = zerk({"*.BAK", "/l", "/a"});
    EXPECT_EQ(r.err, "ZERK:  - Permission denied\n");
    // R.BAK is missing from the list this time: with "/a" the run ends at the refusal, before its
    // line is written and before Z.BAK is reached.
    EXPECT_EQ(r.out, "C:\\WORK\\A.BAK\n");
    EXPECT_TRUE(exists("R.BAK"));
    EXPECT_TRUE(exists("Z.BAK"));
}

TEST_F(ZerkTest, HiddenSystemAndDirectoriesAreNeverMatched) {
    make({"H.BAK", "S.BAK", "P.BAK"});
    make_dir(root / "WORK/D.BAK");
    // Hidden is bit 0x02 and system is bit 0x04, each set here together with the archive bit 0x20.
    set_dos_attributes("H.BAK", "0x22");
    set_dos_attributes("S.BAK", "0x24");
    run_result r = zerk({"*.*", "/l"});
    EXPECT_EQ(r.out, "C:\\WORK\\P.BAK\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists("H.BAK"));
    EXPECT_TRUE(exists("S.BAK"));
    EXPECT_TRUE(file_exists(root / "WORK/D.BAK"));

    // Naming such an entry exactly does not help either: it is reported as not found, not as
    // refused. The error lines follow the operands from last to first.
    r = zerk({"D.BAK", "S.BAK", "H.BAK"});
    EXPECT_EQ(r.err, "ZERK: H.BAK - No such file or directory\n"
                     "ZERK: S.BAK - No such file or directory\n"
                     "ZERK: D.BAK - No such file or directory\n");
}

TEST_F(ZerkTest, NamesThatCollideAreAllDeleted) {
    // Host names that differ only in case share one natural DOS name: the
    // first keeps it and the others take aliases. Deleting the first while
    // the search goes on must leave the aliases the search found naming
    // their files.
    const std::vector<std::vector<const char *>> cases = {
        {"FOO", "foo"},
        {"FOO.TXT", "Foo.txt", "foo.txt"},
        {"A.TXT", "a.txt", "B.TXT", "b.txt"},
    };
    for (const auto &names : cases) {
        for (const char *name : names)
            write_file(root / (std::string("WORK/") + name), name);
        run_result r = zerk({"*.*", "/l"});
        EXPECT_EQ(r.err, "") << names[0];
        // The aliases are not spelled out here, so the lines are counted instead: one line for
        // each host file, with none left out or listed twice.
        size_t listed = 0;
        for (char c : r.out)
            listed += c == '\n';
        EXPECT_EQ(listed, names.size()) << r.out;
        for (const char *name : names)
            EXPECT_FALSE(exists(name)) << name;
    }
}

TEST_F(ZerkTest, QueryAnswersComeFromTheKeyboardWhileOperandsArePiped) {
    make({"A.BAK", "B.BAK", "C.BAK"});
    run_spec spec = zerk_spec({"/q", "/l"});
    spec.input = run_spec::INPUT_PIPE;
    spec.input_text = "A.BAK\nB.BAK\nC.BAK\n";
    spec.tty = true;
    // "x" is no answer: it brings a bell, a new line and the same question again. The cursor key
    // sends three bytes but must count as one wrong key, with one bell. The expected texts grow
    // with each repeated question, so that every key is tied to its own point in the dialogue.
    spec.keys = {{"delete: C:\\WORK\\A.BAK? ", "y"},
                 {"delete: C:\\WORK\\B.BAK? ", "x"},
                 {"\a\n\rdelete: C:\\WORK\\B.BAK? ", "\x1b[A"}, // a cursor key
                 {"\a\n\rdelete: C:\\WORK\\B.BAK? \a\n\rdelete: C:\\WORK\\B.BAK? ", "n"},
                 {"delete: C:\\WORK\\C.BAK? ", "Y"}};
    run_result r = run_program(spec);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "delete: C:\\WORK\\A.BAK? \n\r"
                     "C:\\WORK\\A.BAK\n"
                     "delete: C:\\WORK\\B.BAK? \a\n\r"
                     "delete: C:\\WORK\\B.BAK? \a\n\r"
                     "delete: C:\\WORK\\B.BAK? \n\r"
                     "delete: C:\\WORK\\C.BAK? \n\r"
                     "C:\\WORK\\C.BAK\n");
    EXPECT_FALSE(exists("A.BAK"));
    // Two wrong keys and then "n" must leave the file alone; only "y" or "Y" deletes.
    EXPECT_TRUE(exists("B.BAK"));
    EXPECT_FALSE(exists("C.BAK"));
}

TEST_F(ZerkTest, QueryWithoutTerminalDeletesNothing) {
    // The child keeps the test's controlling terminal when it has one.
    int tty = open("/dev/tty", O_RDONLY | O_NOCTTY);
    if (tty >= 0) {
        close(tty);
        GTEST_SKIP() << "the test runs with a controlling terminal";
    }
    make({"A.BAK"});
    run_result r = zerk({"A.BAK", "/q", "/l"});
    EXPECT_EQ(r.err.compare(0, 6, "ZERK: "), 0) << r.err; // the machine's no-terminal line
    EXPECT_TRUE(exists("A.BAK"));
    // The line end in the searched text matters: the question also contains the path, but there it
    // is followed by "? ".
    EXPECT_EQ(r.out.find("C:\\WORK\\A.BAK\n"), std::string::npos);
}

TEST_F(ZerkTest, DeletesTheFilesQuarlFinds) {
    write_file(root / "WORK/A.TXT", "first\nmy draft\n");
    write_file(root / "WORK/B.TXT", "draft one\nfinal\n");
    write_file(root / "WORK/C.TXT", "nothing\ndraft");     // no line end
    write_file(root / "WORK/D.TXT", "the DRAFT\nmore\n");  // case is folded
    write_file(root / "WORK/E.TXT", "x\r\nold draft\r\n"); // CR LF lines
    write_file(root / "WORK/F.DOC", "draft\n");
    // The pattern asks for "draft" directly before a line end. B.TXT has it in mid-line, C.TXT has
    // no line end after it, and F.DOC is outside *.TXT, so these three must survive.
    run_result found = run_program(
        tool_spec("quarl", {"*.TXT", "~draft^0A", "/lM"}, {{'C', root.path}}, "C:\\WORK"));
    // Stops here on failure, since the list found is the input of the deletion below.
    ASSERT_EQ(found.status, 0);
    EXPECT_EQ(found.out, "C:\\WORK\\A.TXT\nC:\\WORK\\D.TXT\nC:\\WORK\\E.TXT\n");

    run_spec spec = zerk_spec({"/l"});
    spec.input = run_spec::INPUT_PIPE;
    spec.input_text = found.out;
    run_result r = run_program(spec);
    // With "/l" the output equals the input line for line: piped names are taken in the order they
    // arrive, not from last to first as on the command line.
    EXPECT_EQ(r.out, found.out);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists("A.TXT"));
    EXPECT_TRUE(exists("B.TXT"));
    EXPECT_TRUE(exists("C.TXT"));
    EXPECT_FALSE(exists("D.TXT"));
    EXPECT_FALSE(exists("E.TXT"));
    EXPECT_TRUE(exists("F.DOC"));
}

} // namespace
