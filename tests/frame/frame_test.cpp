// frame_test.cpp - the program frame: the option scan over a table of
// command lines, the invalid-option line (a lone "/" included), the error
// line with and without an error number, the exit status, the banner.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "frame/dos.h"
#include "frame/frame.h"

namespace {

// The letters the handler was called with, in order, and the arguments.
std::vector<std::string> seen;

// A tool whose options are A, S and L (S and L as in the suite's tools).
void record(const char *argument) {
    seen.push_back(std::string(1, dos_upper(argument[1])) + "=" + argument);
}
const option_entry asl_entries[] = {
    {'A', '\0', nullptr, 0, record},
    {'S', '\0', nullptr, 0, record},
    {'L', '\0', nullptr, 0, record},
};
const option_table take_asl = options_of(asl_entries);

// Writes what it is called with on standard error, so a death test can
// show which options were scanned before the program ended.
void noisy(const char *argument) {
    fprintf(stderr, "[%c]", dos_upper(argument[1]));
}
const option_entry ab_entries[] = {
    {'A', '\0', nullptr, 0, noisy},
    {'B', '\0', nullptr, 0, noisy},
};
const option_table take_a_noisy = options_of(ab_entries);

struct argv_builder {
    std::vector<std::string> words;
    std::vector<char *> pointers;
    explicit argv_builder(std::vector<std::string> args) : words(std::move(args)) {
        words.insert(words.begin(), "TOOL");
        for (std::string &w : words)
            pointers.push_back(&w[0]);
        pointers.push_back(nullptr);
    }
    int argc() const { return (int)words.size(); }
    char **argv() { return pointers.data(); }
};

struct scan_case {
    std::vector<std::string> args;
    int operands;                   // what scan_options returns
    std::vector<std::string> calls; // handler calls, last argument first
};

class FrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_tool_name("TOOL");
        error_number = 0;
        seen.clear();
    }
};

TEST_F(FrameTest, OptionScanTable) {
    const std::vector<scan_case> cases = {
        {{}, 0, {}},
        {{"a"}, 1, {}},
        {{"a", "b", "/s"}, 2, {"S=/s"}},
        {{"dir", "/s"}, 1, {"S=/s"}},
        {{"/s", "dir"}, 2, {}}, // an option ahead of an operand is an operand
        {{"/s"}, 0, {"S=/s"}},
        {{"a", "-a", "/L", "/s"}, 1, {"S=/s", "L=/L", "A=-a"}},
        {{"a", "/aXYZ"}, 1, {"A=/aXYZ"}}, // characters after the letter are ignored
        {{"a", "/soft"}, 1, {"S=/soft"}},
        {{"a", "-S"}, 1, {"S=-S"}},
        {{"?", "x", "/a"}, 2, {"A=/a"}}, // the scan does not look at "?"
        {{"a", "/s", "b"}, 3, {}},
    };
    for (const scan_case &c : cases) {
        seen.clear();
        argv_builder args(c.args);
        int16_t count = scan_options(args.argc(), args.argv(), take_asl);
        std::string line;
        for (const std::string &a : c.args)
            line += a + " ";
        EXPECT_EQ(count, c.operands) << line;
        EXPECT_EQ(seen, c.calls) << line;
    }
}

TEST_F(FrameTest, OptionLettersAreUpperCasedOnlyForAToZ) {
    EXPECT_EQ(dos_upper('a'), 'A');
    EXPECT_EQ(dos_upper('z'), 'Z');
    EXPECT_EQ(dos_upper('`'), '`');
    EXPECT_EQ(dos_upper('{'), '{');
    EXPECT_EQ(dos_upper('A'), 'A');
    EXPECT_EQ(dos_upper((char)0xE4), (char)0xE4); // not a letter of the scan
    char text[] = "a\xe4z1";
    dos_upper_string(text);
    EXPECT_STREQ(text, "A\xe4Z1");
}

TEST_F(FrameTest, VariantLetter) {
    EXPECT_EQ(option_variant("/lL"), 'L');
    EXPECT_EQ(option_variant("/lm"), 'M');
    EXPECT_EQ(option_variant("/l"), '\0');
    EXPECT_EQ(option_variant("/"), '\0');
}

