// paths_test.cpp - DOS paths on folder drives (paths.cpp): lookups in any case
// and separator, ".." inside the drive, the 143-character limit, drives without
// a folder, the current directory, trailing separators, a child of the runner.

#include "folder_fixture.h"

namespace {

TEST_F(FolderTest, LookupIgnoresCaseAndSeparatorKind) {
    write_file(host("SUB/Readme.Txt"), "readme");
    write_file(host("LONGFILE.TEX"), "long");
    const struct {
        const char *path;
        const char *content;
    } cases[] = {
        {"C:\\SUB\\README.TXT", "readme"},
        {"c:\\sub\\readme.txt", "readme"},
        {"C:/Sub/ReadMe.TXT", "readme"},
        {"\\sub/README.txt", "readme"},
        {"sub\\readme.txt", "readme"},
        {"C:sub\\.\\readme.txt", "readme"},
        {"C:\\SUB\\..\\SUB\\README.TXT", "readme"},
        {"C:\\SUB\\READMEX.TXT", "<error 2>"},
        {"C:\\SUB\\README.TXT\\X", "<error 3>"},
        // DOS cuts a long base to 8 characters and an extension to 3.
        {"C:\\longfilename.text", "long"},
        {"C:\\SUB\\READ*.TXT", "<error 2>"}, // no wildcards outside a search
    };
    for (const auto &c : cases)
        EXPECT_EQ(dos_content(c.path), c.content) << c.path;
}

// Calls on one directory after another resolve each path in full: the
// directory a path names depends on its own text, the current directory,
// and what the machine has renamed since.
TEST_F(FolderTest, SuccessiveLookupsFollowTheirOwnPaths) {
    write_file(host("A.TXT"), "root");
    write_file(host("SUB/A.TXT"), "sub");
    write_file(host("SUB/DEEP/A.TXT"), "deep");
    const struct {
        const char *current, *path, *content;
    } cases[] = {
        {"\\", "C:\\SUB\\A.TXT", "sub"},
        {"\\", "C:\\SUB\\B.TXT", "<error 2>"},
        {"\\", "C:\\SUB\\a.txt", "sub"},
        {"\\", "C:\\SUB\\..\\A.TXT", "root"},
        {"\\", "SUB\\A.TXT", "sub"},
        {"\\SUB", "SUB\\A.TXT", "<error 3>"},
        {"\\SUB", "A.TXT", "sub"},
        {"\\SUB\\DEEP", "A.TXT", "deep"},
        {"\\SUB\\DEEP", "..\\A.TXT", "sub"},
        {"\\SUB\\DEEP", "C:A.TXT", "deep"},
        {"\\", "C:A.TXT", "root"},
        {"\\", "C:\\SUB\\DEEP\\A.TXT", "deep"},
        {"\\", "C:\\SUB\\DEEP\\.", "<error 5>"},
    };
    for (const auto &c : cases) {
        machine_set_current_dir(2, c.current);
        EXPECT_EQ(dos_content(c.path), c.content) << c.current << " " << c.path;
    }
    machine_set_current_dir(2, "\\");
    ASSERT_EQ(dos_content("C:\\SUB\\DEEP\\A.TXT"), "deep");
    ASSERT_EQ(dos_rename("C:\\SUB", "C:\\OTHER"), 0);
    EXPECT_EQ(dos_content("C:\\SUB\\DEEP\\A.TXT"), "<error 3>");
    EXPECT_EQ(dos_content("C:\\OTHER\\DEEP\\A.TXT"), "deep");
    ASSERT_EQ(dos_mkdir("C:\\SUB"), 0);
    EXPECT_EQ(dos_content("C:\\SUB\\A.TXT"), "<error 2>");
    EXPECT_EQ(dos_content("C:\\OTHER\\A.TXT"), "sub");
}

TEST_F(FolderTest, DotDotStaysInsideTheDrive) {
    // outside/SECRET.TXT and outside/ELSE/INSIDE.TXT lie outside the drive
    // folder root/DRIVE; DRIVE/OUT is a link to ELSE.
    write_file(host("SECRET.TXT"), "secret");
    write_file(host("ELSE/INSIDE.TXT"), "inside");
    write_file(host("DRIVE/TOP.TXT"), "top");
    ASSERT_EQ(symlink("../ELSE", host("DRIVE/OUT").c_str()), 0);
    setenv("ORVANDEL_D", host("DRIVE").c_str(), 1);

    // OUT leads outside the drive: it is entered only where the drive is
    // one of ORVANDEL_WIDE_LINKS. Either way ".." goes back up the DOS
    // path, never up from the link's target.
    for (bool wide : {false, true}) {
        if (wide)
            setenv("ORVANDEL_WIDE_LINKS", "xd", 1);
        else
            unsetenv("ORVANDEL_WIDE_LINKS");
        machine_reset();
        const struct {
            const char *path;
            const char *content;
        } cases[] = {
            {"D:\\..\\TOP.TXT", "top"},
            {"D:\\..\\..\\..\\TOP.TXT", "top"},
            {"D:..\\TOP.TXT", "top"},
            {"D:\\OUT\\INSIDE.TXT", wide ? "inside" : "<error 5>"},
            {"D:\\OUT\\..\\TOP.TXT", "top"},
            {"D:\\OUT\\..\\SECRET.TXT", "<error 2>"},
            {"D:\\OUT\\..\\..\\SECRET.TXT", "<error 2>"},
            {"D:\\..\\SECRET.TXT", "<error 2>"},
            {"D:\\..\\ELSE\\INSIDE.TXT", "<error 3>"},
        };
        for (const auto &c : cases)
            EXPECT_EQ(dos_content(c.path), c.content) << c.path << " wide " << wide;
        EXPECT_EQ(names(search("D:\\OUT\\..\\*.*", 0x10)),
                  (std::vector<std::string>{"OUT", "TOP.TXT"}));
        EXPECT_EQ(names(search("D:\\OUT\\..\\..\\*.*", 0x10)),
                  (std::vector<std::string>{"OUT", "TOP.TXT"}));
    }
    unsetenv("ORVANDEL_WIDE_LINKS");
}

TEST_F(FolderTest, PathsOfMoreThan143CharactersAreRefused) {
    // 15 levels of "\Dnnnnnnn" and "\F.TXT" after "C:" make 143 characters.
    std::string dos = "C:", hostdir = root.path;
    for (int i = 1; i <= 15; ++i) {
        char name[16];
        snprintf(name, sizeof name, "D%07d", i);
        dos += std::string("\\") + name;
        hostdir += std::string("/") + name;
    }
    write_file(hostdir + "/F.TXT", "deep");
    std::string path = dos + "\\F.TXT";
    ASSERT_EQ(path.size(), 143u);
    EXPECT_EQ(dos_content(path), "deep");
    // The same file through one character more is no path.
    std::string longer = dos + "\\.\\F.TXT";
    ASSERT_EQ(longer.size(), 145u);
    EXPECT_EQ(dos_content(longer), "<error 3>");
    EXPECT_EQ(attrib_of(longer), 0x1003u);
    EXPECT_EQ(dos_delete(longer.c_str()), 0x03);
    int code = -1;
    EXPECT_EQ(names(search(dos + "\\F.TXT", 0)), (std::vector<std::string>{"F.TXT"}));
    EXPECT_TRUE(search(dos + "\\F.TXT" + std::string(200, 'X'), 0, &code).empty());
    EXPECT_EQ(code, 0x03);
    EXPECT_TRUE(file_exists(hostdir + "/F.TXT"));
    // A relative path that grows past the limit from the current directory.
    use_machine(dos);
    EXPECT_EQ(dos_content("F.TXT"), "deep");
    write_file(hostdir + "/LONGNAME.TXT", "long");
    EXPECT_EQ(dos_content("LONGNAME.TXT"), "<error 3>"); // C:\D...\LONGNAME.TXT: 150
}

TEST_F(FolderTest, DrivesWithoutAFolder) {
    scratch_dir other;
    write_file(other / "IMAGE.IMG", std::string(1024, '\0'));
    setenv("ORVANDEL_V", (other / "IMAGE.IMG").c_str(), 1);
    setenv("ORVANDEL_M", (other / "MISSING").c_str(), 1);
    machine_reset();
    EXPECT_EQ(attrib_of("V:\\X.TXT"), 0x1015u);
    EXPECT_EQ(attrib_of("M:\\X.TXT"), 0x1003u);
    EXPECT_EQ(attrib_of("Q:\\X.TXT"), 0x1003u);
    int code;
    search("V:\\*.*", 0, &code);
    EXPECT_EQ(code, 0x15);
    search("Q:\\*.*", 0, &code);
    EXPECT_EQ(code, 0x03);
    EXPECT_EQ(dos_set_drive('Q' - 'A'), 0x0F);
    EXPECT_EQ(dos_get_drive(), 2);
    EXPECT_EQ(dos_set_drive('V' - 'A'), 0);
    EXPECT_EQ(dos_get_drive(), 'V' - 'A');
}

TEST_F(FolderTest, CurrentDirectoryText) {
    make_dir(host("WORK/SRC"));
    make_dir(host("My Documents/deep"));
    char buffer[144];
    const struct {
        const char *drive_env;
        const char *expected;
    } cases[] = {
        {"", "C:\\"},
        {"C:\\work\\src", "C:\\WORK\\SRC"},
        {"C:", "C:\\"},
        {"c:/work//src/.", "C:\\WORK\\SRC"},
        {"C:..\\..", "C:\\"},
        {"C:\\WORK\\..\\..\\..\\WORK", "C:\\WORK"},
        {"C:work", "C:\\WORK"},
        // Only a drive that exists can be current: a letter with no mapping,
        // or no letter and colon at all, leaves the drive as without it.
        {"Q:", "C:\\"},
        {"q:\\WORK", "C:\\"},
        {"C", "C:\\"},
        {"1:\\WORK", "C:\\"},
    };
    for (const auto &c : cases) {
        use_machine(c.drive_env);
        ASSERT_EQ(dos_getcwd(buffer, sizeof buffer), 0) << c.drive_env;
        EXPECT_STREQ(buffer, c.expected) << c.drive_env;
    }
    use_machine("C:\\WORK\\SRC");
    EXPECT_NE(dos_getcwd(buffer, 11), 0); // "C:\WORK\SRC" needs 12 bytes
    EXPECT_EQ(dos_getcwd(buffer, 12), 0);

    // A working directory inside the drive: its DOS path by aliases.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(host("My Documents/deep").c_str()), 0);
    use_machine("");
    int ok = dos_getcwd(buffer, sizeof buffer);
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_EQ(ok, 0);
    std::vector<std::string> top = names(search("C:\\MY*.*", 0x10));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(std::string(buffer), "C:\\" + top[0] + "\\DEEP");
}

// A path ending in a separator or in "\." names what it names without
// them, whether its directory was just resolved (and is taken from there)
// or is resolved afresh.
TEST_F(FolderTest, TrailingSeparatorsResolveAlikeThroughTheLastDirectory) {
    write_file(host("SUB/FILE.TXT"), "x");
    write_file(host("SUB/DEEP/IN.TXT"), "y");
    write_file(host("OTHER"), "");
    const char *spellings[] = {
        "C:\\SUB\\",        "C:\\SUB\\.",          "C:\\SUB\\\\",   "C:\\sub/",
        "C:\\SUB\\DEEP\\.", "C:\\SUB\\FILE.TXT\\", "C:\\SUB\\..\\", "C:\\NONE\\",
        "C:\\NONE\\.",      "C:\\SUB\\NONE\\X\\",  "C:\\.",         "C:\\"};
    for (const char *path : spellings) {
        machine_reset();
        unsigned fresh = attrib_of(path);
        dos_entry_key fresh_key = {0, 0};
        int fresh_code = dos_entry_key_of(path, &fresh_key);
        machine_reset();
        attrib_of("C:\\OTHER");         // the root resolved last
        attrib_of("C:\\SUB\\FILE.TXT"); // SUB resolved last
        unsigned primed = attrib_of(path);
        attrib_of("C:\\SUB\\DEEP\\IN.TXT");
        dos_entry_key primed_key = {0, 0};
        int primed_code = dos_entry_key_of(path, &primed_key);
        EXPECT_EQ(primed, fresh) << path;
        EXPECT_EQ(primed_code, fresh_code) << path;
        EXPECT_EQ(primed_key.ino, fresh_key.ino) << path;
    }
    // A directory searched right after it was resolved as an entry.
    machine_reset();
    dos_entry_key key;
    ASSERT_EQ(dos_entry_key_of("C:\\SUB\\", &key), 0);
    EXPECT_EQ(names(search("C:\\SUB\\*.*", 0x10)),
              (std::vector<std::string>{".", "..", "DEEP", "FILE.TXT"}));
    EXPECT_EQ(names(search("C:\\SUB\\DEEP\\*.*", 0)), (std::vector<std::string>{"IN.TXT"}));
}

// A child of the command runner starts in the folder of the current
// directory; a drive mapped by a relative host path must still be the same
// folder there.
TEST_F(FolderTest, ChildrenOfTheRunnerSeeTheSameDrives) {
    make_dir(host("DRIVE/SUB"));
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(root.path.c_str()), 0);
    setenv("ORVANDEL_D", "DRIVE", 1);
    setenv("ORVANDEL_DRIVE", "D:\\SUB", 1);
    machine_reset();
    int status = dos_system("test \"$(cd \"$ORVANDEL_D\" && pwd -P)\" = \"$(cd .. && pwd -P)\"");
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(status, 0);
}

} // namespace
