// drives_file_test.cpp - the drives file: its lines parsed (mappings, "~/",
// protect, partition, comments, bad lines with their warnings), and the
// programs run with one: a folder and an image mapped from it, a protected
// drive, a bad line passed over with one warning, the environment winning,
// a partition chosen by a line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/drives/drives_file.h"
#include "support/driver.h"

namespace {

// Tests the drives file at two levels: the parser is called on literal text, and whole programs
// run in a scratch home that holds such a file. Parse tests pass the text, the file name for
// warnings and the home directory, then read hosts, protect and partition by drive index, where A:
// is 0. Program tests make a home_fixture, write the file with drives(), take a run_spec from
// spec(), adjust it where needed, and compare what run_program returns. Each fixture has its own
// scratch directory, so the tests share no files. The host needs mkfs.fat, fsck.fat and mtools,
// and sgdisk for the partition test.
TEST(DrivesFileParse, MappingsProtectAndComments) {
    drives_file f = parse_drives_file("# my drives\n"
                                      "A: ~/floppy.img\n"
                                      "\n"
                                      "  d:   /srv/dos files/#1  \n"
                                      "protect A\n"
                                      "PROTECT b d\n"
                                      "C: /tmp\r\n"
                                      "A: /later.img",
                                      "drives", "/home/u");
    EXPECT_EQ(f.warnings, std::vector<std::string>{});
    EXPECT_EQ(f.hosts[0], "/later.img"); // the later line for a letter stands
    // That line ends in a carriage return and a line feed, and neither may stay in the path.
    EXPECT_EQ(f.hosts[2], "/tmp");
    // Only the outer blanks are trimmed. The blank inside the path stays, and so does the #, which
    // begins a comment at the start of a line but not here.
    EXPECT_EQ(f.hosts[3], "/srv/dos files/#1");
    // An empty host means that no line maps the letter. B: is protected below all the same, so
    // protect does not depend on a mapping.
    EXPECT_EQ(f.hosts[1], "");
    EXPECT_TRUE(f.protect[0]);
    EXPECT_TRUE(f.protect[1]);
    EXPECT_FALSE(f.protect[2]);
    EXPECT_TRUE(f.protect[3]);

    // "~/" is replaced by the home directory and a slash, while "~" alone is the home directory
    // itself.
    f = parse_drives_file("A: ~/floppy.img\nB: ~\n", "drives", "/home/u");
    EXPECT_EQ(f.hosts[0], "/home/u/floppy.img");
    EXPECT_EQ(f.hosts[1], "/home/u");
}

TEST(DrivesFileParse, BadLinesWarnWithFileAndLineAndArePassedOver) {
    // The warnings here are only the middle part of the text. The loop adds the file and line
    // before it and ", line passed over" after it.
    const struct {
        const char *line;
        const char *warning;
    } cases[] = {
        {"floppy = /x.img", "not a drive mapping (A: path), protect line or partition line"},
        {"1: /x", "not a drive mapping (A: path), protect line or partition line"},
        {"protected A", "not a drive mapping (A: path), protect line or partition line"},
        {"A:", "no host path for the drive"},
        {"A: floppy.img", "the host path must be absolute or begin with ~/"},
        {"A: ~other/x.img", "the host path must be absolute or begin with ~/"},
        {"protect", "protect names no drive"},
        {"protect A1", "protect takes drive letters only"},
    };
    for (const auto &c : cases) {
        drives_file f =
            parse_drives_file(std::string("B: /b\n") + c.line + "\nC: /c\n", "/cfg/drives", "/h");
        EXPECT_EQ(f.warnings, std::vector<std::string>{std::string("/cfg/drives:2: warning: ") +
                                                       c.warning + ", line passed over"})
            << c.line;
        EXPECT_EQ(f.hosts[1], "/b") << c.line;
        EXPECT_EQ(f.hosts[2], "/c") << c.line;
        EXPECT_EQ(f.hosts[0], "") << c.line;
        // "protect A1" must not protect A: on the strength of its first letter: one bad character
        // voids the whole line.
        EXPECT_FALSE(f.protect[0]) << c.line;
    }
    // "~" with no home directory to stand for.
    drives_file f = parse_drives_file("A: ~/x.img\n", "d", "");
    EXPECT_EQ(f.warnings.size(), 1u);
    EXPECT_EQ(f.hosts[0], "");
}

TEST(DrivesFileParse, PartitionLines) {
    // The lines vary what the parser must accept: the keyword in either case, a colon after the
    // letter or none, a tab as separator, and blanks at both ends.
    drives_file f = parse_drives_file("partition A 2\nPARTITION b: 5\n partition\tc 128 \n"
                                      "partition A 3\n",
                                      "drives", "/h");
    EXPECT_EQ(f.warnings, std::vector<std::string>{});
    EXPECT_EQ(f.partition[0], 3); // the later line stands
    EXPECT_EQ(f.partition[1], 5);
    EXPECT_EQ(f.partition[2], 128);
    // 0 stands for a letter that no partition line names, which differs from the -1 that a bad
    // number leaves.
    EXPECT_EQ(f.partition[3], 0);

    const struct {
        const char *line;
        const char *warning;
        int letter, partition; // the drive the line leaves without a partition; -1: none
    } cases[] = {
        {"partition A", "not a partition number (1 to 9999), drive A: is not used", 0, -1},
        {"partition A 0", "not a partition number (1 to 9999), drive A: is not used", 0, -1},
        {"partition A two", "not a partition number (1 to 9999), drive A: is not used", 0, -1},
        {"partition A 12345", "not a partition number (1 to 9999), drive A: is not used", 0, -1},
        {"partition A -1", "not a partition number (1 to 9999), drive A: is not used", 0, -1},
        {"partition 2", "partition takes a drive letter and a number (partition A 2)", -1, 0},
        {"partition AB 2", "partition takes a drive letter and a number (partition A 2)", -1, 0},
        {"partitions A 2", "not a drive mapping (A: path), protect line or partition line", -1, 0},
    };
    for (const auto &c : cases) {
        f = parse_drives_file(std::string("partition B 4\n") + c.line + "\n", "/cfg/drives", "/h");
        EXPECT_EQ(f.warnings, std::vector<std::string>{std::string("/cfg/drives:2: warning: ") +
                                                       c.warning + ", line passed over"})
            << c.line;
        EXPECT_EQ(f.partition[1], 4) << c.line;
        // When the letter is readable but the number is not, the drive gets -1, so it goes unused
        // instead of falling back to the default choice. Rows with letter -1 name no usable drive,
        // and the guard keeps that value from being an index.
        if (c.letter >= 0) {
            EXPECT_EQ(f.partition[c.letter], c.partition) << c.line;
        }
    }
}

// A home directory with a drives file in its ~/.config, a folder and an
// image to map.
struct home_fixture {
    scratch_dir home;
    // Builds what the tests map, before any program runs. The ASSERT macros cannot be used in a
    // constructor, so a failed command is recorded as a test failure and the test still runs on.
    home_fixture() {
        write_file(home / "dosfiles/NOTES.TXT", "notes\n");
        write_file(home / "other/OTHER.TXT", "other\n");
        write_file(home / "one.txt", "one\n");
        std::string out;
        EXPECT_EQ(host_command("mkfs.fat -C " + (home / "floppy.img") +
                                   " 1440 >/dev/null 2>&1 && "
                                   "MTOOLS_SKIP_CHECK=1 mcopy -i " +
                                   (home / "floppy.img") + " " + (home / "one.txt") +
                                   " ::/ONE.TXT 2>&1",
                               &out),
                  0)
            << out;
    }
    void drives(const std::string &text) { write_file(home / ".config/orvandel/drives", text); }
    // C: is mapped by the spec itself, so whatever a run finds on A: or D: must come from the
    // drives file or from a later change to the spec. XDG_CONFIG_HOME is set empty, which counts
    // as unset and leads the program to .config under HOME.
    run_spec spec(const std::string &program, const std::vector<std::string> &args) {
        run_spec s;
        s.program = program;
        s.args = args;
        s.drives = {{'C', home.path}};
        s.drive = "C:\\";
        s.env = {{"HOME", home.path}, {"XDG_CONFIG_HOME", ""}};
        return s;
    }
};

TEST(DrivesFile, MapsAFolderAndAnImage) {
    home_fixture h;
    h.drives("# the drives of this machine\nA: ~/floppy.img\nD: " + (h.home / "dosfiles") + "\n");
    run_result r = run_program(h.spec("brone", {"D:\\*.*", "/lP"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "D:\\NOTES.TXT\n");
    EXPECT_EQ(r.status, 0);
    r = run_program(h.spec("cirv", {"A:", "/wDISK"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    r = run_program(h.spec("cirv", {"A:"}));
    // The label comes back padded to the eleven bytes of a FAT name: DISK and seven blanks.
    EXPECT_EQ(r.out, "DISK       \n");
    EXPECT_EQ(r.status, 0);
    // The image the file named is the one written, and other tools agree.
    std::string image = h.home / "floppy.img", label;
    EXPECT_EQ(host_command("fsck.fat -n '" + image + "' >/dev/null 2>&1"), 0);
    EXPECT_EQ(host_command("MTOOLS_SKIP_CHECK=1 mlabel -s -i '" + image + "' ::", &label), 0);
    EXPECT_NE(label.find("DISK"), std::string::npos) << label;
}

TEST(DrivesFile, XdgConfigHomeNamesTheFolder) {
    home_fixture h;
    // The two files map D: to different folders, so the listed name tells which one was read.
    // Under XDG_CONFIG_HOME the path has no .config part.
    write_file(h.home / "xdg/orvandel/drives", "D: " + (h.home / "other") + "\n");
    h.drives("D: " + (h.home / "dosfiles") + "\n"); // not read: XDG_CONFIG_HOME is set
    run_spec s = h.spec("brone", {"D:\\*.*", "/lP"});
    s.env["XDG_CONFIG_HOME"] = h.home / "xdg";
    run_result r = run_program(s);
    EXPECT_EQ(r.out, "D:\\OTHER.TXT\n");
    EXPECT_EQ(r.err, "");
}

TEST(DrivesFile, ProtectLinesProtect) {
    home_fixture h;
    // The letters may also stand together and in lower case: "ad" protects both A: and D:.
    h.drives("D: " + (h.home / "dosfiles") + "\nA: ~/floppy.img\nprotect ad\n");
    run_result r = run_program(h.spec("zerk", {"D:\\NOTES.TXT"}));
    EXPECT_EQ(r.err, "ZERK:  - Permission denied\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_exists(h.home / "dosfiles/NOTES.TXT"));
    std::string before = read_file(h.home / "floppy.img");
    r = run_program(h.spec("cirv", {"A:", "/wDISK"}));
    EXPECT_EQ(r.err, "CIRV: sector write error\n");
    EXPECT_EQ(r.status, 1);
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing two whole disk images.
    EXPECT_TRUE(read_file(h.home / "floppy.img") == before);
}

TEST(DrivesFile, BadLineGivesOneWarningAndIsPassedOver) {
    home_fixture h;
    h.drives("D = dosfiles\nD: " + (h.home / "dosfiles") + "\n");
    run_result r = run_program(h.spec("brone", {"D:\\*.*", "/lP"}));
    EXPECT_EQ(
        r.err,
        h.home / ".config/orvandel/drives" +
            ":1: warning: not a drive mapping (A: path), protect line or partition line, line "
            "passed over\n");
    EXPECT_EQ(r.out, "D:\\NOTES.TXT\n");
    // A warning is no error line.
    EXPECT_EQ(r.status, 0);
}

TEST(DrivesFile, TheEnvironmentWins) {
    home_fixture h;
    h.drives("D: " + (h.home / "dosfiles") + "\nprotect D\n");
    run_spec s = h.spec("zerk", {"D:\\OTHER.TXT", "/l"});
    s.drives['D'] = h.home / "other"; // ORVANDEL_D over the file's D:
    s.protect = "B";                  // ORVANDEL_PROTECT replaces every protect line
    run_result r = run_program(s);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "D:\\OTHER.TXT\n");
    // The deletion proves both overrides at once. With the file's mapping OTHER.TXT would not be
    // found, and with its protect line D: would refuse the write.
    EXPECT_FALSE(file_exists(h.home / "other/OTHER.TXT"));
    EXPECT_TRUE(file_exists(h.home / "dosfiles/NOTES.TXT"));
}

// A GPT disk whose partitions 2 and 3 hold FAT volumes with a file each:
// "partition A 3" in the file picks the third, ORVANDEL_A_PARTITION wins
// over the line, and a number that names no partition gives the drive's
// warning and no listing.
TEST(DrivesFile, PartitionLineChoosesThePartition) {
    home_fixture h;
    std::string disk = h.home / "disk.img", out;
    // Counted in 512-byte sectors, partition 1 fills 2048 to 4095, partition 2 starts at 4096 and
    // partition 3 at 4096 + 8192 = 12288. mkfs.fat takes these starts in sectors, but mtools takes
    // bytes: 4096 * 512 = 2097152 and 12288 * 512 = 6291456. The numbers must change together if a
    // size does.
    ASSERT_EQ(
        host_command("truncate -s 12M '" + disk +
                         "' && sgdisk -n 1:2048:+1M -n 2:0:+4M -t 2:0700 -n 3:0:+4M -t 3:ef00 '" +
                         disk + "' >/dev/null && mkfs.fat -F 12 --offset 4096 '" + disk +
                         "' 4096 >/dev/null && mkfs.fat -F 12 --offset 12288 '" + disk +
                         "' 4096 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i '" + disk +
                         "@@2097152' '" + (h.home / "one.txt") +
                         "' ::/TWO.TXT && MTOOLS_SKIP_CHECK=1 mcopy -i '" + disk + "@@6291456' '" +
                         (h.home / "one.txt") + "' ::/THREE.TXT 2>&1",
                     &out),
        0)
        << out;
    h.drives("A: ~/disk.img\n");
    // Partition 1 is never formatted, so the search for a FAT volume goes past it to the second.
    run_result r = run_program(h.spec("brone", {"A:\\*.*", "/lP"}));
    EXPECT_EQ(r.out, "A:\\TWO.TXT\n"); // the rule: the first FAT one
    h.drives("A: ~/disk.img\npartition A 3\n");
    r = run_program(h.spec("brone", {"A:\\*.*", "/lP"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "A:\\THREE.TXT\n");
    run_spec s = h.spec("brone", {"A:\\*.*", "/lP"});
    // The file still says partition A 3, so a listing of the second partition shows that the
    // variable was preferred.
    s.env["ORVANDEL_A_PARTITION"] = "2";
    r = run_program(s);
    EXPECT_EQ(r.out, "A:\\TWO.TXT\n");
    // 9 lies within the accepted range but the disk has three partitions. The drive must then have
    // no volume at all, not the one the file or the default rule would pick.
    s.env["ORVANDEL_A_PARTITION"] = "9";
    r = run_program(s);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvandel: warning: drive A: " + disk + ": no FAT volume (no partition 9)\n");
    EXPECT_EQ(r.status, 0);
}

} // namespace
