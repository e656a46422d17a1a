// filespec_test.cpp - expand_filespec and complete_path on real folder
// drives: the paths they yield, a spec that matches nothing, the end of a
// search, and a full path too long to be built whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame/dos.h"
#include "frame/filespec.h"
#include "frame/frame.h"
#include "machine/drives/machine.h"
#include "support/driver.h"

namespace {

// Checks how DOS file specs become paths, against real host directories that stand in for drives C
// and D. Setup fills both trees, then use_machine publishes their locations and the starting
// directory through environment variables and resets the machine. Most expansion tests go through
// expand, which runs one search to its end and gathers the paths and the error text. The
// completion tests call complete_path directly and then check that the current drive has not
// moved. Cases that end the process run in a death-test child, so their changes to global state
// stay out of the parent.
class FilespecTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so a test may add files here without
    // upsetting another.
    scratch_dir c_root, d_root;

    void SetUp() override {
        write_file(c_root / "AUTOEXEC.BAT", "@echo off\n");
        write_file(c_root / "CONFIG.SYS", "files=20\n");
        write_file(c_root / "WORK/A.TXT", "a\n");
        write_file(c_root / "WORK/B.TXT", "b\n");
        write_file(c_root / "WORK/NOTES.DOC", "n\n");
        write_file(c_root / "WORK/SUB/C.TXT", "c\n");
        write_file(d_root / "X.DAT", "x\n");
        write_file(d_root / "DATA/Y.DAT", "y\n");
        use_machine("C:\\WORK");
        set_tool_name("TEST");
    }
    void TearDown() override {
        // Environment variables belong to the whole process and outlive the fixture, so they are
        // removed before the machine is reset.
        unsetenv("ORVANDEL_C");
        unsetenv("ORVANDEL_D");
        unsetenv("ORVANDEL_DRIVE");
        machine_reset();
    }

    // Tests call this again to start from another directory. The variables are set before the
    // reset, so that nothing read after it can be the old values.
    void use_machine(const std::string &drive) {
        setenv("ORVANDEL_C", c_root.path.c_str(), 1);
        setenv("ORVANDEL_D", d_root.path.c_str(), 1);
        setenv("ORVANDEL_DRIVE", drive.c_str(), 1);
        machine_reset();
    }

    // Every path that one operand yields, as the tools loop on it; the
    // error lines it wrote go to *errors.
    static std::vector<std::string> expand(const char *spec, unsigned mask,
                                           std::string *errors = nullptr) {
        // Set once, ahead of the loop: the first call starts a new search and the later calls
        // carry it on.
        option_flags = OPT_NEW_OPERAND;
        std::vector<std::string> paths;
        char out[PATH_BUF];
        testing::internal::CaptureStderr();
        while (expand_filespec(spec, 0, mask, out, sizeof out))
            paths.push_back(out);
        // This also ends the capture, so it runs even when the caller wants no errors; GoogleTest
        // allows only one stderr capture at a time.
        std::string err = testing::internal::GetCapturedStderr();
        if (errors) *errors = err;
        return paths;
    }
};

using paths = std::vector<std::string>;

TEST_F(FilespecTest, FillsInCurrentDriveAndDirectory) {
    // With neither drive nor directory in the spec, both come from the machine's current state.
    // SUB is missing from the *.* result because 0x21 lacks the directory bit, 0x10.
    EXPECT_EQ(expand("*.TXT", 0x21), (paths{"C:\\WORK\\A.TXT", "C:\\WORK\\B.TXT"}));
    EXPECT_EQ(expand("*.*", 0x21),
              (paths{"C:\\WORK\\A.TXT", "C:\\WORK\\B.TXT", "C:\\WORK\\NOTES.DOC"}));
}

TEST_F(FilespecTest, KeepsTheDirectoryAndDriveAsTyped) {
    // Only the last component is replaced by the name found; what stands before it keeps its case
    // and slashes, so sub/c.txt gives C:sub/C.TXT. A missing drive is filled in, yet a relative
    // directory stays relative. D:*.DAT names no directory, so D's own current directory, the
    // root, is added.
    struct {
        const char *spec;
        paths expected;
    } cases[] = {
        {"SUB\\*.TXT", {"C:SUB\\C.TXT"}},
        {"sub/c.txt", {"C:sub/C.TXT"}},
        {"..\\*.BAT", {"C:..\\AUTOEXEC.BAT"}},
        {"\\*.BAT", {"C:\\AUTOEXEC.BAT"}},
        {"C:\\WORK\\SUB\\*.*", {"C:\\WORK\\SUB\\C.TXT"}},
        {"c:sub\\*.txt", {"c:sub\\C.TXT"}},
        {"D:*.DAT", {"D:\\X.DAT"}},
        {"d:data\\*.dat", {"d:data\\Y.DAT"}},
    };
    for (auto &c : cases)
        EXPECT_EQ(expand(c.spec, 0x21), c.expected) << c.spec;
}

