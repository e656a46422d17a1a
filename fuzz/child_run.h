// child_run.h - runs a program's main in a forked copy of the fuzzer, so
// that its exit on a fatal error, its static state and the machine's start
// from the environment are those of a real run, while the coverage it
// reaches still guides the fuzzer: the child hands its coverage counters
// back to the parent as it ends.
#ifndef FUZZ_CHILD_RUN_H
#define FUZZ_CHILD_RUN_H

#include <string>
#include <vector>

typedef int (*program_main)(int argc, char **argv);

struct child_result {
    std::string out, err; // standard output and standard error
    int status = -1;      // exit status
};

// Runs `entry` with `args` (argv[0] first) and standard input from
// /dev/null. A child that does not end with an exit status within
// `seconds` (a signal, a sanitizer report, a hang) is reported and the
// fuzzer aborted, so the input is kept as a crash.
child_result run_child(program_main entry, const std::vector<std::string> &args, unsigned seconds);

// Starts the process that forks the children (run_child starts it when it
// has not been): call it from LLVMFuzzerInitialize, once the environment the
// program runs in is set, since every child is forked from that moment.
void start_child_server(void);

// A scratch folder for the target's files, removed as the fuzzer ends.
const std::string &scratch_folder(void);

#endif
