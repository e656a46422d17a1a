// operands_test.cpp - next_operand: the command line, last operand first;
// standard input from a pipe and from a file, one operand per line, in DOS
// text mode (CR LF, control-Z, lines across the machine's read buffer), an
// over-long line, and no prompt when standard input is not a console.
// Each case runs in a child process: the operand source and the machine's
// standard input keep their state for a whole program run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/dos.h"
#include "frame/frame.h"
#include "frame/operands.h"
#include "support/driver.h"

namespace {

struct child_run {
    std::vector<std::string> operands; // what the body handed back
    std::string out, err;              // standard output and error of the child
    bool finished = false;             // the body returned (no exit inside it)
    int status = -1;
};

enum stdin_kind { FROM_PIPE, FROM_FILE };

// Runs `body` in a child whose standard input holds `input`; the body puts
// its operands into the vector it is given.
child_run in_child(const std::string &input, stdin_kind kind,
                   const std::function<void(std::vector<std::string> &)> &body) {
    scratch_dir dir;
    write_file(dir / "in", input);
    int feed[2] = {-1, -1};
    if (kind == FROM_PIPE && pipe(feed) != 0) ADD_FAILURE() << "pipe";
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = kind == FROM_PIPE ? feed[0] : open((dir / "in").c_str(), O_RDONLY);
        dup2(in, 0);
        if (kind == FROM_PIPE) close(feed[1]);
        int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        reset_operand_source();
        set_tool_name("TOOL");
        error_number = 0;
        std::vector<std::string> got;
        body(got);
        std::string encoded;
        for (const std::string &g : got)
            encoded += g + '\0';
        fflush(stdout);
        fflush(stderr);
        int result = open((dir / "result").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (write(result, encoded.data(), encoded.size()) < 0) _exit(3);
        close(result);
        _exit(0);
    }
    if (kind == FROM_PIPE) {
        close(feed[0]);
        if (write(feed[1], input.data(), input.size()) != (ssize_t)input.size())
            ADD_FAILURE() << "feed";
        close(feed[1]);
    }
    child_run run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(dir / "out");
    run.err = read_file(dir / "err");
    run.finished = file_exists(dir / "result");
    std::string encoded = read_file(dir / "result");
    size_t start = 0;
    for (size_t i = 0; i < encoded.size(); ++i)
        if (encoded[i] == '\0') {
            run.operands.push_back(encoded.substr(start, i - start));
            start = i + 1;
        }
    return run;
}

// The operands that standard input yields to a tool with no command-line
// operands, through a destination of `size` bytes.
std::function<void(std::vector<std::string> &)> all_operands(size_t size) {
    return [size](std::vector<std::string> &got) {
        char *argv[] = {(char *)"TOOL", nullptr};
        int16_t count = 0;
        std::vector<char> dest(size);
        while (next_operand(1, argv, &count, dest.data(), size))
            got.push_back(dest.data());
        // The end is the end: asking again yields nothing more.
        if (next_operand(1, argv, &count, dest.data(), size)) got.push_back("<again>");
    };
}

struct input_case {
    const char *name;
    std::string input;
    std::vector<std::string> operands;
};

TEST(OperandsFromStdin, LinesInTextMode) {
    const std::vector<input_case> cases = {
        {"three lines", "a\nb\nc\n", {"a", "b", "c"}},
        {"CR LF line ends", "a\r\nb\r\n", {"a", "b"}},
        {"a lone CR is data", "a\rb\n", {"a\rb"}},
        {"CR at the very end", "a\r", {"a\r"}},
        {"CR CR LF", "a\r\r\n", {"a\r"}},
        {"empty line and last line without line end", "x\n\ny", {"x", "", "y"}},
        {"only a line end", "\n", {""}},
        {"nothing", "", {}},
        {"control-Z after a line", std::string("a\n\x1a") + "b\n", {"a"}},
        {"control-Z inside a line", std::string("ab\x1a") + "cd\n", {"ab"}},
        {"control-Z first", std::string("\x1a") + "a\n", {}},
        {"nothing is trimmed", " spaced \t\n", {" spaced \t"}},
        {"bytes above 7Fh", "\xff\xe4name\n", {"\xff\xe4name"}},
    };
    for (stdin_kind kind : {FROM_PIPE, FROM_FILE})
        for (const input_case &c : cases) {
            child_run run = in_child(c.input, kind, all_operands(258));
            EXPECT_TRUE(run.finished) << c.name;
            EXPECT_EQ(run.operands, c.operands)
                << c.name << (kind == FROM_PIPE ? " (pipe)" : " (file)");
            EXPECT_EQ(run.out, "") << "no prompt unless standard input is a console";
            EXPECT_EQ(run.err, "") << c.name;
        }
}

TEST(OperandsFromStdin, CrLfAcrossTheReadBuffer) {
    // Long first lines put the CR LF pair on every position around the
    // machine's read-buffer boundaries (a power of two up to 8 KiB).
    for (stdin_kind kind : {FROM_PIPE, FROM_FILE})
        for (size_t n :
             {510u, 511u, 1022u, 1023u, 2046u, 2047u, 4094u, 4095u, 4096u, 8190u, 8191u}) {
            std::string line(n, 'x');
            child_run run = in_child(line + "\r\nnext\r\n\r\n", kind, all_operands(16384));
            ASSERT_EQ(run.operands.size(), 3u) << n;
            EXPECT_EQ(run.operands[0].size(), n) << "the CR of the first line is kept at " << n;
            EXPECT_EQ(run.operands[0].find_first_not_of('x'), std::string::npos) << n;
            EXPECT_EQ(run.operands[1], "next") << n;
            EXPECT_EQ(run.operands[2], "") << n;
        }
}

TEST(OperandsFromStdin, OverlongLineIsReportedAndSkipped) {
    // 8 bytes hold 7 characters and the NUL.
    child_run run = in_child("1234567\n12345678\nok\n123456789012345678901234567890", FROM_PIPE,
                             all_operands(8));
    std::vector<std::string> expected = {"1234567", "ok"};
    EXPECT_EQ(run.operands, expected);
    EXPECT_EQ(run.err, "TOOL: operand too long\nTOOL: operand too long\n");
}

TEST(OperandsFromStdin, OverlongLineEndsTheProgramWithAbort) {
    child_run run = in_child("ok\n12345678\nlater\n", FROM_FILE, [](std::vector<std::string> &got) {
        option_flags |= OPT_ABORT;
        all_operands(8)(got);
    });
    EXPECT_FALSE(run.finished);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "TOOL: operand too long\n");
}

