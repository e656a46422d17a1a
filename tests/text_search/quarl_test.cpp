// quarl_test.cpp - QUARL run as users run it, on scratch folder drives:
// the help screen, the list modes and their order, case, inversion, the
// "^##" escape, the line-end and text-mode rules, 255-character pieces,
// unopenable entries, and file-specs from standard input.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/driver.h"
#include "support/drives_fixture.h"
#include "support/seeded.h"

namespace {

class QuarlTest : public ::testing::Test {
  protected:
    scratch_dir root;

    run_result quarl(std::vector<std::string> args, const std::string &drive = "C:\\") {
        run_spec spec;
        spec.program = "quarl";
        spec.args = std::move(args);
        spec.drives['C'] = root.path;
        spec.drive = drive;
        run_result result = run_program(spec);
        // 1 exactly when an error line was written.
        EXPECT_EQ(result.status, result.err.empty() ? 0 : 1) << result.err;
        return result;
    }

    // Standard output and standard error as one stream, as where both go
    // to one screen or file.
    // `host` is C: (the scratch folder when empty).
    run_result quarl_merged(std::vector<std::string> args, const std::string &host = "") {
        run_spec spec;
        spec.program = "/bin/sh";
        spec.args = {"-c", "exec \"$0\" \"$@\" 2>&1", program_path("quarl")};
        spec.args.insert(spec.args.end(), args.begin(), args.end());
        spec.drives['C'] = host.empty() ? root.path : host;
        spec.drive = "C:\\";
        return run_program(spec);
    }

