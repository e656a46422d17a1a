// run_test.cpp - RUN as a user runs it: the help screen, options only at
// the end, commands last first, commands from a pipe and from a terminal,
// the report line, the command interpreter it chooses (COMSPEC,
// command.com, the POSIX shell), the drive switch and the volume flush done
// in the process, and an over-long line on standard input.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "support/driver.h"

namespace {

// Runs the program "run" as a child process and checks its output, error text, exit status and the
// interpreter starts it caused. A test builds a run_spec with spec(), logged() or with_drives(),
// adjusts it, passes it to run_program() and compares the result. Output with report lines goes
// through masked(), which matches what report() builds. logged() swaps the shell for a script that
// appends its arguments to a log in the scratch folder, so tests can tell which commands reached
// an interpreter, in what order and with what text.
const std::string PROMPT = "RUN - enter file names: ";

// The report lines with their seconds replaced by N: how long a command
// takes is not what these tests look at.
std::string masked(const std::string &out) {
    // Static, so the pattern is compiled once. A report line in any other form stays unmasked and
    // then fails the comparison with report().
    static const std::regex seconds("elaps time: [0-9]+ sec for ");
    return std::regex_replace(out, seconds, "elaps time: N sec for ");
}

// The command is repeated exactly as given; an empty one leaves the line ending in "for " and a
// newline.
std::string report(const std::string &command) {
    return "elaps time: N sec for " + command + "\n";
}

// The file has to exist before chmod can set its mode, so the write comes first.
void make_executable(const std::string &path, const std::string &script) {
    write_file(path, script);
    chmod(path.c_str(), 0755);
}

// Resolves symbolic links, because the tests compare with what pwd prints in a child and the
// scratch folder may lie behind a link. A path that can't be resolved comes back unchanged.
std::string real(const std::string &path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? buffer : path;
}

// googletest builds a new fixture object for each test, so each starts with its own scratch folder
// and no log from an earlier test.
class RunTest : public ::testing::Test {
  protected:
    scratch_dir dir;

    // RUN in the scratch folder, with no COMSPEC (so the POSIX shell runs
    // the commands) and nothing on standard input.
    run_spec spec(const std::vector<std::string> &args) {
        run_spec s;
        s.program = "run";
        s.args = args;
        s.cwd = dir.path;
        s.env["COMSPEC"] = "";
        s.timeout_seconds = 20;
        return s;
    }

    // An interpreter that only writes down the arguments it was given, one
    // line per start: "/c|the command|".
    std::string logger(const std::string &path) {
        // The script appends, so starts pile up until a test removes the log. It names the log by
        // the scratch folder's path, so the log lands there even when the interpreter is started
        // in a drive's folder.
        make_executable(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> '" +
                                  dir.path + "/log'\necho >> '" + dir.path + "/log'\n");
        // Handing the path back lets a caller write the script and set COMSPEC in one statement.
        return path;
    }
    run_spec logged(const std::vector<std::string> &args) {
        run_spec s = spec(args);
        s.env["COMSPEC"] = logger(dir / "comspec.sh");
        return s;
    }
    // Tests that expect no start compare this with "", so they count on a log that was never
    // created reading as empty.
    std::string log() { return read_file(dir / "log"); }
};

// A leading "?" wins over whatever follows, even the invalid option /x, which would otherwise end
// with status 1.
TEST_F(RunTest, HelpScreen) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"?"}, {"?x", "echo no"}, {"?", "/s"}, {"?", "/x"}}) {
        run_result r = run_program(logged(args));
        EXPECT_EQ(r.out, golden_file("command_timer/help.out"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    // One check after the loop covers all the runs, since the log is never removed between them.
    EXPECT_EQ(log(), "") << "the help screen runs nothing";
}

TEST_F(RunTest, QuestionMarkLaterIsACommand) {
    run_result r = run_program(logged({"dir", "?"}));
    EXPECT_EQ(log(), "/c|?|\n/c|dir|\n");
    EXPECT_EQ(masked(r.out), report("?") + report("dir"));
}

// The script prints nothing, so the output is report lines alone. The cases show that /s silences
// them, that only the first letter counts (/soft acts as /s), and that a later /a does not undo
// /s.
TEST_F(RunTest, OptionsOnlyAtTheEnd) {
    struct {
        std::vector<std::string> args;
        std::string log, out;
    } cases[] = {
        {{"dir", "/s"}, "/c|dir|\n", ""},
        {{"dir", "-S"}, "/c|dir|\n", ""},
        {{"dir", "/soft"}, "/c|dir|\n", ""},
        {{"dir", "/s", "/a"}, "/c|dir|\n", ""},
        {{"dir", "/a"}, "/c|dir|\n", report("dir")},
        {{"dir", "-A"}, "/c|dir|\n", report("dir")},
        // ahead of an operand, an option is a command of its own
        {{"/s", "dir"}, "/c|dir|\n/c|/s|\n", report("dir") + report("/s")},
        {{"/s", "dir", "/a"}, "/c|dir|\n/c|/s|\n", report("dir") + report("/s")},
    };
    for (const auto &c : cases) {
        // Without this, each case would also see the starts logged by the cases before it.
        remove((dir / "log").c_str());
        run_result r = run_program(logged(c.args));
        std::string line;
        for (const std::string &a : c.args)
            line += a + " ";
        EXPECT_EQ(log(), c.log) << line;
        EXPECT_EQ(masked(r.out), c.out) << line;
        EXPECT_EQ(r.err, "") << line;
        EXPECT_EQ(r.status, 0) << line;
    }
}

// Options are checked before any command starts: "dir" stays unrun even when the bad option comes
// before a good one. The letter is reported in the case it was typed, and a bare "/" or "-" has
// none to report.
TEST_F(RunTest, InvalidOptionRunsNothing) {
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"dir", "/x"}, "RUN: x is not a valid option\n"},
        {{"dir", "-q", "/s"}, "RUN: q is not a valid option\n"},
        {{"dir", "/a", "/X"}, "RUN: X is not a valid option\n"},
        {{"dir", "/"}, "RUN: \n"},
        {{"-"}, "RUN: \n"},
    };
    for (const auto &c : cases) {
        run_result r = run_program(logged(c.args));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(log(), "");
}

