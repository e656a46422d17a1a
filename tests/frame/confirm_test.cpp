// confirm_test.cpp - ask_user, the key read and the console line read on a
// real pseudo-terminal, through the test-only program ask_probe: accepted
// and refused keys, cursor and function keys as one key, keys typed ahead,
// an empty key set, "$" in the prompt, standard input left unread, no
// terminal at all, and the terminal's modes put back afterwards, also when
// the program is interrupted.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/driver.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> key_steps;

run_result probe(const std::vector<std::string> &args, const key_steps &keys,
                 run_spec::input_kind input = run_spec::INPUT_NULL, bool tty = true,
                 const std::string &input_file = "",
                 run_spec::key_wait_kind key_wait = run_spec::KEYS_WHEN_RAW) {
    run_spec spec;
    spec.program = "ask_probe";
    spec.args = args;
    spec.tty = tty;
    spec.input = input;
    spec.input_file = input_file;
    spec.key_wait = key_wait; // each key once the key read waits for it
    spec.keys = keys;
    spec.timeout_seconds = 10;
    return run_program(spec);
}

// What the probe writes after a question answered with `result`.
std::string answered(int result, const std::string &stdin_text = "") {
    return "\n\rresult=" + std::to_string(result) + "\nmodes=same\nstdin=[" + stdin_text + "]\n";
}

const std::string PROMPT = "delete: C:\\WORK\\A.TXT? ";

TEST(AskUser, AcceptedKeysAreUpperCased) {
    const std::pair<std::string, int> cases[] = {{"y", 'Y'}, {"Y", 'Y'}, {"n", 'N'}, {"N", 'N'}};
    for (const auto &c : cases) {
        run_result r = probe({"ask", PROMPT, "YN"}, {{PROMPT, c.first}});
        EXPECT_EQ(r.out, PROMPT + answered(c.second)) << c.first;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(AskUser, RefusedKeyRingsTheBellAndRepeatsThePrompt) {
    // Each of these is one keystroke: one refusal, then "y" is accepted.
    const std::pair<const char *, std::string> cases[] = {
        {"letter", "x"},
        {"digit", "1"},
        {"blank", " "},
        {"Enter", "\r"},
        {"control-Z", "\x1a"},
        {"Escape alone", "\x1b"},
        {"cursor up", "\x1b[A"},
        {"cursor up, application mode", "\x1bOA"},
        {"F1", "\x1bOP"},
        {"F5", "\x1b[15~"},
        {"shifted F5", "\x1b[15;2~"},
        {"Linux console F1", "\x1b[[A"},
        {"Alt-y", "\x1by"},
        {"two-byte character", "\xc3\xbd"},
    };
    for (const auto &c : cases) {
        run_result r =
            probe({"ask", PROMPT, "YN"}, {{PROMPT, c.second}, {PROMPT + "\a\n\r" + PROMPT, "y"}});
        EXPECT_EQ(r.out, PROMPT + "\a\n\r" + PROMPT + answered('Y')) << c.first;
        EXPECT_FALSE(r.timed_out) << c.first;
    }
}

TEST(AskUser, SeveralRefusalsThenAnAnswer) {
    run_result r =
        probe({"ask", "Q? ", "YN"},
              {{"Q? ", "x"}, {"Q? \a\n\rQ? ", "\x1b[B"}, {"Q? \a\n\rQ? \a\n\rQ? ", "n"}});
    EXPECT_EQ(r.out, "Q? \a\n\rQ? \a\n\rQ? " + answered('N'));
}

TEST(AskUser, KeyTypedAheadIsAKey) {
    // Typed at once, possibly before the prompt is shown: the switch to raw
    // mode must not throw it away.
    run_result r = probe({"ask", "Q? ", "YN"}, {{"", "n"}}, run_spec::INPUT_NULL, true, "",
                         run_spec::KEYS_AT_ONCE);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "Q? " + answered('N'));
}

TEST(AskUser, OtherKeySets) {
    run_result r = probe({"ask", "copy? ", "ABC"}, {{"copy? ", "y"}, {"copy? \a\n\rcopy? ", "b"}});
    EXPECT_EQ(r.out, "copy? \a\n\rcopy? " + answered('B'));
}

TEST(AskUser, EmptyKeySetReturnsAtOnce) {
    run_result r = probe({"ask", "Q? ", ""}, {});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "Q? result=0\nmodes=same\nstdin=[]\n"); // no line end: the cursor stays
}

TEST(AskUser, DollarEndsThePrompt) {
    run_result r = probe({"ask", "delete: C:\\A$B.TXT? ", "YN"}, {{"C:\\A", "y"}});
    EXPECT_EQ(r.out, "delete: C:\\A" + answered('Y'));
    r = probe({"ask", "$", "YN"}, {{"", "n"}});
    EXPECT_EQ(r.out, answered('N'));
}

TEST(AskUser, LongestPromptIsShownWhole) {
    // 257 characters fill the 258-byte buffer with the "$"; the repeated
    // prompt after a refusal is whole as well.
    std::string prompt(256, 'p');
    prompt += "?";
    run_result r = probe({"ask", prompt, "YN"}, {{prompt, "x"}, {prompt + "\a\n\r" + prompt, "y"}});
    EXPECT_EQ(r.out, prompt + "\a\n\r" + prompt + answered('Y'));
}

TEST(AskUser, OverlongPromptIsCutToTheBuffer) {
    std::string prompt(300, 'q');
    run_result r = probe({"direct", prompt, "YN"}, {{prompt.substr(0, 257), "y"}});
    EXPECT_EQ(r.out, prompt.substr(0, 257) + answered('Y'));
}