// Command-line operands through a list of arguments, as the option scan
// left them (`count` operands).
std::function<void(std::vector<std::string> &)> command_line(std::vector<std::string> args,
                                                             int16_t count, size_t size = 144) {
    return [args, count, size](std::vector<std::string> &got) mutable {
        std::vector<char *> argv = {(char *)"TOOL"};
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int16_t left = count;
        std::vector<char> dest(size);
        for (;;) {
            option_flags &= (uint16_t)~OPT_NEW_OPERAND;
            if (!next_operand((int)args.size() + 1, argv.data(), &left, dest.data(), size)) break;
            got.push_back(dest.data());
            if (!(option_flags & OPT_NEW_OPERAND)) got.push_back("<no new-operand bit>");
        }
        if (left != 0) got.push_back("<count left: " + std::to_string(left) + ">");
        if (next_operand((int)args.size() + 1, argv.data(), &left, dest.data(), size))
            got.push_back("<again>");
        // Standard input was never touched.
        char rest[64] = {0};
        ssize_t n = read(0, rest, sizeof rest - 1);
        got.push_back("stdin:" + std::string(rest, n > 0 ? (size_t)n : 0));
    };
}

TEST(OperandsFromCommandLine, LastOperandFirstAndStdinUnread) {
    child_run run = in_child("unread\n", FROM_PIPE, command_line({"a", "b c", "/x", "/s"}, 3));
    std::vector<std::string> expected = {"/x", "b c", "a", "stdin:unread\n"};
    EXPECT_EQ(run.operands, expected);
    EXPECT_EQ(run.out, "");
}

TEST(OperandsFromCommandLine, OperandsTheToolTookAreNotHandedOut) {
    // A tool that took its last operand itself (a pattern) passes the count
    // without it; with none left, standard input is the source.
    child_run run = in_child("from stdin\n", FROM_FILE, command_line({"pattern"}, 0));
    std::vector<std::string> expected = {"from stdin", "stdin:"};
    EXPECT_EQ(run.operands, expected);
}

TEST(OperandsFromCommandLine, OverlongArgumentIsReportedAndSkipped) {
    child_run run =
        in_child("", FROM_PIPE, command_line({"short", std::string(200, 'L'), "last"}, 3, 144));
    std::vector<std::string> expected = {"last", "short", "stdin:"};
    EXPECT_EQ(run.operands, expected);
    EXPECT_EQ(run.err, "TOOL: operand too long\n");
}

TEST(OperandsFromCommandLine, ExactFitIsTaken) {
    std::string exact(143, 'e');
    child_run run = in_child("", FROM_PIPE, command_line({exact}, 1, 144));
    std::vector<std::string> expected = {exact, "stdin:"};
    EXPECT_EQ(run.operands, expected);
    EXPECT_EQ(run.err, "");
}

} // namespace
