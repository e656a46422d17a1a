// drives_read_test.cpp - the programs that read (BRONE, NUVRA, QUARL, MESK
// viewing, TOVA from the drive) on every kind of drive with the same files:
// a folder and FAT12, FAT16, FAT32 and partitioned images must give the
// same output. The files include a directory reaching into its second
// cluster, a fragmented file, files of 0 bytes, one cluster and one cluster
// plus one byte, hidden, system, read-only and archive-less entries, and a
// name that mtools made from a long name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/drives_fixture.h"
#include "support/seeded.h"

namespace {

std::string numbered_lines(const std::string &word, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        char line[64];
        snprintf(line, sizeof line, "%s line %03d\n", word.c_str(), i);
        text += line;
    }
    return text;
}

// 150 lines of 19 bytes and a last one: six clusters, whose last lines lie
// beyond the hole the file fills first.
const std::string fragment_text = numbered_lines("fragment", 150) + "the draft tail\n";

std::string docs_name(int i) {
    char name[16];
    snprintf(name, sizeof name, "F%02d.TXT", i);
    return name;
}

// The files every read test works on.
tree read_tree() {
    tree t = {
        file("A.TXT", "alpha\nthe draft\n").at(1990, 3, 15, 14, 5, 6),
        file("ALONGN~1.TEX", "a long name\n")
            .from_long_name("A long name.text")
            .at(1991, 4, 1, 9, 30, 0),
        file("B.TXT", "").at(1992, 5, 2, 10, 0, 0),
        file("C1.BIN", test_bytes(cluster_bytes, 1)).at(1993, 6, 3, 11, 1, 2),
        file("C2.BIN", test_bytes(cluster_bytes + 1, 2)).at(1993, 6, 3, 11, 1, 4),
        dir("DOCS").at(1994, 7, 4, 12, 2, 0),
        file("FRAG0.DAT", fragment_text).fragment().at(1995, 8, 5, 13, 3, 0),
        file("FRAG2.DAT", "after the hole\n").at(1995, 8, 5, 13, 4, 0),
        file("H.TXT", "hidden draft\n").attr(0x22).at(1996, 9, 6, 14, 5, 0),
        dir("HID.DIR").attr(0x02).at(1997, 10, 7, 15, 6, 0),
        file("HID.DIR/IN.TXT", "inside\n").at(1997, 10, 7, 15, 6, 0),
        file("N.TXT", "no archive\n").attr(0x00).at(1998, 11, 8, 16, 7, 0),
        file("R.TXT", "read only draft\n").attr(0x21).at(1999, 12, 9, 17, 8, 0),
        file("S.SYS", "system\n").attr(0x24).at(2000, 1, 10, 18, 9, 0),
    };
    // Twenty files and "." and "..": the last six lie in the second cluster.
    for (int i = 1; i <= 20; ++i)
        t.push_back(file("DOCS/" + docs_name(i),
                         "file " + std::to_string(i) + (i == 20 ? "\nthe needle\n" : "\n"))
                        .at(2001, 2, 3, 4, 5, 6));
    return t;
}

// BRONE's header and one line of its long format.
const std::string header = "file name      size      date     time   "
                           "[             attribute           ]\n";

std::string long_line(const std::string &name, size_t size, int month, int day, int year, int hour,
                      int minute, int attrib) {
    static const char *cells[8] = {" Ex2", " Ex1", " Arh", " Dir", " Vol", " Sys", " Hid", " Rea"};
    char head[64];
    snprintf(head, sizeof head, "%-12s %7zu  %02d-%02d-%04d  %02d:%02d  %02x ", name.c_str(), size,
             month, day, year, hour, minute, attrib);
    std::string line = head;
    for (int bit = 7; bit >= 0; --bit)
        line += (attrib >> bit) & 1 ? cells[7 - bit] : "    ";
    return line + "\n";
}

class ReadOnDrives : public DriveTest {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(drive.build(read_tree())); }
};

