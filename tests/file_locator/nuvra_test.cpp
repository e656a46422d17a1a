// nuvra_test.cpp - NUVRA run as a user runs it, on scratch folder drives:
// the order of its walk, the directories it does not enter, its patterns and
// start paths, and trees that end only at the path limit.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/driver.h"
#include "support/drives_fixture.h"

namespace {

run_result nuvra(const std::string &root, const std::vector<std::string> &args,
                 const std::string &drive = "C:\\") {
    return run_program(tool_spec("nuvra", args, {{'C', root}}, drive));
}

std::string join(const std::vector<std::string> &args) {
    std::string text;
    for (const std::string &a : args)
        text += a + " ";
    return text;
}

// Three levels below A, a directory with a dot in its name, and directories
// with a further attribute bit, whose contents must not be found.
struct walk_tree {
    scratch_dir root;
    walk_tree() {
        write_file(root / "A/X.TXT", "");
        write_file(root / "A/B/Y.TXT", "");
        write_file(root / "A/B/C/Z.TXT", "");
        write_file(root / "B.TXT", "");
        write_file(root / "D.DIR/IN.TXT", "");
        write_file(root / "HID.DIR/IN.TXT", "");
        set_dos_attrib(root / "HID.DIR", "0x12");
        write_file(root / "ARC.DIR/IN.TXT", "");
        set_dos_attrib(root / "ARC.DIR", "0x30");
        write_file(root / "RO.DIR/IN.TXT", "");
        chmod((root / "RO.DIR").c_str(), 0555);
    }
};

TEST(NuvraWalk, DepthFirstDirectoryAfterItsContentsPlainDirectoriesOnly) {
    walk_tree tree;
    run_result r = nuvra(tree.root.path, {"\\"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, lines({
                         "C:\\A\\B\\C\\Z.TXT",
                         "C:\\A\\B\\Y.TXT",
                         "C:\\A\\X.TXT",
                         "C:\\ARC.DIR", // archive bit: matched, not entered
                         "C:\\B.TXT",
                         "C:\\D.DIR\\IN.TXT",
                         "C:\\D.DIR", // after what lies below it
                         "C:\\HID.DIR",
                         "C:\\RO.DIR",
                     }));
}

TEST(NuvraWalk, PatternForNamesWithoutExtension) {
    walk_tree tree;
    run_result r = nuvra(tree.root.path, {"\\*."});
    EXPECT_EQ(r.out, lines({"C:\\A\\B\\C", "C:\\A\\B", "C:\\A"}));
}

TEST(NuvraWalk, StartPaths) {
    walk_tree tree;
    struct start_case {
        std::vector<std::string> args;
        std::string drive;
        std::string out;
    };
    const std::vector<start_case> cases = {
        // No operand: below the current directory, not the root.
        {{}, "C:\\A", lines({"C:\\A\\B\\C\\Z.TXT", "C:\\A\\B\\Y.TXT", "C:\\A\\X.TXT"})},
        {{"/a"}, "C:\\A\\B", lines({"C:\\A\\B\\C\\Z.TXT", "C:\\A\\B\\Y.TXT"})},
        // A relative start directory stays relative.
        {{"A\\"}, "C:\\", lines({"C:A\\B\\C\\Z.TXT", "C:A\\B\\Y.TXT", "C:A\\X.TXT"})},
        {{"b/"}, "C:\\A", lines({"C:b/C\\Z.TXT", "C:b/Y.TXT"})},
        {{"C:\\A\\B\\"}, "C:\\D.DIR", lines({"C:\\A\\B\\C\\Z.TXT", "C:\\A\\B\\Y.TXT"})},
        {{"C:\\"},
         "C:\\A\\B\\C",
         lines({"C:\\A\\B\\C\\Z.TXT", "C:\\A\\B\\Y.TXT", "C:\\A\\X.TXT", "C:\\ARC.DIR", "C:\\B.TXT",
                "C:\\D.DIR\\IN.TXT", "C:\\D.DIR", "C:\\HID.DIR", "C:\\RO.DIR"})},
        // A start directory that does not exist prints nothing.
        {{"\\NODIR\\", "Q:\\"}, "C:\\", ""},
        // Operands are walked last first; a tree reached twice is printed twice.
        {{"\\*.TXT", "\\A\\B\\"},
         "C:\\",
         lines({"C:\\A\\B\\C\\Z.TXT", "C:\\A\\B\\Y.TXT", "C:\\A\\B\\C\\Z.TXT", "C:\\A\\B\\Y.TXT",
                "C:\\A\\X.TXT", "C:\\B.TXT", "C:\\D.DIR\\IN.TXT"})},
    };
    for (const start_case &c : cases) {
        run_result r = nuvra(tree.root.path, c.args, c.drive);
        // Q: is mapped to nothing: the machine says so once, NUVRA nothing.
        bool unmapped = std::find(c.args.begin(), c.args.end(), "Q:\\") != c.args.end();
        EXPECT_EQ(r.err, unmapped ? "orvandel: warning: drive Q: is not mapped\n" : "")
            << join(c.args);
        EXPECT_EQ(r.out, c.out) << join(c.args) << " from " << c.drive;
    }
}

TEST(NuvraPatterns, OperandSplitAndDefaults) {
    scratch_dir root;
    write_file(root / "README.TXT", "");
    write_file(root / "OTHER.BAK", "");
    write_file(root / "DOS/DOS.COM", "");
    write_file(root / "DOS/README.DOC", "");
    write_file(root / "DOS/README", "");
    write_file(root / "DOS/OLD/DOS.TXT", "");
    write_file(root / "DOS/OLD/TMP.BAK", "");
    write_file(root / "DOS/OLD/XTMPY.TXT", "");
    struct pattern_case {
        std::vector<std::string> args;
        std::string drive;
        std::string out;
    };
    const std::vector<pattern_case> cases = {
        {{"README"}, "C:\\", lines({"C:\\DOS\\README.DOC", "C:\\README.TXT"})},
        {{"readme"}, "C:\\", lines({"C:\\DOS\\README.DOC", "C:\\README.TXT"})},
        {{"READ*."}, "C:\\", lines({"C:\\DOS\\README"})},
        {{"~TMP.BAK"}, "C:\\", lines({"C:\\DOS\\OLD\\TMP.BAK", "C:\\DOS\\OLD\\XTMPY.TXT"})},
        // \DOS is the root with DOS.*: the directory DOS is walked, not printed.
        {{"\\DOS"}, "C:\\DOS\\OLD", lines({"C:\\DOS\\DOS.COM", "C:\\DOS\\OLD\\DOS.TXT"})},
        {{"c:\\*.bak"}, "C:\\DOS", lines({"c:\\DOS\\OLD\\TMP.BAK", "c:\\OTHER.BAK"})},
        {{"*.BAK"}, "C:\\DOS", lines({"C:\\DOS\\OLD\\TMP.BAK"})},
        {{"C:\\DOS\\"},
         "C:\\",
         lines({"C:\\DOS\\DOS.COM", "C:\\DOS\\OLD\\DOS.TXT", "C:\\DOS\\OLD\\TMP.BAK",
                "C:\\DOS\\OLD\\XTMPY.TXT", "C:\\DOS\\README.DOC"})},
        {{"\\*.BAK", "\\README"},
         "C:\\",
         lines(
             {"C:\\DOS\\README.DOC", "C:\\README.TXT", "C:\\DOS\\OLD\\TMP.BAK", "C:\\OTHER.BAK"})},
        {{"\\[D,R]*.DOC", "-A"}, "C:\\", lines({"C:\\DOS\\README.DOC"})},
    };
    for (const pattern_case &c : cases) {
        run_result r = nuvra(root.path, c.args, c.drive);
        EXPECT_EQ(r.err, "") << join(c.args);
        EXPECT_EQ(r.out, c.out) << join(c.args) << " from " << c.drive;
    }
}

// ------------------------------------------------------------ the path limit

// A symbolic link back to the directory itself or to an ancestor is not
// entered (its own line is printed when it matches); two of them in one
// directory end at once too.
TEST(NuvraLimit, LinksBackToTheWalkAreNotEntered) {
    scratch_dir root;
    write_file(root / "A/X.TXT", "");
    write_file(root / "A/B/Y.TXT", "");
    write_file(root / "Z.TXT", "");
    ASSERT_EQ(symlink(".", (root / "A/SELF").c_str()), 0);
    ASSERT_EQ(symlink("../..", (root / "A/B/UP").c_str()), 0);
    ASSERT_EQ(symlink("..", (root / "A/B/UP.DIR").c_str()), 0);
    ASSERT_EQ(symlink(".", (root / "L1").c_str()), 0);
    ASSERT_EQ(symlink(".", (root / "L2").c_str()), 0);
    run_result r = nuvra(root.path, {"\\"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, lines({"C:\\A\\B\\UP.DIR", "C:\\A\\B\\Y.TXT", "C:\\A\\X.TXT", "C:\\Z.TXT"}));
    // Started below the root, the walk enters the links that lead above its
    // start once, and stops where they come back to a directory it walks.
    r = nuvra(root.path, {"A\\B\\*.TXT"});
    EXPECT_EQ(r.out, lines({"C:A\\B\\UP\\A\\X.TXT", "C:A\\B\\UP\\Z.TXT", "C:A\\B\\UP.DIR\\X.TXT",
                            "C:A\\B\\Y.TXT"}));
}

// A link to a directory outside the walk's own path is followed: the tree
// behind it is found through both paths.
TEST(NuvraLimit, OtherLinksAreFollowed) {
    scratch_dir root;
    write_file(root / "B/Y.TXT", "");
    make_dir(root / "A");
    ASSERT_EQ(symlink("../B", (root / "A/TO_B").c_str()), 0);
    run_result r = nuvra(root.path, {"\\*.TXT"});
    EXPECT_EQ(r.out, lines({"C:\\A\\TO_B\\Y.TXT", "C:\\B\\Y.TXT"}));
}

// A real tree deeper than DOS paths reach: levels whose path fits are
// walked; the first directory that would not fit is not entered, and its
// own line is still printed when its name matches.
TEST(NuvraLimit, DeepTreeEndsAtThePathLimit) {
    scratch_dir root;
    std::string host = root.path;
    for (int level = 1; level <= 20; ++level) {
        write_file(host + "/F.TXT", "");
        char name[16];
        snprintf(name, sizeof name, "LEVEL%02d", level);
        host += std::string("/") + name;
        make_dir(host);
    }
    // C:\ and 17 levels of "LEVELnn\" are 139 characters: the deepest walked.
    std::vector<std::string> dirs = {"C:\\"};
    for (int level = 1; level <= 17; ++level) {
        char name[16];
        snprintf(name, sizeof name, "LEVEL%02d\\", level);
        dirs.push_back(dirs.back() + name);
    }
    ASSERT_EQ(dirs.back().size(), 139u);

    run_result r = nuvra(root.path, {"\\F.TXT"});
    ASSERT_FALSE(r.timed_out);
    std::string expected;
    for (const std::string &d : dirs)
        expected += d + "F.TXT\n";
    EXPECT_EQ(r.out, expected);

    r = nuvra(root.path, {"\\LEVEL*."});
    expected = dirs.back() + "LEVEL18\n";
    for (int level = 17; level >= 1; --level) {
        char name[16];
        snprintf(name, sizeof name, "LEVEL%02d", level);
        expected += dirs[level - 1] + name + "\n";
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

// ------------------------------------------------------------ frame

TEST(NuvraFrame, HelpOptionsAndErrors) {
    scratch_dir root;
    write_file(root / "A.TXT", "");
    for (const auto &args : std::vector<std::vector<std::string>>{{"?"}, {"?X", "/b"}}) {
        run_result r = nuvra(root.path, args);
        EXPECT_EQ(r.out, golden_file("file_locator/help.out"));
        EXPECT_EQ(r.err, "");
    }
    run_result r = nuvra(root.path, {"A.TXT", "/b", "/a"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "NUVRA: b is not a valid option\n");
    EXPECT_EQ(r.status, 1);
    r = nuvra(root.path, {"A.TXT", "/Axyz", "-a"});
    EXPECT_EQ(r.out, "C:\\A.TXT\n");
    EXPECT_EQ(r.err, "");
    // Ahead of an operand an option is refused, not walked as A.* below "/".
    r = nuvra(root.path, {"/a", "A.TXT"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "NUVRA: options go after the start-path: nuvra A.TXT /a\n");
    EXPECT_EQ(r.status, 1);
    // A "/" path that is no option of NUVRA's is still walked.
    r = nuvra(root.path, {"/A.*", "A.TXT"});
    EXPECT_EQ(r.out, "C:\\A.TXT\nC:/A.TXT\n");
}

// A start directory of 135 characters is walked whole, not cut to a shorter
// one that happens to exist as well.
TEST(NuvraLimit, LongStartDirectoryIsNotCut) {
    long_directory_folder deep;
    ASSERT_EQ(deep.dos.size(), 136u);
    EXPECT_EQ(nuvra(deep.host(), {deep.dos + "*.TXT"}).out, "C:" + deep.dos + "RIGHT.TXT\n");
    EXPECT_EQ(nuvra(deep.host(), {deep.beyond + "*.TXT"}).out, "");
}

} // namespace
