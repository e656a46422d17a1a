// run.h - RUN, which times command lines: its entry point, for its executable
// (main.cpp) and for anything else that runs the whole program.
#ifndef TOOLS_COMMAND_TIMER_RUN_H
#define TOOLS_COMMAND_TIMER_RUN_H

// Runs RUN on argv[1..argc) as a user runs it and returns its exit status;
// a fatal error ends the process.
int run_main(int argc, char **argv);

#endif