// The files are there as declared, seen through the host or mtools alone:
// the drive the programs are tested on is the one the table describes.
TEST_P(ReadOnDrives, TheDriveHoldsTheDeclaredFiles) {
    for (const node &n : read_tree()) {
        std::string path = n.is_dir() ? n.path.substr(0, n.path.size() - 1) : n.path;
        ASSERT_TRUE(drive.exists(path)) << path;
        int bits = n.attrib < 0 ? (n.is_dir() ? 0 : 0x20) : n.attrib;
        EXPECT_EQ(drive.attributes(path), bits | (n.is_dir() ? 0x10 : 0)) << path;
        if (!n.is_dir()) {
            EXPECT_TRUE(drive.content(path) == n.content) << path;
        }
    }
    EXPECT_EQ(drive.directory_order(),
              std::vector<std::string>({"A.TXT", "ALONGN~1.TEX", "B.TXT", "C1.BIN", "C2.BIN",
                                        "DOCS", "FRAG0.DAT", "FRAG2.DAT", "H.TXT", "HID.DIR",
                                        "N.TXT", "R.TXT", "S.SYS"}));
    EXPECT_EQ(drive.check(), "");
    if (!drive.is_image()) return;
    EXPECT_EQ(drive.long_names(), std::vector<std::string>({"A long name.text"}));
    std::string runs = drive.clusters("DOCS");
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '<') + std::count(runs.begin(), runs.end(), '-'),
              2)
        << "DOCS takes two clusters: " << runs;
}