TEST(AskUser, StandardInputIsLeftUnread) {
    scratch_dir dir;
    write_file(dir / "names", "y\nA.TXT\r\nB.TXT\n");
    run_result r =
        probe({"ask", "Q? ", "YN"}, {{"Q? ", "n"}}, run_spec::INPUT_FILE, true, dir / "names");
    EXPECT_EQ(r.out, "Q? " + answered('N', "y\nA.TXT\nB.TXT\n"));
}

// The probe in a session of its own, so it has no controlling terminal even
// when the tests run from one.
run_result probe_without_terminal(const std::vector<std::string> &args) {
    run_spec spec;
    spec.program = "/usr/bin/setsid";
    spec.args = {"--wait", program_path("ask_probe")};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.input = run_spec::INPUT_PIPE;
    spec.input_text = "y\n"; // an answer on standard input must not be taken
    spec.timeout_seconds = 10;
    return run_program(spec);
}

TEST(AskUser, NoTerminalIsFatalAndNothingIsTakenFromStandardInput) {
    run_result r = probe_without_terminal({"ask", "Q? ", "YN"});
    EXPECT_EQ(r.out, "Q? ");
    EXPECT_EQ(r.err, "ASKPROBE: no terminal to answer the query\n");
    EXPECT_EQ(r.status, 1);
}

TEST(KeyRead, CodesOfKeys) {
    const std::pair<std::string, int> cases[] = {
        {"a", 'a'},     {"Z", 'Z'},       {"\r", 0x0D},       {"\x1a", 0x1A}, {"\x7f", 0x7F},
        {"\x1b", 0x1B}, {"\x1b[A", 0},    {"\x1b[D", 0},      {"\x1bOP", 0},  {"\x1b[15~", 0},
        {"\x1b[2~", 0}, {"\x1b[1;5C", 0}, {"\xc3\xbd", 0xC3},
    };
    for (const auto &c : cases) {
        run_result r = probe({"keys", "2"}, {{"ready\n", c.first}, {"ready\nkey=", "q"}});
        EXPECT_EQ(r.out,
                  "ready\nkey=" + std::to_string(c.second) + "\nready\nkey=113\nmodes=same\n")
            << (int)(unsigned char)c.first[0] << " " << c.first.size();
    }
}

TEST(KeyRead, NoTerminal) {
    run_result r = probe_without_terminal({"keys", "1"});
    EXPECT_EQ(r.out, "ready\nkey=-1\nmodes=none\n");
}

// Runs the probe under a shell that records the terminal's modes before
// and after, and types control-C once the probe waits.
std::string interrupted(const std::string &probe_args, const std::string &await,
                        run_spec::key_wait_kind key_wait) {
    scratch_dir dir;
    run_spec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "trap 'echo trapped' INT; stty -g > before; '" + program_path("ask_probe") +
                           "' " + probe_args +
                           "; echo status=$?; stty -g > after; cmp -s before after && echo "
                           "restored"};
    spec.cwd = dir.path;
    spec.input = run_spec::INPUT_TTY;
    spec.keys = {{await, "\x03"}};
    spec.key_wait = key_wait;
    spec.timeout_seconds = 10;
    run_result r = run_program(spec);
    return r.out;
}

TEST(Interrupt, KeyReadPutsTheTerminalBack) {
    std::string out = interrupted("ask 'Q? ' YN", "Q? ", run_spec::KEYS_WHEN_RAW);
    EXPECT_NE(out.find("status=130\n"), std::string::npos) << out;
    EXPECT_NE(out.find("restored\n"), std::string::npos) << out;
}

TEST(Interrupt, ConsoleLinePutsTheTerminalBack) {
    std::string out = interrupted("line", "line> ", run_spec::KEYS_WHEN_LINE);
    EXPECT_NE(out.find("status=130\n"), std::string::npos) << out;
    EXPECT_NE(out.find("restored\n"), std::string::npos) << out;
}

run_result console_lines(const key_steps &keys) {
    run_spec spec;
    spec.program = "ask_probe";
    spec.args = {"line"};
    spec.input = run_spec::INPUT_TTY;
    spec.key_wait = run_spec::KEYS_WHEN_LINE;
    spec.keys = keys;
    spec.timeout_seconds = 10;
    return run_program(spec);
}

TEST(ConsoleLine, ControlZAndControlDEndTheInput) {
    const std::string again = "]\nmodes=same\nline> ";
    struct {
        const char *name;
        key_steps keys;
        std::string out;
    } cases[] = {
        {"control-Z line",
         {{"line> ", "abc\n"}, {again, "\x1a\n"}},
         "line> got=[abc" + again + "done\n"},
        {"control-Z after characters",
         {{"line> ", "de\x1a"
                     "f\n"}},
         "line> got=[de] (end)\nmodes=same\ndone\n"},
        {"control-D at the start of a line",
         {{"line> ", "abc\n"}, {again, "\x04"}},
         "line> got=[abc" + again + "done\n"},
        {"control-D after characters",
         {{"line> ", "part\x04"}},
         "line> got=[part] (end)\nmodes=same\ndone\n"},
        {"empty line", {{"line> ", "\n"}, {again, "\x1a\n"}}, "line> got=[" + again + "done\n"},
    };
    for (const auto &c : cases) {
        run_result r = console_lines(c.keys);
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

} // namespace
