// mesk_test.cpp - MESK end to end: the built program on a scratch folder
// drive C:, current directory its root. The attribute bytes are checked on
// the host: read-only is the owner's write permission, the other bits are
// the user.DOSATTRIB extended attribute.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

#include "support/driver.h"
#include "support/drives_fixture.h"

namespace {

// The hidden, system and archive bits of a regular file as the host keeps
// them: user.DOSATTRIB in its hex text form, or the archive bit alone when
// the file has no such attribute.
long dosattrib_bits(const std::string &path) {
    char text[64] = {0};
    ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
    if (n <= 0) return 0x20;
    return strtol(text, nullptr, 16) & 0x26;
}

bool owner_writable(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
}

class MeskTest : public ::testing::Test {
  protected:
    scratch_dir c_drive;

    std::string host(const std::string &name) const { return c_drive / name; }

    run_spec spec(const std::vector<std::string> &args) const {
        return tool_spec("mesk", args, {{'C', c_drive.path}}, "C:\\");
    }
    run_result mesk(const std::vector<std::string> &args) const { return run_program(spec(args)); }
    // The attribute byte as MESK itself shows it.
    std::string view(const std::string &name) const { return mesk({name}).out; }
};

TEST_F(MeskTest, HelpScreen) {
    run_result r = mesk({"?", "/+01"});
    EXPECT_EQ(r.out, golden_file("file_attributes/help.out"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(MeskTest, ViewsAttributeBytesInLowerCaseHex) {
    write_file(host("H.TXT"), "h");
    set_dos_attrib(host("H.TXT"), "0x22");
    write_file(host("R.TXT"), "r");
    chmod(host("R.TXT").c_str(), 0444);
    write_file(host("S.SYS"), "s");
    set_dos_attrib(host("S.SYS"), "0x26");
    make_dir(host("SUB"));
    write_file(host("Z.TXT"), "z");
    set_dos_attrib(host("Z.TXT"), "0x0");

    run_result r = mesk({"*.TXT"});
    EXPECT_EQ(r.out, "22\n21\n0\n");
    EXPECT_EQ(r.err, "");

    r = mesk({"*.*", "/l"});
    EXPECT_EQ(r.out,
              "C:\\H.TXT = 22\nC:\\R.TXT = 21\nC:\\S.SYS = 26\nC:\\SUB = 10\nC:\\Z.TXT = 0\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(MeskTest, WriteOperators) {
    struct write_case {
        const char *initial; // user.DOSATTRIB of the fresh file, "" for none (archive)
        std::vector<std::string> options;
        const char *shown; // what MESK shows afterwards
        long bits;         // hidden/system/archive on the host afterwards
        bool writable;
    };
    const write_case cases[] = {
        {"", {"/+01"}, "21\n", 0x20, false},
        {"0x21", {"/-21"}, "0\n", 0x00, true},
        {"0x27", {"/=02"}, "2\n", 0x02, true},
        {"", {"/=27x"}, "27\n", 0x26, false}, // reading stops at the x
        {"", {"-+06"}, "26\n", 0x26, true},
        {"0x23", {"--20"}, "3\n", 0x02, false},
        {"0x23", {"-=  4"}, "4\n", 0x04, true},
        // the leftmost write option stands
        {"", {"/+01", "/-01"}, "21\n", 0x20, false},
        {"0x21", {"/-01", "/+01"}, "20\n", 0x20, true},
    };
    for (const write_case &c : cases) {
        std::string what = testing::PrintToString(c.options) + " on " + c.initial;
        scratch_dir root;
        std::string file = root / "F.TXT";
        write_file(file, "f");
        if (*c.initial) set_dos_attrib(file, c.initial);
        if (*c.initial && (strtol(c.initial, nullptr, 16) & 1)) chmod(file.c_str(), 0444);
        run_spec s = spec({"F.TXT"});
        s.drives['C'] = root.path;
        for (const std::string &o : c.options)
            s.args.push_back(o);
        run_result r = run_program(s);
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, "") << what;
        s.args = {"F.TXT"};
        EXPECT_EQ(run_program(s).out, c.shown) << what;
        EXPECT_EQ(dosattrib_bits(file), c.bits) << what;
        EXPECT_EQ(owner_writable(file), c.writable) << what;
    }
}

TEST_F(MeskTest, BadValuesRefusedBeforeAnyFile) {
    write_file(host("F.TXT"), "f");
    for (const char *option : {"/=100", "/+xyz", "/=", "/=-1", "-+", "/-fff"}) {
        run_result r = mesk({"F.TXT", option, "/l"});
        EXPECT_EQ(r.err, "MESK: attribute value invalid or not in hex format\n") << option;
        EXPECT_EQ(r.out, "") << option;
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(view("F.TXT"), "20\n");
}

TEST_F(MeskTest, BadOption) {
    write_file(host("F.TXT"), "f");
    run_result r = mesk({"F.TXT", "/+01", "/x"});
    EXPECT_EQ(r.err, "MESK: x is not a valid option\n");
    EXPECT_EQ(r.out, "");
    r = mesk({"F.TXT", "/*1"});
    EXPECT_EQ(r.err, "MESK: * is not a valid option\n");
    EXPECT_EQ(view("F.TXT"), "20\n");
}

TEST_F(MeskTest, ListAndPipeLinesInWriteMode) {
    write_file(host("A.TXT"), "a");
    write_file(host("B.TXT"), "b");
    run_result r = mesk({"*.TXT", "/p", "/l", "/+02"});
    EXPECT_EQ(r.out, "\xff"
                     "C:\\A.TXT\nC:\\A.TXT\n\xff"
                     "C:\\B.TXT\nC:\\B.TXT\n");
    EXPECT_EQ(r.err, "");
    r = mesk({"A.TXT", "/p"});
    EXPECT_EQ(r.out, "\xff"
                     "C:\\A.TXT\n22\n");
}

TEST_F(MeskTest, DirectoryAndLabelBitsRefused) {
    write_file(host("A.TXT"), "a");
    write_file(host("B.TXT"), "b");
    for (const char *option : {"/+10", "/=08", "/=30"}) {
        run_result r = mesk({"A.TXT", option, "/l"});
        EXPECT_EQ(r.out, "C:\\A.TXT\n") << option;
        EXPECT_EQ(r.err, "MESK: C:\\A.TXT - Permission denied\n") << option;
    }
    // A minor error: the next file is still tried, unless /a.
    run_result r = mesk({"*.TXT", "/+08"});
    EXPECT_EQ(r.err, "MESK: C:\\A.TXT - Permission denied\nMESK: C:\\B.TXT - Permission denied\n");
    r = mesk({"*.TXT", "/+08", "/a"});
    EXPECT_EQ(r.err, "MESK: C:\\A.TXT - Permission denied\n");
    EXPECT_EQ(view("A.TXT"), "20\n");
    EXPECT_TRUE(owner_writable(host("A.TXT")));
}

TEST_F(MeskTest, QueryReadsOneCharacterOfStandardInput) {
    write_file(host("A.TXT"), "a");
    write_file(host("B.TXT"), "b");
    write_file(host("C.TXT"), "c");
    struct query_case {
        const char *input;
        const char *out;
    };
    const query_case cases[] = {
        // Y accepts A; the line end after it is the reply for B; C gets "Y"
        {"Y\nY",
         "view/change: C:\\A.TXT? 20\nview/change: C:\\B.TXT? view/change: C:\\C.TXT? 20\n"},
        // only an upper-case Y accepts; the end of input declines
        {"y", "view/change: C:\\A.TXT? view/change: C:\\B.TXT? view/change: C:\\C.TXT? "},
        {"NYN", "view/change: C:\\A.TXT? view/change: C:\\B.TXT? 20\nview/change: C:\\C.TXT? "},
    };
    for (const query_case &c : cases) {
        run_spec s = spec({"*.TXT", "/q"});
        s.input = run_spec::INPUT_PIPE;
        s.input_text = c.input;
        run_result r = run_program(s);
        EXPECT_EQ(r.out, c.out) << c.input;
        EXPECT_EQ(r.err, "") << c.input;
    }
}

TEST_F(MeskTest, QueryDeclinedLeavesTheFile) {
    write_file(host("A.TXT"), "a");
    write_file(host("B.TXT"), "b");
    run_spec s = spec({"*.TXT", "/q", "/l", "/+01"});
    s.input = run_spec::INPUT_PIPE;
    s.input_text = "NY";
    run_result r = run_program(s);
    EXPECT_EQ(r.out, "view/change: C:\\A.TXT? view/change: C:\\B.TXT? C:\\B.TXT\n");
    EXPECT_TRUE(owner_writable(host("A.TXT")));
    EXPECT_FALSE(owner_writable(host("B.TXT")));
}

TEST_F(MeskTest, QueryRepliesShareTheStreamOfOperands) {
    write_file(host("A.TXT"), "a");
    write_file(host("B.TXT"), "b");
    run_spec s = spec({"/q"});
    s.input = run_spec::INPUT_PIPE;
    // operand A.TXT, reply Y, then the rest of that line ("\n") is an empty
    // operand, operand B.TXT, reply N
    s.input_text = "A.TXT\nY\nB.TXT\nN";
    run_result r = run_program(s);
    EXPECT_EQ(r.out, "view/change: C:\\A.TXT? 20\nview/change: C:\\B.TXT? ");
    EXPECT_EQ(r.err, "MESK:  - No such file or directory\n");
}

TEST_F(MeskTest, SpecMatchingNothing) {
    write_file(host("A.TXT"), "a");
    run_result r = mesk({"A.TXT", "NOSUCH.*"});
    EXPECT_EQ(r.err, "MESK: NOSUCH.* - No such file or directory\n");
    EXPECT_EQ(r.out, "20\n");
    r = mesk({"A.TXT", "NOSUCH.*", "/a"});
    EXPECT_EQ(r.err, "MESK: NOSUCH.* - No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

} // namespace