TEST_P(ReadOnDrives, BroneLongListingOfTheRoot) {
    // "*.*" takes no name without an extension: DOCS is not listed.
    run_result r = run("brone", {"A:\\"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    size_t total = 16 + 12 + 512 + 513 + fragment_text.size() + 15 + 13 + 11 + 16 + 7;
    EXPECT_EQ(r.out, header + long_line("A.TXT", 16, 3, 15, 1990, 14, 5, 0x20) +
                         long_line("ALONGN~1.TEX", 12, 4, 1, 1991, 9, 30, 0x20) +
                         long_line("B.TXT", 0, 5, 2, 1992, 10, 0, 0x20) +
                         long_line("C1.BIN", 512, 6, 3, 1993, 11, 1, 0x20) +
                         long_line("C2.BIN", 513, 6, 3, 1993, 11, 1, 0x20) +
                         long_line("FRAG0.DAT", fragment_text.size(), 8, 5, 1995, 13, 3, 0x20) +
                         long_line("FRAG2.DAT", 15, 8, 5, 1995, 13, 4, 0x20) +
                         long_line("H.TXT", 13, 9, 6, 1996, 14, 5, 0x22) +
                         long_line("HID.DIR", 0, 10, 7, 1997, 15, 6, 0x12) +
                         long_line("N.TXT", 11, 11, 8, 1998, 16, 7, 0x00) +
                         long_line("R.TXT", 16, 12, 9, 1999, 17, 8, 0x21) +
                         long_line("S.SYS", 7, 1, 10, 2000, 18, 9, 0x24) + std::to_string(total) +
                         " bytes in 12 file(s)\n");
}

TEST_P(ReadOnDrives, BroneModesSelectionsAndTheSecondCluster) {
    std::vector<std::string> docs = {".."};
    for (int i = 1; i <= 20; ++i)
        docs.push_back(docs_name(i));
    struct brone_case {
        std::vector<std::string> args;
        std::string out;
    };
    const brone_case cases[] = {
        {{"A:\\DOCS\\", "/lN"}, lines(docs)},
        {{"A:\\DOCS\\F1?.TXT", "/lP"},
         lines({"A:\\DOCS\\F10.TXT", "A:\\DOCS\\F11.TXT", "A:\\DOCS\\F12.TXT", "A:\\DOCS\\F13.TXT",
                "A:\\DOCS\\F14.TXT", "A:\\DOCS\\F15.TXT", "A:\\DOCS\\F16.TXT", "A:\\DOCS\\F17.TXT",
                "A:\\DOCS\\F18.TXT", "A:\\DOCS\\F19.TXT"})},
        {{"A:\\DOCS\\F20.TXT"},
         header + long_line("F20.TXT", 19, 2, 3, 2001, 4, 5, 0x20) + "19 bytes in 1 file(s)\n"},
        {{"A:\\*.BIN", "/lC"}, "C1.BIN\nC2.BIN\n1025 bytes in 2 file(s)\n"},
        {{"A:\\", "/a02", "/lN"}, "H.TXT\nHID.DIR\n"},
        {{"A:\\", "/a01", "/lN"}, "R.TXT\n"},
        {{"A:\\", "/a04", "/lN"}, "S.SYS\n"},
        {{"A:\\", "/a10", "/lN"}, "HID.DIR\n"},
        {{"A:\\*.", "/lA"},
         header + long_line("DOCS", 0, 7, 4, 1994, 12, 2, 0x10) + "0 bytes in 1 file(s)\n"},
        {{"A:\\", "/a20", "/x", "/lN"}, "DOCS\nHID.DIR\nN.TXT\n"},
        {{"A:\\", "/s=0", "/lN"}, "B.TXT\nHID.DIR\n"},
        {{"A:\\", "/sG512", "/lN"}, "C2.BIN\nFRAG0.DAT\n"},
        {{"A:\\", "/d=12/09/99", "/lN"}, "R.TXT\n"},
        {{"A:\\", "/dL01/01/92", "/lN"}, "A.TXT\nALONGN~1.TEX\n"},
        {{"A:\\", "/t=13:03", "/lN"}, "FRAG0.DAT\n"},
        {{"A:\\ALONGN~1.TEX", "A:\\alongn~1.tex", "/lN"}, "ALONGN~1.TEX\nALONGN~1.TEX\n"},
        {{"A:\\HID.DIR\\", "/lP"}, "A:\\HID.DIR\\..\nA:\\HID.DIR\\IN.TXT\n"},
        {{"A:\\NODIR\\*.*", "A:\\NOSUCH.*", "/lN"}, ""},
    };
    for (const brone_case &c : cases) {
        run_result r = run("brone", c.args);
        EXPECT_EQ(r.err, "") << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    }
}

TEST_P(ReadOnDrives, NuvraWalksTheWholeDrive) {
    std::vector<std::string> found = {"A:\\A.TXT", "A:\\ALONGN~1.TEX", "A:\\B.TXT", "A:\\C1.BIN",
                                      "A:\\C2.BIN"};
    for (int i = 1; i <= 20; ++i)
        found.push_back("A:\\DOCS\\" + docs_name(i));
    for (const char *rest : {"A:\\FRAG0.DAT", "A:\\FRAG2.DAT", "A:\\H.TXT", "A:\\HID.DIR",
                             "A:\\N.TXT", "A:\\R.TXT", "A:\\S.SYS"})
        found.push_back(rest);
    // DOCS is walked; "*.*" takes no name without an extension.
    run_result r = run("nuvra", {"A:\\"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, lines(found));

    r = run("nuvra", {"A:\\F1[5-9].TXT"});
    EXPECT_EQ(r.out, lines({"A:\\DOCS\\F15.TXT", "A:\\DOCS\\F16.TXT", "A:\\DOCS\\F17.TXT",
                            "A:\\DOCS\\F18.TXT", "A:\\DOCS\\F19.TXT"}));
    r = run("nuvra", {"A:\\~GN~1.TEX"});
    EXPECT_EQ(r.out, "A:\\ALONGN~1.TEX\n");
    r = run("nuvra", {"A:\\*."});
    EXPECT_EQ(r.out, "A:\\DOCS\n");
}

TEST_P(ReadOnDrives, QuarlReadsEveryFileWhole) {
    run_result r = run("quarl", {"A:\\*.TXT", "~draft", "/lL", "/lM"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "   2 : the draft\nA:\\A.TXT\n   1 : hidden draft\nA:\\H.TXT\n"
                     "   1 : read only draft\nA:\\R.TXT\n");

    // The fragmented file's lines on both sides of its hole, its last line
    // past it; the needle in the directory's second cluster.
    r = run("quarl", {"A:\\FRAG0.DAT", "fragment line [0-1][2-5]0?", "/lL"});
    EXPECT_EQ(r.out, "  20 : fragment line 020\n  30 : fragment line 030\n"
                     "  40 : fragment line 040\n  50 : fragment line 050\n"
                     " 120 : fragment line 120\n 130 : fragment line 130\n"
                     " 140 : fragment line 140\n 150 : fragment line 150\n");
    r = run("quarl", {"A:\\DOCS\\*.TXT", "A:\\FRAG0.DAT", "~draft", "/lL", "/lM"});
    EXPECT_EQ(r.out, " 151 : the draft tail\nA:\\FRAG0.DAT\n");
    r = run("quarl", {"A:\\DOCS\\*.TXT", "~needle", "/lM", "/lS"});
    std::string searched;
    for (int i = 1; i <= 20; ++i)
        searched += "searching A:\\DOCS\\" + docs_name(i) + "...\n";
    EXPECT_EQ(r.out, searched + "A:\\DOCS\\F20.TXT\n");
    r = run("quarl", {"A:\\*.BIN", "A:\\B.TXT", "A:\\ALONGN~1.TEX", "~long", "/lL", "/lM"});
    EXPECT_EQ(r.out, "   1 : a long name\nA:\\ALONGN~1.TEX\n");
    EXPECT_EQ(r.err, "");
}

TEST_P(ReadOnDrives, QuarlOnDirectoriesGivesTheirErrorLines) {
    run_result r = run("quarl", {"A:\\*.", "~x", "/lM"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "QUARL: A:\\DOCS - Permission denied\n");
}

TEST_P(ReadOnDrives, MeskViewsEveryAttributeByte) {
    run_result r = run("mesk", {"A:\\*.*", "/l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              lines({"A:\\A.TXT = 20", "A:\\ALONGN~1.TEX = 20", "A:\\B.TXT = 20", "A:\\C1.BIN = 20",
                     "A:\\C2.BIN = 20", "A:\\DOCS = 10", "A:\\FRAG0.DAT = 20", "A:\\FRAG2.DAT = 20",
                     "A:\\H.TXT = 22", "A:\\HID.DIR = 12", "A:\\N.TXT = 0", "A:\\R.TXT = 21",
                     "A:\\S.SYS = 24"}));
    r = run("mesk", {"A:\\DOCS\\F2?.TXT", "A:\\HID.DIR\\IN.TXT", "A:\\NOSUCH.*"});
    EXPECT_EQ(r.err, "MESK: A:\\NOSUCH.* - No such file or directory\n");
    EXPECT_EQ(r.out, "20\n20\n");
    // Nothing changed by viewing.
    EXPECT_EQ(drive.attributes("R.TXT"), 0x21);
    EXPECT_EQ(drive.attributes("N.TXT"), 0x00);
}

TEST_P(ReadOnDrives, TovaCopiesEveryFileToAFolder) {
    run_result r = run("tova", {"A:\\*.*", "A:\\DOCS\\F2?.TXT", "D:\\", "/lF", "/lT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Hidden and system files and directories are not matched.
    std::vector<std::string> copied = {"F20.TXT", "A.TXT",     "ALONGN~1.TEX", "B.TXT", "C1.BIN",
                                       "C2.BIN",  "FRAG0.DAT", "FRAG2.DAT",    "N.TXT", "R.TXT"};
    std::string listed = "A:\\DOCS\\F20.TXT to D:\\F20.TXT\n";
    for (size_t i = 1; i < copied.size(); ++i)
        listed += "A:\\" + copied[i] + " to D:\\" + copied[i] + "\n";
    EXPECT_EQ(r.out, listed);
    for (const node &n : read_tree()) {
        std::string name = n.path.substr(n.path.rfind('/') + 1);
        bool wanted = std::find(copied.begin(), copied.end(), name) != copied.end();
        if (n.is_dir() || (n.path.find('/') != std::string::npos && name != "F20.TXT")) continue;
        if (!wanted) {
            EXPECT_FALSE(file_exists(work / name)) << name;
            continue;
        }
        // From an image, a file with a long name lands under it.
        std::string host_name = drive.is_image() && !n.long_name.empty() ? n.long_name : name;
        EXPECT_TRUE(read_file(work / host_name) == n.content) << name;
    }
    // A new target is a new file: archive set, read-only not carried over.
    EXPECT_EQ(run("mesk", {"D:\\R.TXT"}).out, "20\n");
}

TEST_P(ReadOnDrives, LongDirectoryIsNotCut) {
    long_directory deep = long_directory_tree();
    ASSERT_NO_FATAL_FAILURE(drive.build(deep.entries));
    ASSERT_EQ(deep.dos.size(), 136u);
    EXPECT_EQ(run("brone", {"A:" + deep.dos + "*.TXT", "/lN"}).out, "RIGHT.TXT\n");
    EXPECT_EQ(run("nuvra", {"A:" + deep.dos + "*.TXT"}).out, "A:" + deep.dos + "RIGHT.TXT\n");
}

TEST_P(ReadOnDrives, CurrentDirectoryOnTheDrive) {
    run_spec s = spec("brone", {"/lP"});
    s.drive = "A:\\DOCS";
    run_result r = run_program(s);
    std::vector<std::string> docs = {"A:\\DOCS\\.."};
    for (int i = 1; i <= 20; ++i)
        docs.push_back("A:\\DOCS\\" + docs_name(i));
    EXPECT_EQ(r.out, lines(docs));
    s = spec("quarl", {"*.TXT", "~needle", "/lM"});
    s.drive = "A:\\DOCS";
    EXPECT_EQ(run_program(s).out, "A:\\DOCS\\F20.TXT\n");
}

INSTANTIATE_TEST_SUITE_P(Drive, ReadOnDrives, ::testing::ValuesIn(every_drive_kind()),
                         drive_kind_test_name);

// ------------------------------------------------------------ long names

// Names mtools made from long names, two of them with one beginning, and a
// lower-case 8.3 name it keeps as a short name with case flags: every
// program sees the short names, as mdir shows them.
class LongNamesOnDrives : public DriveTest {};

TEST_P(LongNamesOnDrives, ProgramsSeeTheShortNames) {
    ASSERT_NO_FATAL_FAILURE(drive.build({
        file("LONGFI~1.TXT", "one\n").from_long_name("Long file one.txt"),
        file("LONGFI~2.TXT", "two\n").from_long_name("Long file two.txt"),
        file("LOWER.TXT", "lower\n").from_long_name("lower.txt"),
        dir("MYDOCU~1").from_long_name("My Documents"),
        file("MYDOCU~1/NOTE.TXT", "note\n"),
    }));
    EXPECT_EQ(run("brone", {"A:\\", "/lN"}).out, "LONGFI~1.TXT\nLONGFI~2.TXT\nLOWER.TXT\n");
    EXPECT_EQ(run("brone", {"A:\\*.", "/lN"}).out, "MYDOCU~1\n");
    EXPECT_EQ(run("nuvra", {"A:\\*.TXT"}).out, lines({"A:\\LONGFI~1.TXT", "A:\\LONGFI~2.TXT",
                                                      "A:\\LOWER.TXT", "A:\\MYDOCU~1\\NOTE.TXT"}));
    EXPECT_EQ(run("quarl", {"A:\\longfi~2.txt", "A:\\MYDOCU~1\\*.TXT", "*", "/lL"}).out,
              "   1 : note\n   1 : two\n");
    run_result r = run("tova", {"A:\\*.TXT", "D:\\", "/lT"});
    EXPECT_EQ(r.out, "D:\\LONGFI~1.TXT\nD:\\LONGFI~2.TXT\nD:\\LOWER.TXT\n");
    EXPECT_EQ(r.err, "");
    // The long names and the lower case reach the folder (a folder drive's
    // files are their short names).
    if (drive.is_image()) {
        EXPECT_EQ(read_file(work / "Long file two.txt"), "two\n");
        EXPECT_EQ(read_file(work / "lower.txt"), "lower\n");
    } else {
        EXPECT_EQ(read_file(work / "LONGFI~2.TXT"), "two\n");
    }
    // A long name is no name on the drive.
    r = run("quarl", {"A:\\Long file one.txt", "*", "/lM"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "QUARL: A:\\Long file one.txt - No such file or directory\n");
}

INSTANTIATE_TEST_SUITE_P(Drive, LongNamesOnDrives, ::testing::ValuesIn(every_drive_kind()),
                         drive_kind_test_name);

// ------------------------------------------------------------ the image's own order

// Entries made out of name order, one of them in the slot of a deleted
// one: an image lists them as its directory holds them, as mdir does.
class ImageOrder : public DriveTest {};

TEST_P(ImageOrder, BroneAndNuvraListInTheOrderMdirShows) {
    ASSERT_NO_FATAL_FAILURE(drive.build_in_order({
        file("ZULU.TXT", "z"),
        file("GONE.TXT", "g"),
        file("ALPHA.TXT", "a"),
        dir("MIKE"),
        file("MIKE/Z.TXT", "z"),
        file("MIKE/A.TXT", "a"),
        file("BRAVOF~1.TXT", "b").from_long_name("Bravo file.txt"),
    }));
    drive.remove("GONE.TXT");
    scratch_dir host;
    write_file(host / "Y", "yankee");
    drive.copy_in(host / "Y", "YANKEE.TXT");
    std::vector<std::string> order = drive.directory_order();
    ASSERT_EQ(order, std::vector<std::string>(
                         {"ZULU.TXT", "YANKEE.TXT", "ALPHA.TXT", "MIKE", "BRAVOF~1.TXT"}));
    // MIKE has no extension: "*.*" lists and prints everything but it.
    EXPECT_EQ(run("brone", {"A:\\", "/lN"}).out,
              lines({"ZULU.TXT", "YANKEE.TXT", "ALPHA.TXT", "BRAVOF~1.TXT"}));
    EXPECT_EQ(run("brone", {"A:\\MIKE\\", "/lN"}).out, "..\nZ.TXT\nA.TXT\n");
    EXPECT_EQ(run("nuvra", {"A:\\"}).out,
              lines({"A:\\ZULU.TXT", "A:\\YANKEE.TXT", "A:\\ALPHA.TXT", "A:\\MIKE\\Z.TXT",
                     "A:\\MIKE\\A.TXT", "A:\\BRAVOF~1.TXT"}));
}

// The check the write tests rely on sees damage: a first FAT copy that
// disagrees with the second (the volume found through the partition table
// where there is one).
TEST_P(ImageOrder, TheConsistencyCheckSeesADamagedImage) {
    ASSERT_NO_FATAL_FAILURE(drive.build({file("A.TXT", test_bytes(3 * cluster_bytes, 16))}));
    ASSERT_EQ(drive.check(), "");
    std::string bytes = read_file(drive.host);
    size_t volume = drive.offset();
    size_t reserved = (unsigned char)bytes[volume + 14] | ((unsigned char)bytes[volume + 15] << 8);
    bytes[volume + reserved * 512 + 7] ^= 0x5A;
    write_file(drive.host, bytes);
    EXPECT_NE(drive.check(), "");
}

INSTANTIATE_TEST_SUITE_P(Drive, ImageOrder, ::testing::ValuesIn(image_drive_kinds()),
                         drive_kind_test_name);

} // namespace