TEST_F(FrameTest, InvalidOptionEndsTheProgramAfterTheLaterOptions) {
    // Scanned backwards: /b is taken, /x ends the program, /a is never seen.
    argv_builder args({"file", "/a", "/x", "/b"});
    EXPECT_EXIT(scan_options(args.argc(), args.argv(), take_a_noisy), ::testing::ExitedWithCode(1),
                "^\\[B\\]TOOL: x is not a valid option\n$");
}

TEST_F(FrameTest, InvalidOptionShowsTheCharacterAsTyped) {
    argv_builder args({"file", "-q"});
    EXPECT_EXIT(scan_options(args.argc(), args.argv(), take_a_noisy), ::testing::ExitedWithCode(1),
                "^TOOL: q is not a valid option\n$");
}

TEST_F(FrameTest, LoneSlashOrDashIsAnOptionWithoutLetter) {
    for (const char *lone : {"/", "-"}) {
        argv_builder args({"file", lone});
        EXPECT_EXIT(scan_options(args.argc(), args.argv(), take_a_noisy),
                    ::testing::ExitedWithCode(1), "^TOOL: \n$")
            << lone;
    }
}

// A table like the tools': a letter alone (Q), a letter with variants (L:
// F and T), and a letter with a value (W, one to three characters).
int short_value(const char *argument) {
    size_t length = strlen(argument + 2);
    return length >= 1 && length <= 3;
}
const option_entry qlw_entries[] = {
    {'Q', '\0', nullptr, 0},
    {'L', 'F', nullptr, 0},
    {'L', 'T', nullptr, 0},
    {'W', '\0', nullptr, 0, nullptr, short_value},
};
const option_table take_qlw = options_of(qlw_entries);

