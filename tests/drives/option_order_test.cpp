// option_order_test.cpp - options stand after the operands: every program
// but RUN refuses one of its own options written ahead of an operand, with
// one error line that shows the command with the option moved to its end,
// and acts on nothing; an operand that only begins like an option (a file
// named -X.TXT, a "/" path that is no option of the program) is still an
// operand. On every kind of drive with the same files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/drives_fixture.h"

namespace {

using names_t = std::vector<std::string>;

class OptionOrder : public DriveTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(drive.build({
            file("-X.TXT", "dash"),
            file("A.BAK", "a"),
            file("B.BAK", "b"),
            file("L", "the file \\L"),
            file("LIST.TXT", "list"),
            dir("OLD"),
            file("OLD/IN.TXT", "in"),
        }));
    }
};

struct refusal_case {
    const char *program;
    std::vector<std::string> args;
    const char *err; // after "PROGRAM: options go after the "
};

TEST_P(OptionOrder, AnOptionAheadOfTheOperandsIsRefusedAndNothingIsDone) {
    // clang-format off
    const std::vector<refusal_case> cases = {
        {"zerk", {"-q", "*.BAK"}, "file-specs: zerk '*.BAK' -q"},
        {"zerk", {"/l", "A:\\A.BAK"}, "file-specs: zerk 'A:\\A.BAK' /l"},
        {"zerk", {"/A", "*.BAK", "/l"}, "file-specs: zerk '*.BAK' /A /l"},
        {"zerk", {"A.BAK", "-Q", "B.BAK"}, "file-specs: zerk A.BAK B.BAK -Q"},
        {"tova", {"/o", "A.BAK", "C.BAK"}, "from-files and the to-path: tova A.BAK C.BAK /o"},
        {"tova", {"-lT", "A.BAK", "D:"}, "from-files and the to-path: tova A.BAK D: -lT"},
        {"tova", {"/q", "*.BAK", "D:\\"}, "from-files and the to-path: tova '*.BAK' 'D:\\' /q"},
        {"mesk", {"/+01", "*.BAK"}, "file-specs: mesk '*.BAK' /+01"},
        {"mesk", {"-=00", "A.BAK", "/l"}, "file-specs: mesk A.BAK -=00 /l"},
        {"mesk", {"/p", "A.BAK"}, "file-specs: mesk A.BAK /p"},
        {"wunt", {"/lO", "OLD", "NEW"}, "old-dirs and the new-dirs: wunt OLD NEW /lO"},
        {"wunt", {"/a", "OLD", "NEW"}, "old-dirs and the new-dirs: wunt OLD NEW /a"},
        {"quarl", {"/c", "*.BAK", "a"}, "files and the pattern: quarl '*.BAK' a /c"},
        {"quarl", {"-lM", "*.BAK", "a"}, "files and the pattern: quarl '*.BAK' a -lM"},
        {"brone", {"/lN", "*.*"}, "file-paths: brone '*.*' /lN"},
        {"brone", {"/d=01/01/90", "*.*"}, "file-paths: brone '*.*' /d=01/01/90"},
        {"brone", {"/a02", "*.*"}, "file-paths: brone '*.*' /a02"},
        {"brone", {"-x", "*.BAK", "/lN"}, "file-paths: brone '*.BAK' -x /lN"},
        {"nuvra", {"/a", "A:\\"}, "start-path: nuvra 'A:\\' /a"},
        {"plomir", {"/t", "A:\\A.BAK"}, "target-file: plomir 'A:\\A.BAK' /t"},
        {"cirv", {"/wNEW", "A:"}, "drive-letter: cirv A: /wNEW"},
    };
    // clang-format on
    const std::string before = drive.snapshot();
    for (const refusal_case &c : cases) {
        std::string line = c.program;
        for (const std::string &a : c.args)
            line += " " + a;
        run_result r = run(c.program, c.args);
        std::string name = c.program;
        for (char &ch : name)
            ch = (char)toupper((unsigned char)ch);
        EXPECT_EQ(r.status, 1) << line;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_EQ(r.err, name + ": options go after the " + c.err + "\n") << line;
        EXPECT_EQ(drive.snapshot(), before) << line;
    }
    EXPECT_FALSE(file_exists(work / "A.BAK"));
}

// What begins with "-" or "/" but is no option of the program stays an
// operand: the file -X.TXT, and LIST.TXT written as the path -LIST.TXT is
// not (L is an option of ZERK, but /l takes nothing after its letter).
TEST_P(OptionOrder, OperandsThatOnlyBeginLikeAnOptionAreStillOperands) {
    run_result r = run("zerk", {"-X.TXT", "A.BAK", "/l"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "A:\\A.BAK\nA:\\-X.TXT\n");
    expect_consistent("zerk -X.TXT A.BAK");
    EXPECT_EQ(drive.names(), names_t({"B.BAK", "L", "LIST.TXT", "OLD"}));

    // "/LIST.TXT" is the path \LIST.TXT for ZERK, whose /l takes nothing more.
    r = run("zerk", {"/LIST.TXT", "B.BAK", "/l"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A:\\B.BAK\nA:/LIST.TXT\n"); // the path as written, completed
    expect_consistent("zerk /LIST.TXT B.BAK");
    EXPECT_EQ(drive.names(), names_t({"L", "OLD"}));
    EXPECT_EQ(drive.content("L"), "the file \\L");
}

// A file named like an option as the last operand, written with its drive.
TEST_P(OptionOrder, TheLastOperandWithItsDrive) {
    run_result r = run("tova", {"-X.TXT", "A:-Y.TXT", "/lT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A:\\-Y.TXT\n");
    expect_consistent("tova -X.TXT A:-Y.TXT");
    EXPECT_EQ(drive.content("-Y.TXT"), "dash");
}

// A BRONE criterion it cannot apply is refused before anything is listed,
// and the same criterion written well lists.
TEST_P(OptionOrder, BroneRefusesCriteriaItCannotApply) {
    const struct {
        const char *option, *err;
    } refused[] = {
        {"/dX01/01/90", "BRONE: invalid date or format\n"},
        {"/d=01/01/90x", "BRONE: invalid date or format\n"},
        {"/lX", "BRONE: lX is not a valid option\n"},
        {"/l", "BRONE: l is not a valid option\n"},
        {"/sGabc", "BRONE: invalid size\n"},
        {"/s55", "BRONE: invalid size\n"},
        {"/tx10:30", "BRONE: invalid time or bad format\n"},
        {"/q", "BRONE: q is not a valid option\n"},
    };
    for (const auto &c : refused) {
        run_result r = run("brone", {"A:\\*.BAK", c.option});
        EXPECT_EQ(r.status, 1) << c.option;
        EXPECT_EQ(r.out, "") << c.option;
        EXPECT_EQ(r.err, c.err) << c.option;
    }
    run_result r = run("brone", {"A:\\*.BAK", "/dG01/01/90", "/sL2", "/lN"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "A.BAK\nB.BAK\n");
}

INSTANTIATE_TEST_SUITE_P(Drive, OptionOrder, ::testing::ValuesIn(every_drive_kind()),
                         drive_kind_test_name);

// RUN's operands are command lines: one that begins like RUN's own /s is
// run as a command, not refused.
TEST(OptionOrderRun, CommandLinesAreNotRefused) {
    scratch_dir dir;
    run_spec s = tool_spec("run", {"-s", "echo hi", "/s"}, {{'C', dir.path}}, "C:\\");
    run_result r = run_program(s);
    EXPECT_EQ(r.err.find("options go after"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "hi\n");
}

} // namespace