    void three_files() {
        write_file(root / "A.TXT", "alpha\nbeta\ngamma alpha\n");
        write_file(root / "B.TXT", "nothing\n");
        write_file(root / "C.TXT", "Alpha\n");
    }
};

TEST_F(QuarlTest, HelpScreen) {
    for (const char *first : {"?", "?x"}) {
        run_result r = quarl({first, "more", "/z"});
        EXPECT_EQ(r.out, golden_file("text_search/help.out"));
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(QuarlTest, CommandLineErrors) {
    struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{}, "QUARL: pattern missing\n"},
        {{"/lL", "/c"}, "QUARL: pattern missing\n"},
        {{"*.TXT", "x", "/z"}, "QUARL: z is not a valid option\n"},
        {{"*.TXT", "x", "/lL", "-q"}, "QUARL: q is not a valid option\n"},
        {{"*.TXT", "x", "/"}, "QUARL: \n"},
        {{std::string(300, 'p')}, "QUARL: pattern too long\n"},
    };
    three_files();
    for (auto &c : cases) {
        run_result r = quarl(c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(QuarlTest, ListModesAndTheirOrder) {
    three_files();
    const std::string sa = "searching C:\\A.TXT...\n", sb = "searching C:\\B.TXT...\n",
                      sc = "searching C:\\C.TXT...\n";
    struct {
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {{}, sa + sb + sc},
        {{"/lS"}, sa + sb + sc},
        {{"/lx"}, sa + sb + sc}, // an unknown variant sets nothing
        {{"/l"}, sa + sb + sc},
        {{"/lL"}, "   1 : alpha\n   3 : gamma alpha\n   1 : alpha\n"},
        {{"/ll"}, "   1 : alpha\n   3 : gamma alpha\n   1 : alpha\n"},
        {{"/lM"}, "C:\\A.TXT\nC:\\C.TXT\n"},
        {{"/lM", "/lL"}, "   1 : alpha\n   3 : gamma alpha\nC:\\A.TXT\n   1 : alpha\nC:\\C.TXT\n"},
        {{"/lS", "/lM"}, sa + "C:\\A.TXT\n" + sb + sc + "C:\\C.TXT\n"},
        {{"/lS", "/lL", "/lM"},
         sa + "   1 : alpha\n   3 : gamma alpha\nC:\\A.TXT\n" + sb + sc +
             "   1 : alpha\nC:\\C.TXT\n"},
        {{"/lM", "/p"},
         "\xff"
         "C:\\A.TXT\n\xff"
         "C:\\C.TXT\n"},
        {{"/lS", "/lL", "/lM", "-P"},
         sa +
             "   1 : alpha\n   3 : gamma alpha\n\xff"
             "C:\\A.TXT\n" +
             sb + sc +
             "   1 : alpha\n\xff"
             "C:\\C.TXT\n"},
        {{"/p"}, sa + sb + sc},
        {{"/c", "/lL"}, "   1 : alpha\n   3 : gamma alpha\n"},
        {{"/x", "/lM"}, "C:\\A.TXT\nC:\\B.TXT\n"},
        {{"/x", "/lL"}, "   2 : beta\n   1 : nothing\n"},
    };
    for (auto &c : cases) {
        std::vector<std::string> args = {"*.TXT", "~alpha"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run_result r = quarl(args);
        EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.options);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(QuarlTest, CaseFoldingShowsInListedLines) {
    write_file(root / "M.TXT", "Gamma Alpha\nALPHA beta\n");
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"~ALPHA", "/lL"}, "   1 : gamma alpha\n   2 : alpha beta\n"},
        {{"~ALPHA", "/c", "/lL"}, "   2 : ALPHA beta\n"},
        {{"~Alpha", "/c", "/lL"}, "   1 : Gamma Alpha\n"},
        // "!" upper-cases the rest of the line from where it is met.
        {{"g!amma*", "/lL"}, "   1 : gAMMA ALPHA\n"},
        {{"G!amma*", "/c", "/lL"}, "   1 : GAMMA ALPHA\n"},
        {{"?!~beta", "/lL"}, "   2 : aLPHA BETA\n"},
    };
    for (auto &c : cases) {
        std::vector<std::string> args = {"M.TXT"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(quarl(args).out, c.out) << ::testing::PrintToString(c.args);
    }
}

TEST_F(QuarlTest, HexEscapes) {
    write_file(root / "E.TXT", "say alpha\nalpha tail\nALPHA\nx^ mark\nx^4 mark\nx^G1 mark\nq^A\n"
                               "cr\rhere\ntab\there\nend*\n");
    struct {
        const char *pattern;
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {"~alpha^0A", {}, "   1 : say alpha\n   3 : alpha\n"},
        {"^7Ealpha^0a", {}, "   1 : say alpha\n   3 : alpha\n"}, // ^7E is "~"
        // translated before case folding: ^41 is "A", then folded
        {"^41LPHA?", {}, "   3 : alpha\n"},
        {"^41LPHA?", {"/c"}, "   3 : ALPHA\n"},
        {"^61LPHA?", {"/c"}, ""},
        {"~tab^09", {}, "   9 : tab\there\n"},
        {"~^0D", {}, "   8 : cr\rhere\n"},
        {"~alp^00zzz", {}, "   1 : say alpha\n   2 : alpha tail\n   3 : alpha\n"},
        // a "^" that starts no escape is an ordinary character
        {"~x^ ", {}, "   4 : x^ mark\n"},
        {"~x^4 ", {}, "   5 : x^4 mark\n"},
        {"~x^G1", {}, "   6 : x^g1 mark\n"},
        {"~^^41", {}, "   7 : q^a\n"},
        {"~q^", {}, "   7 : q^a\n"},
        {"~q^4", {}, ""},
        {"~end^2A^0A", {}, "  10 : end*\n"}, // ^2A is a "*" and matches "*"
    };
    for (auto &c : cases) {
        std::vector<std::string> args = {"E.TXT", c.pattern, "/lL"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run_result r = quarl(args);
        EXPECT_EQ(r.out, c.out) << c.pattern;
        EXPECT_EQ(r.err, "") << c.pattern;
    }
}

TEST_F(QuarlTest, LineEndIsPartOfTheLine) {
    write_file(root / "L.TXT", "abc\nxabc\nabc");
    struct {
        const char *pattern;
        std::string out;
    } cases[] = {
        {"abc", "   3 : abcC:\\L.TXT\n"}, // the last line has no line end
        {"abc?", "   1 : abc\nC:\\L.TXT\n"},
        {"abc*", "   1 : abc\nC:\\L.TXT\n"}, // "*" takes at least one character
        {"~abc", "   1 : abc\n   2 : xabc\n   3 : abcC:\\L.TXT\n"},
        {"~abc^0A", "   1 : abc\n   2 : xabc\nC:\\L.TXT\n"},
    };
    for (auto &c : cases)
        EXPECT_EQ(quarl({"L.TXT", c.pattern, "/lL", "/lM"}).out, c.out) << c.pattern;
}

TEST_F(QuarlTest, TextModeReading) {
    // CR before LF is dropped (also when the pair straddles the reading
    // buffer), a lone CR stays, 1Ah ends the file.
    std::string big;
    for (int i = 0; i < 26214; ++i)
        big += "xxxxxxxxx\n";
    big += "abc\r\nlast\r\n"; // "\r" is byte 262143, "\n" byte 262144
    ASSERT_EQ(big[262143], '\r');
    write_file(root / "BIG.TXT", big);
    write_file(root / "EOF.TXT", "one\r\ntwo\x1athree\n");
    write_file(root / "CR.TXT", "a\r\r\nb\r");

    EXPECT_EQ(quarl({"BIG.TXT", "~^0D", "/lL", "/lM"}).out, "");
    EXPECT_EQ(quarl({"BIG.TXT", "abc?", "/lL"}).out, "26215 : abc\n");
    EXPECT_EQ(quarl({"BIG.TXT", "last?", "/lL"}).out, "26216 : last\n");
    EXPECT_EQ(quarl({"EOF.TXT", "*", "/lL"}).out, "   1 : one\n   2 : two");
    EXPECT_EQ(quarl({"EOF.TXT", "~three", "/lM"}).out, "");
    EXPECT_EQ(quarl({"CR.TXT", "*", "/lL"}).out, "   1 : a\r\n   2 : b\r");
}

// Filler of exactly n bytes, in lines of ten: places the bytes that follow
// it at a known offset of the file.
std::string filler(size_t n) {
    std::string text;
    for (size_t i = 0; i < n / 10; ++i)
        text += "xxxxxxxxx\n";
    if (n % 10) text += std::string(n % 10 - 1, 'y') + "\n";
    return text;
}

long filler_lines(size_t n) {
    return (long)(n / 10 + (n % 10 ? 1 : 0));
}

std::string numbered(long number, const std::string &text) {
    char head[32];
    snprintf(head, sizeof head, "%4ld : ", number);
    return head + text;
}

TEST_F(QuarlTest, TextModeRulesAtEveryBoundary) {
    // The file is looked at in blocks of 16 KiB within a 256 KiB reading
    // buffer; each rule must hold where a block or a read ends between two
    // bytes that belong together.
    for (size_t edge : {size_t(16384), size_t(262144), size_t(2 * 262144 + 16384)}) {
        struct {
            size_t ahead; // bytes of the tail that lie before the edge
            std::string tail;
            std::vector<std::string> args;
            std::string out; // "@" stands for the number of the tail's first line
        } cases[] = {
            // CR LF split by the edge: the CR is dropped
            {4, "abc\r\nnext\n", {"abc?", "/c"}, "@abc\n"},
            {4, "abc\r\nnext\n", {"~^0D", "/lM"}, ""},
            // a lone CR just before the edge stays
            {4, "abc\rq\n", {"~c^0Dq", "/c"}, "@abc\rq\n"},
            // CR CR LF: the first CR stays
            {4, "ab\r\r\nz\n", {"ab^0D?"}, "@ab\r\n"},
            // 1Ah on the edge ends the file, also directly after a CR
            {0,
             "\x1a"
             "abc\n",
             {"~abc", "/lM"},
             ""},
            {2,
             "ab\x1a"
             "c\n",
             {"ab", "/c"},
             "@ab"},
            {3, "ab\r\x1a\n", {"ab^0D"}, "@ab\r"},
            // folding of letters on both sides of the edge
            {3, "ALPHA\n", {"~alpha"}, "@alpha\n"},
            {3, "ALPHA\n", {"~alpha", "/c"}, ""},
            {3, "alpha\n", {"~ALPHA", "/c"}, ""},
        };
        for (auto &c : cases) {
            size_t start = edge - c.ahead;
            write_file(root / "T.TXT", filler(start) + c.tail);
            std::vector<std::string> args = {"T.TXT"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (std::find(args.begin(), args.end(), "/lM") == args.end()) args.push_back("/lL");
            std::string expected = c.out;
            if (!expected.empty() && expected[0] == '@')
                expected = numbered(filler_lines(start) + 1, expected.substr(1));
            EXPECT_EQ(quarl(args).out, expected)
                << "edge " << edge << ", " << ::testing::PrintToString(c.args);
        }
    }
}

TEST_F(QuarlTest, EndOfFileMarkInsideTheBuffer) {
    // A 1Ah well inside a block, and one in the second read: nothing after
    // either mark is searched.
    std::string text = filler(100000) + "keep me\n" + "cut\x1a" + "lost zz\n" + filler(200000);
    write_file(root / "M1.TXT", text);
    write_file(root / "M2.TXT", filler(300000) + "late\x1a" + "lost zz\n");
    EXPECT_EQ(quarl({"M1.TXT", "~keep", "/lL"}).out, numbered(10001, "keep me\n"));
    EXPECT_EQ(quarl({"M1.TXT", "~cut", "/lL"}).out, numbered(10002, "cut"));
    EXPECT_EQ(quarl({"M?.TXT", "~zz", "/lM"}).out, "");
    EXPECT_EQ(quarl({"M?.TXT", "~xxx", "/lM", "/x"}).out, "C:\\M1.TXT\nC:\\M2.TXT\n");
    EXPECT_EQ(quarl({"M2.TXT", "late", "/lL"}).out, numbered(30001, "late"));
}

TEST_F(QuarlTest, FileListingStopsOnlyWhereNothingCanChange) {
    // The listing of a file is decided by its first selected line; what
    // follows in it (a large file that the next one must not inherit), the
    // "searching" lines and the order stay as when every line is read.
    write_file(root / "A.TXT", "alpha\n" + filler(300000) + "alpha\n");
    write_file(root / "B.TXT", "beta\nalpha\n");
    write_file(root / "C.TXT", "gamma\n");
    const std::string sa = "searching C:\\A.TXT...\n", sb = "searching C:\\B.TXT...\n",
                      sc = "searching C:\\C.TXT...\n";
    struct {
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {{"/lM"}, "C:\\A.TXT\nC:\\B.TXT\n"},
        {{"/lS", "/lM"}, sa + "C:\\A.TXT\n" + sb + "C:\\B.TXT\n" + sc},
        {{"/lS", "/lM", "/p"}, sa + "\xff" + "C:\\A.TXT\n" + sb + "\xff" + "C:\\B.TXT\n" + sc},
        {{"/lM", "/x"}, "C:\\A.TXT\nC:\\B.TXT\nC:\\C.TXT\n"},
        {{"/lL", "/lM"},
         "   1 : alpha\n" + numbered(30002, "alpha\n") + "C:\\A.TXT\n" +
             "   2 : alpha\nC:\\B.TXT\n"},
    };
    for (auto &c : cases) {
        std::vector<std::string> args = {"*.TXT", "~alpha"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(quarl(args).out, c.out) << ::testing::PrintToString(c.options);
    }
}

TEST_F(QuarlTest, UpperCasedPatternStaysForTheRunWithCase) {
    // "[a,],!,x]?": the line "a,,X]" reaches the "!", which with /c
    // upper-cases the pattern's "x" for the rest of the run; the list then
    // takes "X" and not "x". A.TXT is listed by its first line, yet
    // its second line still has to be read, since it changes what B.TXT
    // gives. Without /c the pattern is lowered again before every line.
    write_file(root / "A.TXT", "x\na,,X]\n");
    write_file(root / "B.TXT", "x\n");
    write_file(root / "C.TXT", "X\n");
    struct {
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {{"/lM", "/c"}, "C:\\A.TXT\nC:\\C.TXT\n"},
        {{"/lS", "/lM", "/c"},
         "searching C:\\A.TXT...\nC:\\A.TXT\nsearching C:\\B.TXT...\n"
         "searching C:\\C.TXT...\nC:\\C.TXT\n"},
        {{"/lL", "/c"}, "   1 : x\n   2 : a,,X]\n   1 : X\n"},
        {{"/lM"}, "C:\\A.TXT\nC:\\B.TXT\nC:\\C.TXT\n"},
    };
    for (auto &c : cases) {
        std::vector<std::string> args = {"*.TXT", "[a,],!,x]?"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(quarl(args).out, c.out) << ::testing::PrintToString(c.options);
    }
    // B.TXT searched first (specs go from the last to the first) is listed:
    // its "x" meets the pattern before A.TXT has changed it.
    EXPECT_EQ(quarl({"A.TXT", "B.TXT", "[a,],!,x]?", "/lM", "/c"}).out, "C:\\B.TXT\nC:\\A.TXT\n");
}

TEST_F(QuarlTest, LongLinesComeIn255CharacterPieces) {
    write_file(root / "W.TXT", std::string(300, 'a') + "\n" + std::string(254, 'b') + "\r\n" +
                                   std::string(255, 'c') + "\r\nend\n");
    std::string expected = "   1 : " + std::string(255, 'a') + "   2 : " + std::string(45, 'a') +
                           "\n" + "   3 : " + std::string(254, 'b') + "\n" +
                           "   4 : " + std::string(255, 'c') + "   5 : \n" + "   6 : end\n";
    EXPECT_EQ(quarl({"W.TXT", "*", "/lL"}).out, expected);
    EXPECT_EQ(quarl({"W.TXT", "?", "/lL"}).out, "   5 : \n");
}

TEST_F(QuarlTest, LineNumbersGoOnPast32767) {
    std::string text;
    for (int i = 0; i < 40000; ++i)
        text += "l\n";
    write_file(root / "N.TXT", text + "target\n");
    EXPECT_EQ(quarl({"N.TXT", "target?", "/lL"}).out, "40001 : target\n");
}

TEST_F(QuarlTest, EmptyFileIsSearchedButNeverListed) {
    write_file(root / "E.TXT", "");
    EXPECT_EQ(quarl({"E.TXT", "~x", "/lS", "/lM", "/x"}).out, "searching C:\\E.TXT...\n");
}

TEST_F(QuarlTest, DirectoriesAreReportedAsUnopenable) {
    write_file(root / "SUB/F.TXT", "find me\n");
    make_dir(root / "SUB/INNER");
    run_result r = quarl({"*.*", "~find", "/lM"}, "C:\\SUB");
    EXPECT_EQ(r.out, "C:\\SUB\\F.TXT\n");
    EXPECT_EQ(r.err, "QUARL: C:\\SUB\\. - Permission denied\n"
                     "QUARL: C:\\SUB\\.. - Permission denied\n"
                     "QUARL: C:\\SUB\\INNER - Permission denied\n");

    // With /a the first one ends the program.
    r = quarl({"SUB\\*.*", "~find", "/lM", "/a"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "QUARL: C:SUB\\. - Permission denied\n");
}

TEST_F(QuarlTest, HiddenFilesAreSearched) {
    write_file(root / "H.TXT", "hidden text\n");
    ASSERT_EQ(setxattr((root / "H.TXT").c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
    EXPECT_EQ(quarl({"*.TXT", "~hidden", "/lM"}).out, "C:\\H.TXT\n");
}

TEST_F(QuarlTest, SpecsFromLastToFirstAndFailures) {
    three_files();
    run_result r = quarl({"A.TXT", "NOSUCH.*", "C.TXT", "~alpha", "/lM"});
    EXPECT_EQ(r.out, "C:\\C.TXT\nC:\\A.TXT\n");
    EXPECT_EQ(r.err, "QUARL: NOSUCH.* - No such file or directory\n");

    r = quarl({"A.TXT", "NOSUCH.*", "C.TXT", "~alpha", "/lM", "/a"});
    EXPECT_EQ(r.out, "C:\\C.TXT\n");
    EXPECT_EQ(r.err, "QUARL: NOSUCH.* - No such file or directory\n");
}

TEST_F(QuarlTest, FileSpecsFromStandardInput) {
    three_files();
    run_spec spec = tool_spec("quarl", {"~alpha", "/lM"}, {{'C', root.path}}, "C:\\");
    spec.input = run_spec::INPUT_PIPE;
    spec.input_text = "C.TXT\r\nB.TXT\n*.TXT";
    run_result r = run_program(spec);
    EXPECT_EQ(r.out, "C:\\C.TXT\nC:\\A.TXT\nC:\\C.TXT\n"); // no prompt
    EXPECT_EQ(r.err, "");

    // An empty line is an operand that matches nothing.
    spec.input_text = "\nC.TXT\n";
    r = run_program(spec);
    EXPECT_EQ(r.out, "C:\\C.TXT\n");
    EXPECT_EQ(r.err, "QUARL:  - No such file or directory\n");
}

TEST_F(QuarlTest, FileSpecsTypedAtTheTerminal) {
    three_files();
    run_spec spec = tool_spec("quarl", {"~alpha", "/lM"}, {{'C', root.path}}, "C:\\");
    spec.input = run_spec::INPUT_TTY;
    // Each line is typed once the program reads one: a control-Z typed
    // between two reads would reach the terminal's suspend key.
    spec.key_wait = run_spec::KEYS_WHEN_LINE;
    spec.keys = {{"enter file names: ", "a.txt\n"},
                 {"C:\\A.TXT\nQUARL - enter file names: ", "b.txt\n"},
                 {"QUARL - enter file names: QUARL - enter file names: ", "\x1a\n"}};
    run_result r = run_program(spec);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "QUARL - enter file names: C:\\A.TXT\n"
                     "QUARL - enter file names: QUARL - enter file names: ");
}

} // namespace

namespace {

// The pieces a text-mode stream gives of `raw`, as the specification of
// the reading rules: the bytes up to the first 1Ah, each CR directly before
// a LF dropped, then cut after each LF and after 255 characters.
std::vector<std::string> model_pieces(const std::string &raw) {
    std::string stream;
    for (size_t i = 0; i < raw.size() && raw[i] != '\x1a'; ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) stream += raw[i];
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : stream) {
        piece += c;
        if (c == '\n' || piece.size() == 255) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

// A piece as "%4d : %s" shows it: up to a NUL, lower-cased when folded.
std::string shown(const std::string &piece, bool fold) {
    std::string text = piece.c_str();
    if (fold)
        for (char &c : text)
            if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return text;
}

// The numbers of the pieces a /lL listing shows, read with the text that
// each must show (a piece need not end with a line end); false, with the
// place, where the listing shows anything else.
bool listed_numbers(const std::string &out, const std::vector<std::string> &pieces, bool fold,
                    std::vector<long> *numbers, size_t *bad) {
    size_t at = 0;
    while (at < out.size()) {
        *bad = at;
        size_t colon = out.find(" : ", at);
        if (colon == std::string::npos || colon - at < 4) return false;
        long n = std::stol(out.substr(at, colon - at));
        if (n < 1 || (size_t)n > pieces.size()) return false;
        std::string text = shown(pieces[(size_t)n - 1], fold);
        if (out.compare(colon + 3, text.size(), text) != 0) return false;
        numbers->push_back(n);
        at = colon + 3 + text.size();
    }
    return true;
}

// Text whose lines cross every length that matters to the pieces (255 and
// 256 characters with and without CR, 510, 511, long runs), with lone CRs,
// NULs, dots (where "*" stops) and needles in both cases at the start,
// the end and across the place where a piece is cut, and lines that are a
// needle alone; over 200 KiB, so several reads.
std::string mixed_text() {
    std::string text;
    seeded_random random(12345);
    auto next = [&random](size_t range) { return random.below(range); };
    const size_t lengths[] = {0, 1, 9, 100, 253, 254, 255, 256, 257, 300, 509, 510, 511, 765, 2000};
    while (text.size() < 210000) {
        size_t length = lengths[next(sizeof lengths / sizeof lengths[0])];
        std::string line;
        for (size_t i = 0; i < length; ++i)
            line += "abcde."[next(6)]; // no needle by chance
        switch (next(8)) {
        case 0:
            if (length >= 6) line.replace(next((unsigned)(length - 5)), 6, "needle");
            break;
        case 1:
            if (length >= 6) line.replace(length - 6, 6, "NEEDLE");
            break;
        case 2: // across the cut at 255
            if (length >= 260) line.replace(251, 6, "needle");
            break;
        case 3:
            if (length >= 3) line[next((unsigned)length)] = '\r';
            break;
        case 4:
            if (length >= 8) line.replace(1, 7, std::string("n\0needle", 8).substr(0, 7));
            break;
        case 5:
            line = "needle";
            break;
        default:
            break;
        }
        text += line + (next(3) == 0 ? "\r\n" : "\n");
    }
    return text;
}

} // namespace

TEST_F(QuarlTest, LinesPassedOverAreTheLinesThatCannotMatch) {
    // Where the pattern has a run every match must hold, only the lines
    // holding it are matched. Matched against every line (/x, which has no
    // such run) the same pattern must select exactly the other pieces, and
    // both listings must show the pieces as the reading rules cut them.
    std::string text = mixed_text();
    write_file(root / "MIX.TXT", text);
    std::vector<std::string> pieces = model_pieces(text);
    struct {
        const char *pattern;
        bool with_case;
    } cases[] = {
        {"~needle", false}, {"~needle", true},    {"~NEEDLE", true}, {"~needle^0A", false},
        {"~e^0D", false},   {"?~eedle", false},   {"*~dle", false},  {"needle?", false},
        {"n~eedle", false}, {"a*~needle", false}, {"~ab", true},     {"~dle^0A", true},
    };
    for (auto &c : cases) {
        std::vector<std::string> args = {"MIX.TXT", c.pattern, "/lL"};
        if (c.with_case) args.push_back("/c");
        std::string direct = quarl(args).out;
        args.push_back("/x");
        std::string inverted = quarl(args).out;
        std::vector<long> chosen, others;
        size_t bad = 0;
        EXPECT_TRUE(listed_numbers(direct, pieces, !c.with_case, &chosen, &bad))
            << c.pattern << " at " << bad << ": " << direct.substr(bad, 80);
        EXPECT_TRUE(listed_numbers(inverted, pieces, !c.with_case, &others, &bad))
            << c.pattern << " /x at " << bad << ": " << inverted.substr(bad, 80);
        std::vector<long> all(chosen);
        all.insert(all.end(), others.begin(), others.end());
        std::sort(all.begin(), all.end());
        ASSERT_EQ(all.size(), pieces.size()) << c.pattern;
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(all[i], (long)i + 1) << c.pattern;
        EXPECT_FALSE(chosen.empty()) << c.pattern;
    }
}

TEST_F(QuarlTest, RequiredRunAtTheEdgesOfReadsAndBlocks) {
    // A file is read 64 KiB at a time and searched for the pattern's run
    // over each read; lines are counted in blocks of 128 bytes. Each rule
    // must hold where a read, a block or a counted part ends between two
    // bytes that belong together.
    for (size_t edge : {size_t(65536), size_t(3 * 65536), size_t(65536 + 512), size_t(128 * 700)}) {
        struct {
            size_t ahead; // bytes of the tail that lie before the edge
            std::string tail;
            std::vector<std::string> args;
            std::string out; // "@" stands for the number of the tail's first line
        } cases[] = {
            {3, "zqxvelt\n", {"~zqxvelt"}, "@zqxvelt\n"}, // the run split by the edge
            {6, "zqxvelt\n", {"~ZQXVELT"}, "@zqxvelt\n"},
            {3, "ZQXvelt\n", {"~zqxvelt", "/c"}, ""},
            {4, "abc\r\nnext abc\n", {"~abc", "/c"}, "@abc\n@+next abc\n"},
            {4, "abc\r\nnext\n", {"abc?", "/c"}, "@abc\n"},
            {0,
             "\x1a"
             "abc\n",
             {"~abc"},
             ""},
            {1,
             "x\x1a"
             "abc\n",
             {"~abc"},
             ""},
            {2, "abc\x1a", {"~abc"}, "@abc"},
            {3,
             "ab\r\x1a"
             "abc\n",
             {"~ab"},
             "@ab\r"},
            {3, "ALPHA\n", {"~alpha"}, "@alpha\n"},
            {1,
             std::string(300, 'q') + "abc\n",
             {"~abc"},
             "@+qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqabc\n"},
        };
        for (auto &c : cases) {
            size_t start = edge - c.ahead;
            write_file(root / "T.TXT", filler(start) + c.tail);
            std::vector<std::string> args = {"T.TXT"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back("/lL");
            std::string expected;
            long first = filler_lines(start) + 1;
            size_t at = 0;
            while (at < c.out.size()) { // "@" this line, "@+" the next one
                size_t next = c.out.find('@', at + 1);
                std::string part =
                    c.out.substr(at, next == std::string::npos ? std::string::npos : next - at);
                bool second = part.compare(0, 2, "@+") == 0;
                expected += numbered(first + (second ? 1 : 0), part.substr(second ? 2 : 1));
                at = next == std::string::npos ? c.out.size() : next;
            }
            EXPECT_EQ(quarl(args).out, expected)
                << "edge " << edge << ", " << ::testing::PrintToString(c.args);
        }
    }
}

TEST_F(QuarlTest, FilesAreWrittenInTheirOrder) {
    // Files are searched side by side; what each one gives must come out
    // in the order of the search, as when each is searched alone, also for
    // a file whose lines run past 1 MiB and for entries that cannot be
    // opened among them.
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        char name[16];
        snprintf(name, sizeof name, "F%02d.TXT", i);
        std::string text = filler((size_t)(i * 997 % 50000));
        if (i % 3 == 0) text += "a match " + std::to_string(i) + "\n";
        if (i == 30)
            for (int k = 0; k < 40000; ++k)
                text += "match line " + std::to_string(k) + " of the big one\n";
        if (i % 7 == 0) text = "match\n" + text;
        write_file(root / name, text);
        if (i == 20) make_dir(root / "G20.TXT");
    }
    run_result all = quarl({"*.TXT", "~match", "/lS", "/lL", "/lM"});
    std::string expected, errors;
    size_t at = 0;
    const std::string head = "searching ";
    while ((at = all.out.find(head, at)) != std::string::npos) {
        size_t end = all.out.find("...\n", at);
        std::string path = all.out.substr(at + head.size(), end - at - head.size());
        run_result one = quarl({path.substr(3), "~match", "/lS", "/lL", "/lM"});
        expected += one.out;
        at = end;
    }
    EXPECT_GT(all.out.size(), size_t(1) << 20);
    EXPECT_EQ(all.out, expected);
    EXPECT_EQ(all.err, "QUARL: C:\\G20.TXT - Permission denied\n");

    // With /a the entry that cannot be opened ends the run: every file
    // before it is written, none after it.
    run_result stopped = quarl({"*.TXT", "~match", "/lM", "/a"});
    EXPECT_EQ(stopped.err, "QUARL: C:\\G20.TXT - Permission denied\n");
    std::string before;
    for (int i = 0; i < 60; ++i) {
        char name[24];
        snprintf(name, sizeof name, "C:\\F%02d.TXT\n", i);
        if (all.out.find(name) != std::string::npos &&
            all.out.find(name) < all.out.find("searching C:\\G20.TXT"))
            before += name;
    }
    EXPECT_EQ(stopped.out, before);
}

namespace {

TEST_F(QuarlTest, AnErrorLineAfterALongOutputComesAfterAllOfIt) {
    // A file whose lines run past 1 MiB goes out as it is searched; the
    // error line of the entry after it still comes after every one of its
    // lines, and before the next file's, on a stream that holds both.
    std::string big;
    for (int k = 0; k < 60000; ++k)
        big += "match line " + std::to_string(k) + " of the big one\n";
    write_file(root / "BIG.TXT", big);
    make_dir(root / "BIGA.TXT");
    write_file(root / "C.TXT", "a match\n");
    std::string expected = quarl({"BIG.TXT", "~match", "/lL"}).out +
                           "QUARL: C:\\BIGA.TXT - Permission denied\n" +
                           quarl({"C.TXT", "~match", "/lL"}).out;
    run_result all = quarl_merged({"*.TXT", "~match", "/lL"});
    EXPECT_GT(all.out.size(), size_t(1) << 20);
    EXPECT_TRUE(all.out == expected)
        << "the error line is at " << all.out.find("QUARL:") << " of " << all.out.size();

    // The same entries on a FAT image.
    scratch_dir image_dir;
    std::string image = image_dir / "t.img";
    ASSERT_EQ(host_command("mkfs.fat -C " + sh_quote(image) + " 8192 >/dev/null"), 0);
    // Made in the folder's order: an image lists its entries as they stand.
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
    ASSERT_EQ(host_command(mtools + "mcopy -i " + sh_quote(image) + " " +
                           sh_quote(root / "BIG.TXT") + " ::/ && " + mtools + "mmd -i " +
                           sh_quote(image) + " ::/BIGA.TXT && " + mtools + "mcopy -i " +
                           sh_quote(image) + " " + sh_quote(root / "C.TXT") + " ::/"),
              0);
    run_result on_image = quarl_merged({"*.TXT", "~match", "/lL"}, image);
    EXPECT_TRUE(on_image.out == expected)
        << "the error line is at " << on_image.out.find("QUARL:") << " of " << on_image.out.size();
}

TEST_F(QuarlTest, ManyFileSpecsKeepTheirOrderAndTheirErrorLines) {
    // File-specs are taken one after another while the files of the last
    // are still searched: every file's lines and every error line (a
    // directory, a spec that matches nothing) must still come at the place
    // they have when each spec is searched alone.
    std::string specs;
    std::vector<std::string> each;
    for (int d = 0; d < 24; ++d) {
        char dir[16];
        snprintf(dir, sizeof dir, "D%02d", d);
        for (int f = 0; f < 1 + d % 5; ++f) {
            std::string text = filler((size_t)((d * 31 + f * 7) % 40) * 997);
            if ((d + f) % 3 == 0) text += "match " + std::to_string(d) + "\n";
            write_file(root / (std::string(dir) + "/F" + std::to_string(f) + ".TXT"), text);
        }
        if (d % 4 == 1) make_dir(root / (std::string(dir) + "/SUBDIR"));
        each.push_back(std::string("C:\\") + dir + "\\*.*");
        if (d % 6 == 2) each.push_back(std::string("C:\\") + dir + "\\NOSUCH.*");
    }
    for (const std::string &spec : each)
        specs += spec + "\n";
    run_spec spec = tool_spec("quarl", {"~match", "/lS", "/lL", "/lM"}, {{'C', root.path}}, "C:\\");
    spec.input = run_spec::INPUT_PIPE;
    spec.input_text = specs;
    run_spec alone = spec;
    std::string expected, expected_err;
    for (const std::string &one : each) {
        alone.input_text = one + "\n";
        run_result r = run_program(alone);
        expected += r.out;
        expected_err += r.err;
    }
    run_result all = run_program(spec);
    EXPECT_EQ(all.out, expected);
    EXPECT_EQ(all.err, expected_err);
    EXPECT_NE(expected_err.find("SUBDIR - Permission denied"), std::string::npos);
    EXPECT_NE(expected_err.find("NOSUCH.* - No such file or directory"), std::string::npos);

    // In one stream (standard error on standard output's pipe), each error
    // line comes after the output written before it.
    auto merged = [](run_spec s) {
        s.args.insert(s.args.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", program_path("quarl")});
        s.program = "/bin/sh";
        return run_program(s).out;
    };
    std::string one_by_one;
    for (const std::string &one : each) {
        alone.input_text = one + "\n";
        one_by_one += merged(alone);
    }
    EXPECT_EQ(merged(spec), one_by_one);
}

} // namespace