TEST_F(FilespecTest, OneSeparatorAtTheRoot) {
    // The root already ends in a backslash, so joining the name must not add a second one.
    use_machine("C:\\");
    EXPECT_EQ(expand("*.BAT", 0x21), (paths{"C:\\AUTOEXEC.BAT"}));
}

TEST_F(FilespecTest, OtherDriveLeavesTheCurrentDriveAsItWas) {
    EXPECT_EQ(expand("D:*.DAT", 0x21), (paths{"D:\\X.DAT"}));
    // Drives count from zero at A, so 2 is C.
    EXPECT_EQ(dos_get_drive(), 2);
    char cwd[PATH_BUF];
    ASSERT_EQ(dos_getcwd(cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "C:\\WORK");
}

TEST_F(FilespecTest, SubdirectoryEntriesWithTheFullMask) {
    use_machine("C:\\WORK\\SUB");
    EXPECT_EQ(expand("*.*", 0xFF),
              (paths{"C:\\WORK\\SUB\\.", "C:\\WORK\\SUB\\..", "C:\\WORK\\SUB\\C.TXT"}));
}

TEST_F(FilespecTest, SingleFileThenTheEndWithoutReport) {
    std::string errors;
    EXPECT_EQ(expand("A.TXT", 0x21, &errors), (paths{"C:\\WORK\\A.TXT"}));
    EXPECT_EQ(errors, "");
    // The end of the search leaves error number 2 behind.
    EXPECT_EQ(error_number, 2);
    // Without a new operand the finished search yields nothing more.
    char out[PATH_BUF];
    testing::internal::CaptureStderr();
    EXPECT_EQ(expand_filespec("A.TXT", 0, 0x21, out, sizeof out), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FilespecTest, SpecMatchingNothingIsOneErrorLine) {
    // Four ways to miss: no such name, no such directory, an unmapped drive, and a file that
    // exists only in the root while the search runs in WORK.
    const char *specs[] = {"NOSUCH.*", "NODIR\\*.*", "Q:*.*", "*.BAT"};
    for (const char *spec : specs) {
        std::string errors;
        EXPECT_EQ(expand(spec, 0x21, &errors), paths{}) << spec;
        // An unmapped letter is named once by the machine, before the line.
        std::string warning = spec[0] == 'Q' ? "orvandel: warning: drive Q: is not mapped\n" : "";
        EXPECT_EQ(errors, warning + "TEST: " + spec + " - No such file or directory\n");
    }
}

TEST_F(FilespecTest, HiddenAndDirectoriesNeedTheirMaskBits) {
    // The same name is found or not by mask alone: SUB is a directory, which 0x21 leaves out and
    // 0x10 lets in.
    EXPECT_EQ(expand("SUB", 0x21), paths{});
    EXPECT_EQ(expand("SUB", 0x10), (paths{"C:\\WORK\\SUB"}));
}

TEST_F(FilespecTest, AbortBitMakesNoMatchFatal) {
    // The exit status alone proves nothing, since the block itself ends with 1 if the call
    // returns. The closing $ decides it: a "went on" line after the message would break the match.
    EXPECT_EXIT(
        {
            option_flags = OPT_NEW_OPERAND | OPT_ABORT;
            char out[PATH_BUF];
            expand_filespec("NOSUCH.*", 0, 0x21, out, sizeof out);
            fprintf(stderr, "went on\n");
            exit(1);
        },
        ::testing::ExitedWithCode(1), "TEST: NOSUCH\\.\\* - No such file or directory\n$");
}

TEST_F(FilespecTest, CompletePathJoinsItsParts) {
    // A dot is added only if the extension lacks one, and a separator only if the directory ends
    // in neither slash. An empty directory becomes the drive's current one, ending in a separator
    // even when no name follows.
    struct {
        const char *drive, *dir, *name, *ext, *expected;
    } cases[] = {
        {"A:", "\\DOS\\", "FILE", "TXT", "A:\\DOS\\FILE.TXT"},
        {"A:", "\\DOS\\", "FILE", ".TXT", "A:\\DOS\\FILE.TXT"},
        {"A:", "\\DOS", "FILE", "TXT", "A:\\DOS\\FILE.TXT"},
        {"A:", "\\DOS/", "FILE", "", "A:\\DOS/FILE"},
        {"", "SUB\\", "X", "", "C:SUB\\X"},
        {"", "", "", "", "C:\\WORK\\"},
        {"", "", "F.TXT", "", "C:\\WORK\\F.TXT"},
        {"D:", "", "", "", "D:\\"},
        {"d:", "", "N", "E", "d:\\N.E"},
    };
    for (auto &c : cases) {
        char out[PATH_BUF];
        complete_path(out, c.drive, c.dir, c.name, c.ext);
        EXPECT_STREQ(out, c.expected) << c.drive << "|" << c.dir << "|" << c.name << "|" << c.ext;
        // Holds for the D: rows too, so completing a path on another drive must end with C current
        // again.
        EXPECT_EQ(dos_get_drive(), 2);
    }
}

TEST_F(FilespecTest, CompletePathUsesEachDrivesCurrentDirectory) {
    use_machine("D:\\DATA");
    char out[PATH_BUF];
    complete_path(out, "", "", "Y.DAT", "");
    EXPECT_STREQ(out, "D:\\DATA\\Y.DAT");
    // C is at its root here, not in WORK, because use_machine was called again with a D directory.
    complete_path(out, "C:", "", "", "");
    EXPECT_STREQ(out, "C:\\");
    EXPECT_EQ(dos_get_drive(), 3);
}

TEST_F(FilespecTest, CompletePathWithNoSuchDriveTakesTheCurrentDirectory) {
    char out[PATH_BUF];
    // Neither an unmapped letter nor a digit can be switched to, so the directory comes from the
    // current drive, C, while the drive text stays as given.
    complete_path(out, "Q:", "", "F", "");
    EXPECT_STREQ(out, "Q:\\WORK\\F");
    complete_path(out, "1:", "", "F", "");
    EXPECT_STREQ(out, "1:\\WORK\\F");
    EXPECT_EQ(dos_get_drive(), 2);
}

TEST_F(FilespecTest, PathTooLongIsReportedNotCut) {
    // A current directory of 130 characters: "C:\" + it + "\" + a 12-
    // character name is 146, more than a path may hold; a 5-character name
    // still fits.
    std::string dir;
    // Each turn adds nine characters, an eight-character name such as NAME10XY and a slash: 14 * 9
    // + 4 for END1 = 130.
    for (int i = 0; i < 14; ++i)
        dir += "NAME" + std::to_string(10 + i) + "XY/";
    dir += "END1";
    ASSERT_EQ(dir.size(), 130u);
    write_file(c_root / (dir + "/LONGNAME.TXT"), "l\n");
    write_file(c_root / (dir + "/S.TXT"), "s\n");
    std::string dos_dir = dir;
    for (char &ch : dos_dir)
        if (ch == '/') ch = '\\';
    use_machine("C:\\" + dos_dir);
    std::string errors;
    paths got = expand("*.TXT", 0x21, &errors);
    // The search goes on past the name that does not fit: S.TXT, at 3 + 130 + 1 + 5 = 139
    // characters, is still returned.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "C:\\" + dos_dir + "\\S.TXT");
    EXPECT_EQ(errors, "TEST: LONGNAME.TXT: path too long - No such file or directory\n");
}

// Completing a path switches drives inside the program: nothing written so
// far leaves the standard-output buffer for it. A failed switch writes its
// message after that output.
TEST_F(FilespecTest, DriveSwitchesOfPathCompletionFlushNothing) {
    // Exit codes 2 to 6 tell which step failed. Standard output goes to a file through a full
    // buffer, so the file's size shows whether a flush happened: still 0 after the search has
    // found A.TXT and B.TXT, then 7, the length of "before" and its newline, once the switch to q:
    // has failed.
    EXPECT_EXIT(
        {
            std::string out_path = c_root / "OUT.LOG";
            int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0) exit(2);
            static char buffer[4096];
            setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
            printf("before\n");
            option_flags = OPT_NEW_OPERAND;
            char path[PATH_BUF];
            int found = 0;
            while (expand_filespec("*.TXT", 0, 0x21, path, sizeof path))
                ++found;
            if (found != 2) exit(3);
            struct stat st;
            if (stat(out_path.c_str(), &st) != 0 || st.st_size != 0) exit(4);
            if (dos_system("q:") != 1) exit(5);
            if (stat(out_path.c_str(), &st) != 0 || st.st_size != 7) exit(6);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "^Invalid drive specification\n$");
}

} // namespace
