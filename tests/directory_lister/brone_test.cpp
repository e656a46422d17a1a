// brone_test.cpp - BRONE run as a user runs it, on scratch folder drives:
// the help screen, the long line column for column, the criteria accepted,
// refused and without effect, comparisons at their boundaries, the list
// modes with their totals, and the operands.
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/driver.h"
#include "support/drives_fixture.h"

namespace {

// Sets the last-write time of a host file to a local date and time.
void set_mtime(const std::string &path, int year, int month, int day, int hour, int minute,
               int second) {
    // The one moment fills both slots of the array: the first is the access time, the second the
    // last-write time, each with 0 microseconds.
    time_t t = local_moment(year, month, day, hour, minute, second);
    struct timeval times[2] = {{t, 0}, {t, 0}};
    // ASSERT_EQ can only stand in a function that returns void, and its failure leaves this helper
    // alone: the calling test is marked failed but runs on with the file's old time.
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// Runs the tool with the host folder root mapped as drive C:. The last parameter is the place the
// run starts in and may name a directory as well, as "C:\\WORK" does below; it decides what
// relative operands and a missing operand refer to.
run_result brone(const std::string &root, const std::vector<std::string> &args,
                 const std::string &drive = "C:\\") {
    return run_program(tool_spec("brone", args, {{'C', root}}, drive));
}

// Cuts the output at each newline, which is dropped. Empty text gives an empty list, so a case
// that expects no names compares equal to a run that printed nothing.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Works on its own copy, so shared constants such as all_dated stay as they are. Duplicates are
// kept: a name listed twice where one is expected still fails the comparison.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Appends to a copy, at the end, because BRONE refuses an option written ahead of an operand.
std::vector<std::string> with(std::vector<std::string> args, const std::string &more) {
    args.push_back(more);
    return args;
}

// Only labels a failed expectation with the arguments of its case; the space after the last one is
// harmless there.
std::string join(const std::vector<std::string> &args) {
    std::string text;
    for (const std::string &a : args)
        text += a + " ";
    return text;
}

// 76 characters and the newline. It is printed for the long format only, once per run, and also
// when nothing is listed.
const std::string header = "file name      size      date     time   "
                           "[             attribute           ]\n";

// ------------------------------------------------------------ help

TEST(BroneHelp, ExactlyQuestionMarkShowsTheHelpScreen) {
    scratch_dir root;
    // The second set carries "/q", which is refused with status 1 elsewhere. Here the run must
    // still end with status 0, so a lone "?" in front settles the matter before the other
    // arguments are judged.
    for (const auto &args : std::vector<std::vector<std::string>>{{"?"}, {"?", "/q", "X.TXT"}}) {
        run_result r = brone(root.path, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, golden_file("directory_lister/help.out"));
    }
}

TEST(BroneHelp, QuestionMarkWithMoreIsAnOperand) {
    scratch_dir root;
    write_file(root / "AX.TXT", "");
    write_file(root / "B.TXT", "");
    // With no dot in the operand the extension is left open, so ?x takes names of two letters
    // ending in X, whatever follows the dot: AX.TXT fits, B.TXT does not.
    run_result r = brone(root.path, {"?x", "/lN"});
    EXPECT_EQ(r.out, "AX.TXT\n");
    EXPECT_EQ(r.err, "");
}

// ------------------------------------------------------------ the long line

TEST(BroneLong, ReadmeExampleColumnForColumn) {
    scratch_dir root;
    write_file(root / "README.TXT", std::string(1234, 'r'));
    set_mtime(root / "README.TXT", 1990, 3, 15, 14, 5, 6);
    // No arguments at all: the long format and the current directory are the defaults.
    run_result r = brone(root.path, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The seconds (06) do not appear in the time column, and 20 is the attribute byte in hex, here
    // the archive bit alone. A cell whose bit is clear is filled with four blanks, which keeps the
    // later cells in their columns.
    const std::string line = "README.TXT  "         // 1-12 name
                             " "                    // 13
                             "   1234"              // 14-20 size
                             "  03-15-1990"         // 21-32 date
                             "  14:05"              // 33-39 time
                             "  20"                 // 40-43 attribute byte
                             " "                    // 44
                             "        "             // Ex2 Ex1
                             " Arh"                 // archive
                             "                    " // Dir Vol Sys Hid Rea
                             "\n";
    EXPECT_EQ(r.out, header + line + "1234 bytes in 1 file(s)\n");
    // Must come before the two index checks: it stops the test if the header is shorter, so
    // header[75] cannot read past the end.
    ASSERT_EQ(header.size(), 77u);
    EXPECT_EQ(line.size(), 77u);
    EXPECT_EQ(header[41], '[');
    EXPECT_EQ(header[75], ']');
}

TEST(BroneLong, AttributeByteAndItsCells) {
    scratch_dir root;
    write_file(root / "ALL.SYS", "abc");
    // 0x27 is 0x20 + 0x04 + 0x02 + 0x01, hence the cells Arh, Sys, Hid and Rea in the expected
    // line.
    set_dos_attrib(root / "ALL.SYS", "0x27");
    // The latest moment a DOS directory entry can hold: the 7-bit year field ends at 1980 + 127 =
    // 2107, and seconds go in steps of two, so 58 is the last. The directory below gets the
    // earliest one, 1 January 1980.
    set_mtime(root / "ALL.SYS", 2107, 12, 31, 23, 59, 58);
    make_dir(root / "SUB.DIR");
    set_mtime(root / "SUB.DIR", 1980, 1, 1, 0, 0, 0);
    run_result r = brone(root.path, {});
    const std::string all_line = "ALL.SYS     "
                                 " "
                                 "      3"
                                 "  12-31-2107"
                                 "  23:59"
                                 "  27"
                                 " "
                                 "        "
                                 " Arh"
                                 "        "
                                 " Sys"
                                 " Hid"
                                 " Rea"
                                 "\n";
    // The twelve blanks are the Ex2, Ex1 and Arh cells, the sixteen after Dir are Vol, Sys, Hid
    // and Rea.
    const std::string dir_line = "SUB.DIR     "
                                 " "
                                 "      0"
                                 "  01-01-1980"
                                 "  00:00"
                                 "  10"
                                 " "
                                 "            "
                                 " Dir"
                                 "                "
                                 "\n";
    // A directory counts as a file in the totals and adds 0 bytes, which gives 3 bytes in 2 files.
    EXPECT_EQ(r.out, header + all_line + dir_line + "3 bytes in 2 file(s)\n");
}

// ------------------------------------------------------------ criteria

struct refused_case {
    std::vector<std::string> args;
    // The text between "BRONE: " and the newline. An empty one, as for "/", means that the prefix
    // is printed with nothing after it.
    const char *message;
};

TEST(BroneCriteria, RefusedWithTheirMessagesBeforeAnythingIsListed) {
    scratch_dir root;
    // Gives a run that wrongly accepts its option something to list, so the check for empty output
    // has a meaning.
    write_file(root / "A.TXT", "");
    // Fewer than two characters after the option letter count as missing criteria, whatever they
    // are: "/s5" is missing, while "/s55" gets as far as its comparison sign and is an invalid
    // size. The numeric limits sit one past what other tests accept: hour 25 against 24:00, size
    // 2147483648 against 2147483647, and 100 against the two-digit years.
    const std::vector<refused_case> cases = {
        {{"/a2"}, "selection criteria missing"},
        {{"/a"}, "selection criteria missing"},
        {{"/d="}, "selection criteria missing"},
        {{"/s5"}, "selection criteria missing"},
        {{"/sG"}, "selection criteria missing"},
        {{"/t1"}, "selection criteria missing"},
        {{"/d=13/01/90"}, "invalid date or format"},
        {{"/d=00/01/90"}, "invalid date or format"},
        {{"/d=12/00/90"}, "invalid date or format"},
        {{"/d=12/32/90"}, "invalid date or format"},
        {{"/d=12/25/100"}, "invalid date or format"},
        {{"/d=12/25/-1"}, "invalid date or format"},
        {{"/d=12"}, "invalid date or format"},
        {{"/d=12/25"}, "invalid date or format"},
        {{"/d=12/25/"}, "invalid date or format"},
        {{"/dxx"}, "invalid date or format"},
        {{"/t=25:00"}, "invalid time or bad format"},
        {{"/t=-1:00"}, "invalid time or bad format"},
        {{"/t=10:60"}, "invalid time or bad format"},
        {{"/t=10"}, "invalid time or bad format"},
        {{"/t=10:"}, "invalid time or bad format"},
        {{"/sG2147483648"}, "invalid size"},
        {{"/sG99999999999999999999"}, "invalid size"},
        {{"/s=-1"}, "invalid size"},
        // A criterion that would compare nothing, or whose text does not
        // read to its end, is refused: it would list as if none were given.
        {{"/dX01/01/90"}, "invalid date or format"},
        {{"/d?01/01/90"}, "invalid date or format"},
        {{"/de01/01/90"}, "invalid date or format"},
        {{"/d 01/01/90"}, "invalid date or format"},
        {{"/d=01/01/90x"}, "invalid date or format"},
        {{"/tx10:30"}, "invalid time or bad format"},
        {{"/t=10:30pm"}, "invalid time or bad format"},
        {{"/sGabc"}, "invalid size"},
        {{"/sGx"}, "invalid size"},
        {{"/s55"}, "invalid size"},
        {{"/s=12k"}, "invalid size"},
        {{"/lX"}, "lX is not a valid option"},
        {{"/lx"}, "lx is not a valid option"},
        {{"/l"}, "l is not a valid option"},
        // Ahead of an operand, an option is refused, not taken for a path.
        {{"/x", "D1.TXT"}, "options go after the file-paths: brone D1.TXT /x"},
        {{"/q"}, "q is not a valid option"},
        {{"/Q"}, "Q is not a valid option"},
        {{"-z"}, "z is not a valid option"},
        {{"/"}, ""},
        // The scan runs from the last argument: the one written last is the
        // one reported.
        {{"/q", "/a2"}, "selection criteria missing"},
        {{"/a2", "/q"}, "q is not a valid option"},
        {{"/t=25:00", "/d=13/01/90"}, "invalid date or format"},
    };
    for (const refused_case &c : cases) {
        // One run per case, since a refusal ends the program. All three results are checked:
        // status 1, nothing on standard output, and the single message on standard error.
        run_result r = brone(root.path, c.args);
        EXPECT_EQ(r.status, 1) << join(c.args);
        EXPECT_EQ(r.out, "") << join(c.args);
        EXPECT_EQ(r.err, std::string("BRONE: ") + c.message + "\n") << join(c.args);
    }
}

// The arguments of one run, without the list mode, and the names it must list, in any order.
struct selection_case {
    std::vector<std::string> args;
    std::vector<std::string> names;
};

void expect_selections(const std::string &root, const std::vector<selection_case> &cases) {
    for (const selection_case &c : cases) {
        // The names mode prints one bare name per line, with neither header nor totals, so every
        // line of the output can be compared as a name. Cases therefore must not bring a list mode
        // of their own.
        run_result r = brone(root, with(c.args, "/lN"));
        EXPECT_EQ(r.err, "") << join(c.args);
        EXPECT_EQ(sorted(lines_of(r.out)), sorted(c.names)) << join(c.args);
    }
}

// Seven files around 25 December 1989, 10:30, and the sizes 0 and 99999.
struct dated_tree {
    scratch_dir root;
    dated_tree() {
        // The times lie one 2-second step to either side of 10:30:00: D1 is at 10:29:58 and D4 at
        // 10:30:02, while D2 and D3 share 10:30:00 once stored. D5 and D7 are at midnight, D6 at
        // the last step of a day. D1 and D2 differ by a single byte in size. Changing one value
        // here moves the expected names of several tests.
        add("D1.TXT", 99999, 1989, 12, 24, 10, 29, 58);
        add("D2.TXT", 100000, 1989, 12, 25, 10, 30, 0);
        add("D3.TXT", 0, 1989, 12, 25, 10, 30, 1);
        add("D4.TXT", 5, 1989, 12, 26, 10, 30, 2);
        add("D5.TXT", 1, 1990, 1, 1, 0, 0, 0);
        add("D6.TXT", 2, 2027, 12, 31, 23, 59, 58);
        add("D7.TXT", 3, 2028, 1, 1, 0, 0, 0);
    }
    void add(const char *name, size_t size, int y, int mo, int d, int h, int mi, int s) {
        write_file(root / name, std::string(size, 'x'));
        // Has to follow the write, which sets the last-write time to the present.
        set_mtime(root / name, y, mo, d, h, mi, s);
    }
};

// The expected names where a criterion leaves out none of the dated files.
const std::vector<std::string> all_dated = {"D1.TXT", "D2.TXT", "D3.TXT", "D4.TXT",
                                            "D5.TXT", "D6.TXT", "D7.TXT"};

TEST(BroneCriteria, DateComparisonsAtTheirBoundaries) {
    dated_tree tree;
    // = and E ask for the same day, G for a later and L for an earlier one, in either letter case,
    // and the day itself is in neither G nor L: D2 and D3 are missing from both. 02/31/90 is taken
    // as it stands and falls after every date of that February and before 1 March, so D5 of 1
    // January 1990 is not later than it.
    expect_selections(tree.root.path,
                      {
                          {{}, all_dated},
                          {{"/d=12/25/89"}, {"D2.TXT", "D3.TXT"}},
                          {{"/dE12/25/89"}, {"D2.TXT", "D3.TXT"}},
                          {{"/d=12-25-89"}, {"D2.TXT", "D3.TXT"}},
                          {{"/d=12.25.89"}, {"D2.TXT", "D3.TXT"}},
                          {{"/dG12/25/89"}, {"D4.TXT", "D5.TXT", "D6.TXT", "D7.TXT"}},
                          {{"/dg12/25/89"}, {"D4.TXT", "D5.TXT", "D6.TXT", "D7.TXT"}},
                          {{"/dL12/25/89"}, {"D1.TXT"}},
                          {{"/dl12/25/89"}, {"D1.TXT"}},
                          {{"/dL01/01/90"}, {"D1.TXT", "D2.TXT", "D3.TXT", "D4.TXT"}},
                          // 00 is 2000: nothing of these is dated 1 January 2000.
                          {{"/dL01/01/00"}, {"D1.TXT", "D2.TXT", "D3.TXT", "D4.TXT", "D5.TXT"}},
                          {{"/d=01/01/00"}, {}},
                          {{"/dG12/31/99"}, {"D6.TXT", "D7.TXT"}},
                          // No day is checked against its month.
                          {{"/d=02/31/90"}, {}},
                          {{"/dG02/31/90"}, {"D6.TXT", "D7.TXT"}},
                          // Given twice, the one written further left stands.
                          {{"/d=12/25/89", "/dL01/01/90"}, {"D2.TXT", "D3.TXT"}},
                      });
}

TEST(BroneCriteria, TimeComparisonsAtTheirBoundaries) {
    dated_tree tree;
    // The time is compared without regard to the date and down to the 2-second step, although the
    // criterion gives only hours and minutes. So /tG10:30 takes D4 at 10:30:02, and /tL10:29
    // leaves out D1, whose 10:29:58 is later than 10:29:00. 24:00 is accepted as a bound later
    // than every time of a day.
    expect_selections(tree.root.path, {
                                          // 10:30:01 is kept as 10:30:00 (2-second steps).
                                          {{"/t=10:30"}, {"D2.TXT", "D3.TXT"}},
                                          {{"/tE10.30"}, {"D2.TXT", "D3.TXT"}},
                                          {{"/tG10:30"}, {"D4.TXT", "D6.TXT"}},
                                          {{"/tL10:30"}, {"D1.TXT", "D5.TXT", "D7.TXT"}},
                                          {{"/tL10:29"}, {"D5.TXT", "D7.TXT"}},
                                          {{"/t=00:00"}, {"D5.TXT", "D7.TXT"}},
                                          {{"/tL24:00"}, all_dated},
                                          {{"/tG24:00"}, {}},
                                          {{"/t=24:00"}, {}},
                                      });
}

TEST(BroneCriteria, SizeComparisonsAtTheirBoundaries) {
    dated_tree tree;
    // G and L leave out the size itself: /sG99999 takes D2 with its 100000 bytes but not D1 with
    // 99999. Zero is a valid size and selects the empty D3.
    expect_selections(
        tree.root.path,
        {
            {{"/s=0"}, {"D3.TXT"}},
            {{"/s=99999"}, {"D1.TXT"}},
            {{"/sG99999"}, {"D2.TXT"}},
            {{"/s=100000"}, {"D2.TXT"}},
            {{"/sG100000"}, {}},
            {{"/sL100000"}, {"D1.TXT", "D3.TXT", "D4.TXT", "D5.TXT", "D6.TXT", "D7.TXT"}},
            {{"/sL2147483647"}, all_dated},
            {{"/sL5"}, {"D3.TXT", "D5.TXT", "D6.TXT", "D7.TXT"}},
            {{"/sl1"}, {"D3.TXT"}},
        });
}

// Two-digit years in the window 1980-2079: 80 to 99 are 1980 to 1999, 00
// to 79 are 2000 to 2079, so every date of this century can be given.
TEST(BroneCriteria, TwoDigitYearsFrom1980To2079) {
    scratch_dir root;
    const struct {
        const char *name;
        int year, month, day;
    } files[] = {
        {"Y1980.TXT", 1980, 1, 1},  {"Y1999.TXT", 1999, 12, 31}, {"Y2000.TXT", 2000, 1, 1},
        {"Y2020.TXT", 2020, 6, 15}, {"Y2079.TXT", 2079, 12, 31}, {"Y2080.TXT", 2080, 1, 1},
    };
    for (const auto &f : files) {
        write_file(root / f.name, "");
        set_mtime(root / f.name, f.year, f.month, f.day, 12, 0, 0);
    }
    // The year is held as a count from 1980, so 20 becomes 40 and lies after the 20 of year 2000.
    // The order of the files then follows the calendar across the change of century. Y2080.TXT can
    // be reached with G but not with =, since no two digits stand for its year.
    expect_selections(root.path,
                      {
                          {{"/d=01/01/80"}, {"Y1980.TXT"}},
                          {{"/d=12/31/99"}, {"Y1999.TXT"}},
                          {{"/d=01/01/00"}, {"Y2000.TXT"}},
                          {{"/d=12/31/79"}, {"Y2079.TXT"}},
                          {{"/dL01/01/00"}, {"Y1980.TXT", "Y1999.TXT"}},
                          {{"/dG12/31/99"}, {"Y2000.TXT", "Y2020.TXT", "Y2079.TXT", "Y2080.TXT"}},
                          // The case that showed the fault: before 2020 is not everything.
                          {{"/dL01/01/20"}, {"Y1980.TXT", "Y1999.TXT", "Y2000.TXT"}},
                          {{"/dG01/01/20"}, {"Y2020.TXT", "Y2079.TXT", "Y2080.TXT"}},
                          // 79 is the window's last year; 2080 is later than any date given.
                          {{"/dG12/30/79"}, {"Y2079.TXT", "Y2080.TXT"}},
                          {{"/dL01/01/80"}, {}},
                      });
}

// Sizes up to the 32-bit criterion's largest value, on a sparse file of
// exactly 2147483647 bytes.
TEST(BroneCriteria, SizesUpTo2147483647) {
    scratch_dir root;
    write_file(root / "SMALL.TXT", std::string(100000, 'x'));
    // The file has to exist first: truncate changes the length of a file but does not create one.
    write_file(root / "HUGE.BIN", "");
    // Extends the file to 2^31 - 1 bytes without writing them. The assertion ends the test where
    // the host file system will not hold such a length, as the expectations below would mean
    // nothing.
    ASSERT_EQ(truncate((root / "HUGE.BIN").c_str(), 2147483647), 0);
    expect_selections(root.path, {
                                     {{"/s=2147483647"}, {"HUGE.BIN"}},
                                     {{"/sG2147483646"}, {"HUGE.BIN"}},
                                     {{"/sL2147483647"}, {"SMALL.TXT"}},
                                     {{"/sG2147483647"}, {}},
                                     {{"/sG100000"}, {"HUGE.BIN"}},
                                     {{"/s=100000"}, {"SMALL.TXT"}},
                                 });
}

TEST(BroneCriteria, CombinedByAndAndInvertedWithTheName) {
    dated_tree tree;
    // The first case narrows step by step: the date leaves D2 and D3, the time keeps both, and a
    // size above 0 drops the empty D3. /x turns round the whole verdict, name included, so files
    // that fail the pattern are listed too. Alone it inverts a default that takes all seven and
    // lists nothing; letters after the x change nothing.
    expect_selections(
        tree.root.path,
        {
            {{"/d=12/25/89", "/t=10:30", "/sG0"}, {"D2.TXT"}},
            {{"D1.TXT", "/x"}, {"D2.TXT", "D3.TXT", "D4.TXT", "D5.TXT", "D6.TXT", "D7.TXT"}},
            {{"D?.TXT", "/d=12/25/89", "/x"}, {"D1.TXT", "D4.TXT", "D5.TXT", "D6.TXT", "D7.TXT"}},
            {{"/x"}, {}},
            {{"/xyz"}, {}},
        });
}

TEST(BroneCriteria, AttributeMask) {
    scratch_dir root;
    write_file(root / "N.TXT", "");
    write_file(root / "H.TXT", "");
    set_dos_attrib(root / "H.TXT", "0x22");
    write_file(root / "S.TXT", "");
    set_dos_attrib(root / "S.TXT", "0x24");
    write_file(root / "R.TXT", "");
    set_dos_attrib(root / "R.TXT", "0x21");
    write_file(root / "Z.TXT", "");
    // No attribute bit at all: this file is listed when no mask is given, but no mask can select
    // it unless the result is inverted.
    set_dos_attrib(root / "Z.TXT", "0x0");
    write_file(root / "HE.EXE", "");
    set_dos_attrib(root / "HE.EXE", "0x22");
    write_file(root / "PE.EXE", "");
    make_dir(root / "SUB.DIR");
    // Also the result of an inverted mask of 00: nothing matches that mask, so all entries come
    // back, those outside *.TXT included.
    const std::vector<std::string> every = {"H.TXT", "HE.EXE", "N.TXT",   "PE.EXE",
                                            "R.TXT", "S.TXT",  "SUB.DIR", "Z.TXT"};
    // One bit in common with the mask is enough: /a06 takes both the hidden files (22) and the
    // system file (24). Even the full mask FF asks for at least one bit and so leaves out Z.TXT,
    // unlike a run without /a. Of two masks the one further left stands, as with dates.
    expect_selections(
        root.path,
        {
            {{}, every},
            {{"/a02"}, {"H.TXT", "HE.EXE"}},
            {{"/a06"}, {"H.TXT", "HE.EXE", "S.TXT"}},
            {{"/a10"}, {"SUB.DIR"}},
            {{"/a01"}, {"R.TXT"}},
            {{"/a20"}, {"H.TXT", "HE.EXE", "N.TXT", "PE.EXE", "R.TXT", "S.TXT"}},
            {{"/a00"}, {}},
            {{"*.TXT", "/a00", "/x"}, every},
            // No hex digit: the mask stays 0xFF.
            {{"/aZZ"}, {"H.TXT", "HE.EXE", "N.TXT", "PE.EXE", "R.TXT", "S.TXT", "SUB.DIR"}},
            {{"/a01", "/a02"}, {"R.TXT"}},
            {{"*.EXE", "/a02"}, {"HE.EXE"}},
            {{"*.exe", "/A02"}, {"HE.EXE"}},
        });
}

// ------------------------------------------------------------ modes and totals

struct two_files {
    // Two files of one date and time, so that their long lines differ only in name and size. The
    // sizes 5 and 3 give the total of 8 used throughout.
    scratch_dir root;
    two_files() {
        write_file(root / "A.TXT", "12345");
        write_file(root / "B.TXT", "123");
        set_mtime(root / "A.TXT", 1990, 3, 15, 14, 5, 6);
        set_mtime(root / "B.TXT", 1990, 3, 15, 14, 5, 6);
    }
};

// The long line of A.TXT as two_files creates it; it must be changed together with that
// constructor.
const std::string a_line = "A.TXT       "
                           " "
                           "      5"
                           "  03-15-1990"
                           "  14:05"
                           "  20"
                           " "
                           "        "
                           " Arh"
                           "                    "
                           "\n";
const std::string b_line = "B.TXT       "
                           " "
                           "      3"
                           "  03-15-1990"
                           "  14:05"
                           "  20"
                           " "
                           "        "
                           " Arh"
                           "                    "
                           "\n";

TEST(BroneModes, ListModesAndTheirTotals) {
    two_files tree;
    // Unlike a selection_case, this holds the whole output, so the order of the lines, the header
    // and the totals all count.
    struct mode_case {
        std::vector<std::string> args;
        std::string out;
    };
    // The modes add up rather than replace each other. A wins over N and P wherever it stands, P
    // wins over N, and C adds the totals line to a short list. The long format has totals of its
    // own, which /lC does not double, and drops them when nothing is listed; /lC prints them even
    // then, as zeros. Only the first letter after the l is read, so /lAll is /lA.
    const std::vector<mode_case> cases = {
        {{}, header + a_line + b_line + "8 bytes in 2 file(s)\n"},
        {{"/lA"}, header + a_line + b_line + "8 bytes in 2 file(s)\n"},
        {{"/lA", "/lN", "/lP"}, header + a_line + b_line + "8 bytes in 2 file(s)\n"},
        {{"/lAll"}, header + a_line + b_line + "8 bytes in 2 file(s)\n"},
        {{"/lC", "/la"}, header + a_line + b_line + "8 bytes in 2 file(s)\n"},
        // The long format with nothing listed: the header alone.
        {{"NOSUCH.*"}, header},
        {{"/sG5"}, header},
        // The last entry searched (B.TXT) is not selected: totals all the same.
        {{"A.TXT"}, header + a_line + "5 bytes in 1 file(s)\n"},
        {{"/lN"}, "A.TXT\nB.TXT\n"},
        {{"/ln"}, "A.TXT\nB.TXT\n"},
        {{"/lC"}, "A.TXT\nB.TXT\n8 bytes in 2 file(s)\n"},
        {{"/lC", "/lN"}, "A.TXT\nB.TXT\n8 bytes in 2 file(s)\n"},
        {{"NOSUCH.*", "/lC"}, "0 bytes in 0 file(s)\n"},
        {{"/lP"}, "C:\\A.TXT\nC:\\B.TXT\n"},
        {{"/lP", "/lN"}, "C:\\A.TXT\nC:\\B.TXT\n"},
        {{"/lP", "/lC"}, "C:\\A.TXT\nC:\\B.TXT\n8 bytes in 2 file(s)\n"},
        {{"NOSUCH.*", "/lP"}, ""},
        {{"NOSUCH.*", "/lN"}, ""},
    };
    for (const mode_case &c : cases) {
        run_result r = brone(tree.root.path, c.args);
        // Finding nothing is no error: the cases with NOSUCH.* end with status 0 as well.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "") << join(c.args);
        EXPECT_EQ(r.out, c.out) << join(c.args);
    }
}

// ------------------------------------------------------------ operands

TEST(BroneOperands, LastOperandFirstHeaderOnceTotalsOverAll) {
    two_files tree;
    // The operands are worked through from the last to the first, so B.TXT is listed ahead of
    // A.TXT. The counters run on from one operand to the next.
    run_result r = brone(tree.root.path, {"A.TXT", "B.TXT"});
    EXPECT_EQ(r.out, header + b_line + a_line + "8 bytes in 2 file(s)\n");
    // Operands are not compared with each other: a file named twice is listed and counted twice, 5
    // + 5 = 10 bytes.
    r = brone(tree.root.path, {"A.TXT", "A.TXT", "/lC"});
    EXPECT_EQ(r.out, "A.TXT\nA.TXT\n10 bytes in 2 file(s)\n");
}

TEST(BroneOperands, MissingDirectoryListsNothingAndStopsNothing) {
    two_files tree;
    // The two places that cannot be searched stand between the valid operands. As the last operand
    // goes first, B.TXT is reached only if the run continues past both.
    run_result r = brone(tree.root.path, {"B.TXT", "NODIR\\*.*", "Q:\\*.*", "A.TXT", "/lN"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "orvandel: warning: drive Q: is not mapped\n"); // the machine's word, no error line
    EXPECT_EQ(r.out, "A.TXT\nB.TXT\n");
}

TEST(BroneOperands, SplitCutsAndDefaultPatterns) {
    scratch_dir root;
    make_dir(root / "DOS");
    write_file(root / "DOS/INSIDE.TXT", "");
    write_file(root / "DOS.TXT", "");
    write_file(root / "README.TXT", "");
    write_file(root / "README.DOC", "");
    write_file(root / "README", "");
    write_file(root / "TMP.BAK", "");
    write_file(root / "XTMPY.TXT", "");
    write_file(root / "OTHER.BAK", "");
    write_file(root / "LONGFILE.TEX", "");
    write_file(root / "LONGFILE.TXT", "");
    struct operand_case {
        std::vector<std::string> args;
        std::vector<std::string> names;
    };
    // An operand without a dot gets any extension but still needs one: README finds README.DOC and
    // README.TXT, not README itself, and \DOS does not list the directory DOS. A closing dot asks
    // for names without extension. An operand ending in a slash is searched with *.*. For ~TMP.BAK
    // the .BAK plays no part: XTMPY.TXT is found and OTHER.BAK is not. LONGFILE.TXT is there to
    // show that the cut extension .TEX is still compared.
    const std::vector<operand_case> cases = {
        // \DOS is the root with the pattern DOS.*; \DOS\ is the directory.
        {{"\\DOS"}, {"DOS.TXT"}},
        {{"\\DOS\\"}, {"..", "INSIDE.TXT"}},
        {{"/DOS/", "NOSUCH.X"}, {"..", "INSIDE.TXT"}},
        {{"C:\\DOS\\*.TXT"}, {"INSIDE.TXT"}},
        {{"C:DOS\\INSIDE"}, {"INSIDE.TXT"}},
        {{"README"}, {"README.DOC", "README.TXT"}},
        {{"readme"}, {"README.DOC", "README.TXT"}},
        {{"READ*."}, {"README"}},
        // A base name beginning with "~" is the whole pattern.
        {{"~TMP.BAK"}, {"TMP.BAK", "XTMPY.TXT"}},
        {{"*.BAK"}, {"OTHER.BAK", "TMP.BAK"}},
        // Base name cut to 8, extension to 4 with its dot.
        {{"LONGFILENAME.TEXT"}, {"LONGFILE.TEX"}},
        {{"c:\\longfilename.text"}, {"LONGFILE.TEX"}},
    };
    // The same check as expect_selections; NOSUCH.X matches nothing and only puts an operand
    // behind /DOS/.
    for (const operand_case &c : cases) {
        run_result r = brone(root.path, with(c.args, "/lN"));
        EXPECT_EQ(r.err, "") << join(c.args);
        EXPECT_EQ(sorted(lines_of(r.out)), sorted(c.names)) << join(c.args);
    }
}

TEST(BroneOperands, RelativeDirectoryStaysRelative) {
    scratch_dir root;
    write_file(root / "SUB/NAME.TXT", "");
    write_file(root / "SUB/DEEP/Y.TXT", "");
    // The path is printed as it was given, without a backslash after C:, and not completed to
    // C:\SUB. Y.TXT one level down stays out: subdirectories are not entered.
    run_result r = brone(root.path, {"SUB\\*.TXT", "/lP"});
    EXPECT_EQ(r.out, "C:SUB\\NAME.TXT\n");
    r = brone(root.path, {"D:*.TXT", "/lP"}, "C:\\");
    EXPECT_EQ(r.out, "");
}

TEST(BroneOperands, NoOperandListsTheCurrentDirectory) {
    scratch_dir root;
    write_file(root / "WORK/A.TXT", "");
    write_file(root / "WORK/NOEXT", "");
    make_dir(root / "WORK/SUBDIR");
    write_file(root / "TOP.TXT", "");
    // The default pattern is *.*, which asks for a dot: NOEXT and SUBDIR are left out while the
    // parent entry ".." is listed. TOP.TXT would show up if the root were searched instead.
    run_result r = brone(root.path, {"/lN"}, "C:\\WORK");
    EXPECT_EQ(r.out, "..\nA.TXT\n");
    // With no operand there is no path to repeat, so the full current directory is put in front of
    // each name.
    r = brone(root.path, {"/lP"}, "C:\\WORK");
    EXPECT_EQ(r.out, "C:\\WORK\\..\nC:\\WORK\\A.TXT\n");
}

// A directory of 135 characters is searched whole, not cut to a shorter one
// that happens to exist as well.
TEST(BroneOperands, LongDirectoryIsNotCut) {
    long_directory_folder deep;
    // Fixes the length the test depends on; with a shorter directory the two runs below would pass
    // without reaching the limit in question.
    ASSERT_EQ(deep.dos.size(), 136u);
    EXPECT_EQ(brone(deep.host(), {deep.dos + "*.TXT", "/lN"}).out, "RIGHT.TXT\n");
    EXPECT_EQ(brone(deep.host(), {deep.beyond + "*.TXT", "/lN"}).out, "");
}

} // namespace