TEST_F(RunTest, CommandsRunLastFirst) {
    run_result r = run_program(spec({"echo a", "echo b", "echo c"}));
    // A command's own output comes before its report line, so "c" precedes the report for "echo
    // c".
    EXPECT_EQ(masked(r.out),
              "c\n" + report("echo c") + "b\n" + report("echo b") + "a\n" + report("echo a"));
    EXPECT_EQ(r.status, 0);
}

TEST_F(RunTest, CommandTextReachesTheInterpreterAsWritten) {
    const std::string tricky = "echo \"a  b\" $HOME; `touch made` > made2 | x & y";
    run_result r = run_program(logged({"dir /w", "chkdsk", tricky}));
    EXPECT_EQ(log(), "/c|" + tricky + "|\n/c|chkdsk|\n/c|dir /w|\n");
    EXPECT_EQ(masked(r.out), report(tricky) + report("chkdsk") + report("dir /w"));
    // Had a shell interpreted the text on the way, the backquotes or the redirection would have
    // left one of these files in the working directory.
    EXPECT_FALSE(file_exists(dir / "made"));
    EXPECT_FALSE(file_exists(dir / "made2"));
}

TEST_F(RunTest, CommandsFromAPipe) {
    run_spec s = spec({});
    s.input = run_spec::INPUT_PIPE;
    // Piped commands run first to last, unlike operands. The text mixes a CR LF ending, a plain
    // LF, an empty line that still gets a report, and a last line with no ending.
    s.input_text = "echo one\r\necho two\n\necho three";
    run_result r = run_program(s);
    EXPECT_EQ(masked(r.out), "one\n" + report("echo one") + "two\n" + report("echo two") +
                                 report("") + "three\n" + report("echo three"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(RunTest, EmptyLineIsAnEmptyCommand) {
    run_spec s = logged({"/s"});
    s.input = run_spec::INPUT_PIPE;
    s.input_text = "\n";
    run_result r = run_program(s);
    // "/c" and an empty second argument, each followed by "|": the interpreter is started even for
    // an empty command.
    EXPECT_EQ(log(), "/c||\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(RunTest, ControlZEndsAPipe) {
    run_spec s = spec({});
    s.input = run_spec::INPUT_PIPE;
    // The literal is split because a hex escape takes in all the hex digits that follow; joined,
    // the "ec" of "echo" would become part of \x1a.
    s.input_text = "echo one\n\x1a"
                   "echo never\n";
    run_result r = run_program(s);
    EXPECT_EQ(masked(r.out), "one\n" + report("echo one"));
}

TEST_F(RunTest, CommandsFromTheTerminal) {
    run_spec s = spec({});
    s.input = run_spec::INPUT_TTY;
    s.key_wait = run_spec::KEYS_WHEN_LINE;
    // Each pair is the output to wait for and the keys to send then. The second includes the end
    // of the report line, so the first prompt can't satisfy it.
    s.keys = {{PROMPT, "echo typed\n"}, {"for echo typed\n" + PROMPT, "\x1a\n"}};
    run_result r = run_program(s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(masked(r.out), PROMPT + "typed\n" + report("echo typed") + PROMPT);
    EXPECT_EQ(r.status, 0);
}

TEST_F(RunTest, ControlZAfterACommandOnTheTerminal) {
    // The characters before control-Z are the last command; the prompt for
    // the next line is shown before the end is read.
    run_spec s = spec({});
    s.input = run_spec::INPUT_TTY;
    s.key_wait = run_spec::KEYS_WHEN_LINE;
    s.keys = {{PROMPT, "echo last\x1a\n"}};
    run_result r = run_program(s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(masked(r.out), PROMPT + "last\n" + report("echo last") + PROMPT);
}

TEST_F(RunTest, EndOfInputKeyOnTheTerminal) {
    run_spec s = spec({});
    s.input = run_spec::INPUT_TTY;
    s.key_wait = run_spec::KEYS_WHEN_LINE;
    // Control-D with nothing typed before it on the line makes the terminal report end of input.
    s.keys = {{PROMPT, "\x04"}};
    run_result r = run_program(s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, PROMPT);
}

TEST_F(RunTest, CommandsGetTheTerminalsSuspendKeyBack) {
    run_spec s = spec({});
    s.input = run_spec::INPUT_TTY;
    s.key_wait = run_spec::KEYS_WHEN_LINE;
    s.keys = {{PROMPT, "stty -a\n"}, {"for stty -a\n" + PROMPT, "\x1a\n"}};
    run_result r = run_program(s);
    // Control-Z can reach RUN as a character only while the terminal's suspend key is off; stty,
    // run as the command, must see it set again.
    EXPECT_NE(r.out.find("susp = ^Z;"), std::string::npos) << r.out;
}

TEST_F(RunTest, ElapsedSecondsOfACommand) {
    run_result r = run_program(spec({"sleep 1.2"}));
    // Both values are right for whole clock seconds: 10.0 to 11.2 counts 1, while 10.9 to 12.1
    // counts 2.
    EXPECT_TRUE(r.out == "elaps time: 1 sec for sleep 1.2\n" ||
                r.out == "elaps time: 2 sec for sleep 1.2\n")
        << r.out;
}

TEST_F(RunTest, CommandComFromTheWorkingDirectory) {
    // COMSPEC naming no program falls back to command.com.
    logger(dir / "command.com");
    run_spec s = spec({"dir"});
    s.env["COMSPEC"] = dir / "missing/shell";
    run_program(s);
    EXPECT_EQ(log(), "/c|dir|\n");
}

TEST_F(RunTest, CommandComFromPath) {
    make_dir(dir / "work");
    logger(dir / "bin/command.com");
    run_spec s = spec({"ver"});
    // This folder holds no command.com, so the one in bin can be found only through PATH.
    s.cwd = dir / "work";
    s.env["PATH"] = dir / "bin" + ":" + getenv("PATH");
    run_program(s);
    EXPECT_EQ(log(), "/c|ver|\n");
}

TEST_F(RunTest, PosixShellTakesACommandThatLooksLikeAnOption) {
    make_executable(dir / "bin/-hello", "#!/bin/sh\necho hello ran\n");
    run_spec s = spec({"-hello", "+x"});
    s.env["PATH"] = dir / "bin" + ":" + getenv("PATH");
    // "+x" first: an unknown command for the shell, not its option.
    run_result r = run_program(s);
    // The shell's complaint about "+x" is left unchecked on standard error; only its report line
    // shows in the output.
    EXPECT_EQ(masked(r.out), report("+x") + "hello ran\n" + report("-hello"));
}

class RunDriveTest : public RunTest {
  protected:
    void SetUp() override {
        make_dir(dir / "b/SUB");
        make_dir(dir / "c/WORK");
    }
    run_spec with_drives(const std::vector<std::string> &args) {
        run_spec s = spec(args);
        s.drives['B'] = dir / "b";
        s.drives['C'] = dir / "c";
        return s;
    }
};

TEST_F(RunDriveTest, DriveSwitchIsInheritedByTheNextCommand) {
    for (const char *switch_text : {"B:", "b:"}) {
        run_spec s = with_drives({"pwd", "echo $ORVANDEL_DRIVE", switch_text});
        s.drive = "C:\\WORK";
        run_result r = run_program(s);
        // Operands run last first, so the switch takes effect before echo and pwd. Both the
        // variable and the host folder must follow it to B:.
        EXPECT_EQ(masked(r.out), report(switch_text) + "B:\\\n" + report("echo $ORVANDEL_DRIVE") +
                                     real(dir / "b") + "\n" + report("pwd"));
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(RunDriveTest, DriveSwitchStartsNoProcess) {
    run_spec s = with_drives({"dir", "B:"});
    s.env["COMSPEC"] = logger(dir / "comspec.sh");
    run_program(s);
    EXPECT_EQ(log(), "/c|dir|\n");
}

TEST_F(RunDriveTest, CommandStartsInTheCurrentDirectory) {
    run_spec s = with_drives({"pwd; echo $ORVANDEL_DRIVE"});
    s.drive = "C:\\WORK";
    run_result r = run_program(s);
    EXPECT_EQ(masked(r.out),
              real(dir / "c/WORK") + "\nC:\\WORK\n" + report("pwd; echo $ORVANDEL_DRIVE"));
}

TEST_F(RunDriveTest, CurrentDriveFromTheWorkingDirectory) {
    run_spec s = with_drives({"pwd; echo $ORVANDEL_DRIVE"});
    // No drive is set here: the current drive and directory come from the working directory lying
    // inside B:'s folder.
    s.cwd = dir / "b/SUB";
    run_result r = run_program(s);
    EXPECT_EQ(masked(r.out),
              real(dir / "b/SUB") + "\nB:\\SUB\n" + report("pwd; echo $ORVANDEL_DRIVE"));
}

TEST_F(RunDriveTest, RelativeInterpreterPathsSurviveTheChangeOfDirectory) {
    // COMSPEC relative to the working directory, while the command starts
    // in B:'s folder.
    logger(dir / "comspec.sh");
    run_spec s = with_drives({"dir", "B:"});
    s.env["COMSPEC"] = "comspec.sh";
    run_program(s);
    EXPECT_EQ(log(), "/c|dir|\n");

    // command.com in the current directory of a drive mapped by a relative
    // host path.
    remove((dir / "log").c_str());
    // with_drives() sets COMSPEC back to empty, and with this script gone too, only b/command.com
    // can write the log.
    remove((dir / "comspec.sh").c_str());
    logger(dir / "b/command.com");
    s = with_drives({"ver", "B:"});
    // Once the process has moved into b, this relative path would lead to b/b unless it was
    // resolved beforehand.
    s.drives['B'] = "b";
    run_program(s);
    EXPECT_EQ(log(), "/c|ver|\n");
}

TEST_F(RunDriveTest, SwitchToNoDriveLeavesTheDrive) {
    run_spec s = with_drives({"echo $ORVANDEL_DRIVE", "Q:"});
    s.drive = "B:\\SUB";
    run_result r = run_program(s);
    // The failed switch still gets its report line, and the next command runs on the old drive;
    // the exit status stays 0.
    EXPECT_EQ(masked(r.out), report("Q:") + "B:\\SUB\n" + report("echo $ORVANDEL_DRIVE"));
    EXPECT_EQ(r.err, "Invalid drive specification\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(RunTest, VolumeFlushCommandStartsNoProcess) {
    // The last two operands differ only in case and both stay out of the log; the doubled space in
    // the first sends it to the interpreter.
    run_result r = run_program(logged({"dir  > nul", "dir > nul", "DIR > NUL"}));
    EXPECT_EQ(log(), "/c|dir  > nul|\n") << "only the exact text is the machine's own";
    EXPECT_EQ(masked(r.out), report("DIR > NUL") + report("dir > nul") + report("dir  > nul"));
}

TEST_F(RunTest, OverlongLineIsReportedAndSkipped) {
    // 257 characters fit the 258-byte command buffer; 258 do not.
    std::string fits = "echo " + std::string(252, 'y');
    std::string too_long = "echo " + std::string(253, 'z');
    run_spec s = spec({});
    s.input = run_spec::INPUT_PIPE;
    // The 5000-character line is many times the buffer size, so its tail must be dropped up to the
    // line end and not run as further commands. "echo after" shows that reading picks up at the
    // right place.
    s.input_text = "echo first\n" + too_long + "\n" + fits + "\necho " + std::string(5000, 'w') +
                   "\necho after\n";
    run_result r = run_program(s);
    EXPECT_EQ(masked(r.out), "first\n" + report("echo first") + std::string(252, 'y') + "\n" +
                                 report(fits) + "after\n" + report("echo after"));
    EXPECT_EQ(r.err, "RUN: operand too long\nRUN: operand too long\n");
    // One skipped line is enough for status 1, although the lines that fit have run.
    EXPECT_EQ(r.status, 1);
}

TEST_F(RunTest, NoOperandsAndNoInput) {
    run_result r = run_program(spec({}));
    // Compared without masking: neither a prompt nor a report line may appear when input is empty
    // and not a terminal.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
