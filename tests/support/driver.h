// driver.h - runs a built program of the suite as a user runs it: with
// given drives, working directory, arguments and standard input (nothing, a
// pipe with given bytes, a file, or a pseudo-terminal on which keys are
// typed), and returns what it wrote and how it ended. Also small helpers
// for the scratch folders the tests work in.
#ifndef TESTS_SUPPORT_DRIVER_H
#define TESTS_SUPPORT_DRIVER_H

#include <map>
#include <stdint.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

struct run_spec {
    std::string program;                    // "run", "quarl", ... (see program_path) or a path
    std::vector<std::string> args;          // argv[1..]
    std::map<char, std::string> drives;     // 'A' -> host path: ORVANDEL_A=...
    std::string protect;                    // ORVANDEL_PROTECT
    std::string drive;                      // ORVANDEL_DRIVE ("" = unset)
    std::string cwd;                        // host working directory ("" = the test's own)
    std::map<std::string, std::string> env; // further variables ("" value = unset it)

    enum input_kind { INPUT_NULL, INPUT_PIPE, INPUT_FILE, INPUT_TTY };
    input_kind input = INPUT_NULL;
    std::string input_text; // INPUT_PIPE: the bytes written to the pipe
    std::string input_file; // INPUT_FILE: the host file opened as stdin

    // A pseudo-terminal becomes the controlling terminal (and, with
    // INPUT_TTY, standard input) when `tty` is true or input is INPUT_TTY.
    // Standard output and standard error are always pipes unless
    // stdout_tty is set, in which case standard output is the terminal.
    bool tty = false;
    bool stdout_tty = false;
    // Keystrokes: each step waits until everything the program wrote so far
    // (terminal and standard output together) holds `first` (an empty text
    // waits for nothing), then types `second` on the terminal.
    std::vector<std::pair<std::string, std::string>> keys;
    // What each step waits for as well before it types: nothing more, or
    // that the program has put the terminal in the mode of a key read (no
    // line editing) or of a console line read (the suspend key off). Keys
    // typed before the switch would pass the line discipline of the mode
    // before it (Enter becomes a line feed, control-Z a signal).
    enum key_wait_kind { KEYS_AT_ONCE, KEYS_WHEN_RAW, KEYS_WHEN_LINE };
    key_wait_kind key_wait = KEYS_AT_ONCE;

    double timeout_seconds = 20; // the child is killed past it
    // The largest file the child may write (RLIMIT_FSIZE, with SIGXFSZ
    // ignored, so a write past it falls short as on a full disk); -1: none.
    long long file_size_limit = -1;
};

struct run_result {
    std::string out; // standard output (the terminal's output when stdout_tty)
    std::string err; // standard error
    std::string tty; // what the program wrote to the terminal (/dev/tty)
    int status = -1; // exit status; 128 + signal when killed; -1 when timed out
    bool timed_out = false;
};

run_result run_program(const run_spec &spec);

// The path of a built program: ORVANDEL_BIN_DIR/name for the ten programs,
// ORVANDEL_TEST_BIN_DIR/name for a test-only helper such as ask_probe.
std::string program_path(const std::string &name);

// A fresh scratch directory under /tmp, removed with everything in it when
// the object goes.
struct scratch_dir {
    std::string path;
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    std::string operator/(const std::string &relative) const { return path + "/" + relative; }
};

// File helpers for fixtures (host paths; parents are made as needed).
void write_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);
// `count` bytes of a file from `offset` (fewer at its end): a table at
// either end of a large sparse disk.
std::string read_file_at(const std::string &path, uint64_t offset, size_t count);
// A golden file kept beside the tests: tests/<relative> in the source tree,
// such as "text_search/help.out", the help screen QUARL prints for "?".
// Throws when it cannot be read, so a missing one fails the test.
std::string golden_file(const std::string &relative);
bool file_exists(const std::string &path);
void make_dir(const std::string &path);
// The moment of a local date and time (daylight saving as it falls then),
// for a host file's time stamps.
time_t local_moment(int year, int month, int day, int hour, int minute, int second);
// Runs a host command of the test's own (mkfs.fat, mcopy, ...) and returns
// its exit status; its output goes to *output when given.
int host_command(const std::string &command, std::string *output = nullptr);
// `text` quoted for the shell of host_command: one word, whatever it holds.
std::string sh_quote(const std::string &text);

#endif
