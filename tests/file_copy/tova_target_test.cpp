// tova_target_test.cpp - the target-forming rule of TOVA, called directly
// with the machine set on scratch drives C: (current, at C:\WORK) and D:.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "machine/drives/machine.h"
#include "support/driver.h"
#include "tools/file_copy/target.h"

namespace {

class TargetTest : public ::testing::Test {
  protected:
    scratch_dir c_drive, d_drive;

    void SetUp() override {
        make_dir(c_drive / "WORK");
        make_dir(c_drive / "TMP");
        setenv("ORVANDEL_C", c_drive.path.c_str(), 1);
        setenv("ORVANDEL_D", d_drive.path.c_str(), 1);
        setenv("ORVANDEL_DRIVE", "C:\\WORK", 1);
        machine_reset();
    }
    void TearDown() override {
        unsetenv("ORVANDEL_C");
        unsetenv("ORVANDEL_D");
        unsetenv("ORVANDEL_DRIVE");
        machine_reset();
    }

    static std::string target_of(const char *source, const char *to_path) {
        char target[TARGET_BUF];
        if (!form_target(source, to_path, target)) return "(too long)";
        return target;
    }
};

struct target_case {
    const char *source;
    const char *to_path;
    const char *target;
};

const target_case target_cases[] = {
    // a drive: the current directory of that drive, the source's name
    {"C:\\SRC\\README.TXT", "D:", "D:\\README.TXT"},
    // a directory with a trailing separator, either separator
    {"C:\\SRC\\README.TXT", "C:\\DEST\\", "C:\\DEST\\README.TXT"},
    {"C:\\SRC\\README.TXT", "D:/DEST/", "D:/DEST/README.TXT"},
    // name patterns
    {"C:\\SRC\\README.TXT", "*.BAK", "C:\\WORK\\README.BAK"},
    {"C:\\SRC\\README.TXT", "*.*", "C:\\WORK\\README.TXT"},
    {"C:\\SRC\\README.TXT", "NEW.*", "C:\\WORK\\NEW.TXT"},
    {"C:\\SRC\\README.TXT", "*", "C:\\WORK\\README.TXT"},
    {"C:\\SRC\\MAKEFILE", "*.BAK", "C:\\WORK\\MAKEFILE.BAK"},
    // a new name with and without extension
    {"C:\\SRC\\README.TXT", "NOTES", "C:\\WORK\\NOTES.TXT"},
    {"C:\\SRC\\README.TXT", "NOTES.", "C:\\WORK\\NOTES."},
    {"C:\\SRC\\README.TXT", "NOTES.DOC", "C:\\WORK\\NOTES.DOC"},
    {"C:\\SRC\\MAKEFILE", "NOTES", "C:\\WORK\\NOTES"},
    // an existing directory without a separator is a file in its parent
    {"C:\\SRC\\X.DAT", "C:\\TMP", "C:\\TMP.DAT"},
    // "*" elsewhere and "?" stay as written
    {"C:\\SRC\\README.TXT", "A*B.?XT", "C:\\WORK\\A*B.?XT"},
    // long parts are cut by the path split
    {"C:\\SRC\\README.TXT", "VERYLONGNAME.TEXT", "C:\\WORK\\VERYLONG.TEX"},
    // a relative directory stays relative; typed case is kept
    {"C:\\SRC\\README.TXT", "SUB\\*.OLD", "C:SUB\\README.OLD"},
    {"C:\\SRC\\README.TXT", "d:\\x\\", "d:\\x\\README.TXT"},
    // a drive given with no directory takes that drive's current directory
    {"D:\\README.TXT", "C:*.BAK", "C:\\WORK\\README.BAK"},
};

TEST_F(TargetTest, FormsTargetFromSourceAndToPath) {
    for (const target_case &c : target_cases)
        EXPECT_EQ(target_of(c.source, c.to_path), c.target)
            << "source " << c.source << ", to-path " << c.to_path;
}

TEST_F(TargetTest, TargetThatWouldNotFitIsRefused) {
    // A current directory of 135 characters: "C:" and it and a separator
    // leave room for 5 more characters.
    std::string host = c_drive.path, dos = "C:";
    for (int i = 0; i < 15; ++i) {
        host += "/AAAAAAAA";
        dos += "\\AAAAAAAA";
    }
    make_dir(host);
    setenv("ORVANDEL_DRIVE", dos.c_str(), 1);
    machine_reset();
    EXPECT_EQ(target_of("D:\\README.TXT", "*.*"), "(too long)");
    EXPECT_EQ(target_of("D:\\README.TXT", "C:"), "(too long)");
    EXPECT_EQ(target_of("D:\\README.TXT", "NEWER."), "(too long)");
    EXPECT_EQ(target_of("D:\\README.TXT", "ABCD."), dos + "\\ABCD.");
    EXPECT_EQ(target_of("D:\\README.TXT", "AB.C"), dos + "\\AB.C");
    // a relative or full directory is not filled in
    EXPECT_EQ(target_of("D:\\README.TXT", "SUB\\"), "C:SUB\\README.TXT");
    EXPECT_EQ(target_of("D:\\README.TXT", "C:\\"), "C:\\README.TXT");
}

TEST_F(TargetTest, LongToPathDirectoryIsKeptWhole) {
    // A directory of 136 characters is longer than the path split keeps;
    // cut, it would name another directory ("...\\DD\\").
    std::string dir = "D:";
    for (int i = 0; i < 15; ++i)
        dir += "\\DDDDDDDD";
    dir += "\\";
    ASSERT_EQ(dir.size(), 138u);
    EXPECT_EQ(target_of("C:\\SRC\\A.TXT", dir.c_str()), dir + "A.TXT");
    EXPECT_EQ(target_of("C:\\SRC\\A.TXT", (dir + "*.B").c_str()), dir + "A.B");
    EXPECT_EQ(target_of("C:\\SRC\\README.TXT", dir.c_str()), "(too long)");
}

} // namespace