TEST_F(FrameTest, WhatReadsExactlyAsAnOption) {
    const struct {
        const char *argument;
        int option;
    } cases[] = {
        {"/q", 1},          {"-q", 1},  {"/Q", 1},   {"-Q", 1},    {"/l", 1},
        {"/lF", 1},         {"-lt", 1}, {"/wAB", 1}, {"-wABC", 1}, {"/lX", 0}, // no variant of /l
        {"/lFX", 0},                   // more after the variant
        {"/qq", 0},                    // more after a letter alone
        {"-X.TXT", 0},                 // no letter of the table
        {"-Q.TXT", 0},                 // a file name that begins with a letter of the table
        {"/DOCS/A.TXT", 0}, {"/w", 0}, // a value option without its value
        {"/wABCD", 0},                 // a value its test does not take
        {"/", 0},           {"-", 0},   {"q", 0},    {"", 0},      {"\\q", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reads_as_option(take_qlw, c.argument), c.option) << c.argument;
}

TEST_F(FrameTest, ShellQuotingOfTheRebuiltCommand) {
    const struct {
        const char *word, *quoted;
    } cases[] = {
        {"/q", "/q"},           {"A:X.TXT", "A:X.TXT"},
        {"*.BAK", "'*.BAK'"},   {"A:\\X.TXT", "'A:\\X.TXT'"},
        {"?", "'?'"},           {"two words", "'two words'"},
        {"it's", "'it'\\''s'"}, {"", "''"},
        {"~x", "'~x'"},         {"[a-c]", "'[a-c]'"},
        {"$HOME", "'$HOME'"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shell_quoted(c.word), c.quoted) << c.word;
}

TEST_F(FrameTest, RebuiltCommandHasItsOptionsLast) {
    set_tool_name("ZERK");
    argv_builder args({"-q", "*.BAK", "/l", "-Q.TXT", "B.TXT", "/lF"});
    int16_t count = scan_options(args.argc(), args.argv(), take_qlw);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(options_last_command(args.argc(), args.argv(), count, take_qlw),
              "zerk '*.BAK' -Q.TXT B.TXT -q /l /lF");
}

TEST_F(FrameTest, OptionAheadOfTheOperandsEndsTheProgram) {
    set_tool_name("ZERK");
    const program_frame zerk = {"ZERK", "delete files", "", take_qlw, false, "file-specs"};
    argv_builder args({"-q", "*.BAK"});
    error_number = 2; // an earlier failure's text does not reach this line
    EXPECT_EXIT(refuse_leading_options(args.argc(), args.argv(), 2, zerk),
                ::testing::ExitedWithCode(1),
                "^ZERK: options go after the file-specs: zerk '\\*.BAK' -q\n$");
}

TEST_F(FrameTest, OperandsThatAreNoOptionsPass) {
    const program_frame zerk = {"ZERK", "delete files", "", take_qlw, false, "file-specs"};
    // The last operand is never an option; RUN's frame names no operands.
    const program_frame run = {"RUN", "clock dos commands", "", take_qlw};
    argv_builder plain({"-X.TXT", "/lX", "/DOCS/A.TXT", "A.TXT"});
    refuse_leading_options(plain.argc(), plain.argv(), 4, zerk);
    argv_builder commands({"-q", "echo"});
    refuse_leading_options(commands.argc(), commands.argv(), 2, run);
    SUCCEED(); // neither call ended the program
}

// What report_error writes on standard error.
std::string error_line(int number, const char *text) {
    error_number = number;
    testing::internal::CaptureStderr();
    report_error(0, text);
    return testing::internal::GetCapturedStderr();
}

TEST_F(FrameTest, ErrorLineForms) {
    struct {
        int number;
        const char *text;
        const char *line;
    } cases[] = {
        {0, "pattern missing", "TOOL: pattern missing\n"},
        {-1, "pattern missing", "TOOL: pattern missing\n"},
        {2, "A.TXT", "TOOL: A.TXT - No such file or directory\n"},
        {13, "", "TOOL:  - Permission denied\n"},
        {28, "B", "TOOL: B - No space left on device\n"},
        {37, "C", "TOOL: C - Unknown error\n"},
        {1, "D", "TOOL: D - \n"}, // a number without text ends the line in " - "
        {36, "E", "TOOL: E - Resource deadlock would occur\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(error_line(c.number, c.text), c.line) << c.number;
}

TEST_F(FrameTest, ReportErrorDoesNotResetTheErrorNumber) {
    error_line(2, "first");
    EXPECT_EQ(error_number, 2);
    EXPECT_EQ(error_line(error_number, "second"), "TOOL: second - No such file or directory\n");
}

TEST_F(FrameTest, FatalErrorExitsWithStatusOne) {
    error_number = 18;
    EXPECT_EXIT(report_error(1, "bye"), ::testing::ExitedWithCode(1),
                "^TOOL: bye - Cross-device link\n$");
}

// A minor error returns, and the program that goes on still ends with 1.
TEST_F(FrameTest, MinorErrorLineMakesTheExitStatusOne) {
    EXPECT_EXIT(
        {
            report_error(0, "minor");
            fputs("went on\n", stderr);
            exit(exit_status());
        },
        ::testing::ExitedWithCode(1), "^TOOL: minor\nwent on\n$");
}

TEST_F(FrameTest, ToolNameIsBounded) {
    set_tool_name("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_LT(strlen(tool_name), sizeof tool_name);
    EXPECT_EQ(std::string(tool_name), std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ").substr(0, 15));
}

TEST_F(FrameTest, BannerLines) {
    testing::internal::CaptureStdout();
    print_banner("clock dos commands");
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    const std::string first = "Orvandel [clock dos commands : ver 3.0]\n";
    ASSERT_EQ(out.compare(0, first.size(), first), 0) << out;
    std::string rest = out.substr(first.size());
    ASSERT_EQ(rest.size(), 72u + 2u) << rest;
    EXPECT_EQ(rest.substr(72), "\n\n");
    EXPECT_EQ(rest.substr(0, 72).find('\n'), std::string::npos);
}

TEST_F(FrameTest, HelpTest) {
    argv_builder none({});
    argv_builder help({"?"});
    argv_builder help_more({"?x", "a"});
    argv_builder later({"a", "?"});
    EXPECT_FALSE(wants_help(none.argc(), none.argv()));
    EXPECT_TRUE(wants_help(help.argc(), help.argv()));
    EXPECT_TRUE(wants_help(help_more.argc(), help_more.argv()));
    EXPECT_FALSE(wants_help(later.argc(), later.argv()));
}

} // namespace
