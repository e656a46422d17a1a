// conventions_test.cpp - what every program does as a Linux program: its
// exit status (0 without an error line, 1 with one, fatal or not; RUN's its
// own, never its commands'), and --help and --version as the only argument.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/driver.h"
#include "support/image.h"

namespace {

const char *const programs[] = {"brone", "cirv", "mesk", "nuvra", "plomir",
                                "quarl", "run",  "tova", "wunt",  "zerk"};

std::string upper(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return text;
}

// A folder drive C: with a few files and directories, and a FAT12 image A:
// holding a labelled volume and one deleted file.
struct machine_fixture {
    scratch_dir dir;
    machine_fixture() {
        write_file(dir / "c/A.TXT", "alpha\n");
        write_file(dir / "c/DEL.TXT", "delete me\n");
        make_dir(dir / "c/SUB");
        make_dir(dir / "c/OLD");
        write_file(dir / "c/OLD/IN.TXT", "in\n");
        make_volume(dir / "a.img", 1440, "-n WORK");
        write_file(dir / "letter.txt", std::string(3000, 'l'));
        image_copy_in(dir / "a.img", dir / "letter.txt", "::/LETTER.TXT");
        image_delete(dir / "a.img", "::/LETTER.TXT");
    }
    run_spec spec(const std::string &program, const std::vector<std::string> &args) {
        run_spec s;
        s.program = program;
        s.args = args;
        s.drives = {{'C', dir / "c"}, {'A', dir / "a.img"}, {'B', dir / "none.img"}};
        s.drive = "C:\\";
        // RUN's commands find the programs by the search path.
        const char *path = getenv("PATH");
        s.env["PATH"] = std::string(ORVANDEL_BIN_DIR) + ":" + (path ? path : "/usr/bin:/bin");
        return s;
    }
};

struct status_case {
    const char *what;
    const char *program;
    std::vector<std::string> args;
    std::string input; // standard input (a pipe) when not empty
    int status;
    const char *err;     // standard error, exactly
    const char *out_has; // a text standard output holds ("" for none)
};

// Each program on its success path, a fatal error and a minor one. BRONE,
// NUVRA, PLOMIR and CIRV have no minor errors (every error line of theirs
// ends the program): their further rows are a second fatal error, or a run
// that finds nothing and writes no error line.
TEST(ExitStatus, ZeroWithoutAnErrorLineOneWithOne) {
    const std::string long_line(300, 'x');
    // clang-format off
    const std::vector<status_case> cases = {
        {"quarl finds", "quarl", {"A.TXT", "~alpha", "/lM"}, "", 0, "", "C:\\A.TXT"},
        {"quarl without a pattern", "quarl", {}, "", 1, "QUARL: pattern missing\n", ""},
        {"quarl, one spec missing", "quarl", {"A.TXT", "NOSUCH.TXT", "~alpha", "/lM"}, "", 1, "QUARL: NOSUCH.TXT - No such file or directory\n", "C:\\A.TXT"},
        {"run", "run", {"echo hi"}, "", 0, "", "hi\n"},
        // A command's failure is the command's, not RUN's.
        {"run of a failing command", "run", {"false"}, "", 0, "", "for false"},
        {"run of a program that reports an error", "run", {"zerk NOSUCH.TXT"}, "", 0, "ZERK: NOSUCH.TXT - No such file or directory\n", "for "},
        // The interpreter's message is no error line of RUN's.
        {"run of a drive that is none", "run", {"Q:"}, "", 0, "Invalid drive specification\n", "for Q:"},
        {"run with a bad option", "run", {"echo hi", "/q"}, "", 1, "RUN: q is not a valid option\n", ""},
        {"run, one line too long", "run", {}, long_line + "\necho after\n", 1, "RUN: operand too long\n", "after\n"},
        {"tova copies", "tova", {"A.TXT", "SUB\\"}, "", 0, "", ""},
        {"tova without a to-path", "tova", {}, "", 1, "TOVA: to filespec missing\n", ""},
        {"tova, one spec missing", "tova", {"A.TXT", "NOSUCH.TXT", "SUB\\", "/lF"}, "", 1, "TOVA: NOSUCH.TXT - No such file or directory\n", "C:\\A.TXT"},
        {"mesk lists", "mesk", {"A.TXT", "/l"}, "", 0, "", "C:\\A.TXT = 20"},
        {"mesk with a bad value", "mesk", {"A.TXT", "/=100"}, "", 1, "MESK: attribute value invalid or not in hex format\n", ""},
        {"mesk, one spec missing", "mesk", {"A.TXT", "NOSUCH.TXT", "/l"}, "", 1, "MESK: NOSUCH.TXT - No such file or directory\n", "C:\\A.TXT = 20"},
        {"brone lists", "brone", {"*.TXT", "/lN"}, "", 0, "", "A.TXT"},
        // Nothing listed is no error.
        {"brone lists nothing", "brone", {"NOSUCH.*", "/lN"}, "", 0, "", ""},
        {"brone with a bad option", "brone", {"/q"}, "", 1, "BRONE: q is not a valid option\n", ""},
        {"brone with a bad size", "brone", {"/s=-1"}, "", 1, "BRONE: invalid size\n", ""},
        {"wunt renames", "wunt", {"OLD", "NEW", "/lN"}, "", 0, "", "NEW"},
        {"wunt without a new name", "wunt", {}, "", 1, "WUNT: new dir-spec missing\n", ""},
        {"wunt, one old name missing", "wunt", {"OLD", "NOSUCH", "NEW", "/lN"}, "", 1, "WUNT: NOSUCH - No such file or directory\n", "NEW"},
        {"zerk deletes", "zerk", {"DEL.TXT", "/l"}, "", 0, "", "C:\\DEL.TXT"},
        {"zerk with a bad option", "zerk", {"DEL.TXT", "/x"}, "", 1, "ZERK: x is not a valid option\n", ""},
        {"zerk, one spec missing", "zerk", {"DEL.TXT", "NOSUCH.TXT", "/l"}, "", 1, "ZERK: NOSUCH.TXT - No such file or directory\n", "C:\\DEL.TXT"},
        {"nuvra finds", "nuvra", {"\\*.TXT"}, "", 0, "", "C:\\OLD\\IN.TXT"},
        {"nuvra with a bad option", "nuvra", {"/b"}, "", 1, "NUVRA: b is not a valid option\n", ""},
        {"plomir tests", "plomir", {"A:\\LETTER.TXT", "/t"}, "", 0, "", "12 bit FAT"},
        {"plomir without a target", "plomir", {}, "", 1, "PLOMIR: no target file given\n", ""},
        {"plomir, no such deleted file", "plomir", {"A:\\NOSUCH.TXT", "/t"}, "", 1, "PLOMIR: target file not found\n", ""},
        {"cirv reads", "cirv", {"A:"}, "", 0, "", ""},
        {"cirv on an image that is not there", "cirv", {"B:"}, "", 1, "orvandel: warning: drive B: @B@: no such file\nCIRV: sector read error - No such file or directory\n", ""},
        {"cirv without a drive", "cirv", {}, "", 1, "CIRV: no target drive given\n", ""},
    };
    // clang-format on
    for (const status_case &c : cases) {
        machine_fixture m;
        run_spec s = m.spec(c.program, c.args);
        if (!c.input.empty()) {
            s.input = run_spec::INPUT_PIPE;
            s.input_text = c.input;
        }
        run_result r = run_program(s);
        EXPECT_EQ(r.status, c.status) << c.what;
        // The drive warning names B:'s host path, which is the fixture's.
        std::string err = c.err;
        size_t at = err.find("@B@");
        if (at != std::string::npos) err.replace(at, 3, m.dir / "none.img");
        EXPECT_EQ(r.err, err) << c.what;
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.what << ": " << r.out;
    }
}

TEST(LongOptions, HelpIsTheHelpScreenAndVersionOneLine) {
    machine_fixture m;
    for (const char *program : programs) {
        run_result dos_help = run_program(m.spec(program, {"?"}));
        run_result help = run_program(m.spec(program, {"--help"}));
        EXPECT_EQ(help.status, 0) << program;
        EXPECT_EQ(help.err, "") << program;
        EXPECT_EQ(help.out, dos_help.out) << program;
        EXPECT_EQ(help.out.compare(0, 10, "Orvandel ["), 0) << program;

        run_result version = run_program(m.spec(program, {"--version"}));
        EXPECT_EQ(version.status, 0) << program;
        EXPECT_EQ(version.err, "") << program;
        EXPECT_EQ(version.out, upper(program) + " (Orvandel) 3.0\n");
    }
}

// Only the whole command line is a long option: anywhere else the words are
// scanned as the program's own options and operands.
TEST(LongOptions, WithOtherArgumentsScannedAsBefore) {
    machine_fixture m;
    run_result r = run_program(m.spec("zerk", {"DEL.TXT", "--help"}));
    EXPECT_EQ(r.err, "ZERK: - is not a valid option\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_exists(m.dir / "c/DEL.TXT"));

    r = run_program(m.spec("mesk", {"--version", "A.TXT", "/l"}));
    EXPECT_EQ(r.err, "MESK: --version - No such file or directory\n");
    EXPECT_EQ(r.out, "C:\\A.TXT = 20\n");
    EXPECT_EQ(r.status, 1);

    r = run_program(m.spec("brone", {"--help", "/lN"}));
    EXPECT_EQ(r.out.find("Orvandel ["), std::string::npos) << r.out;
}

} // namespace
