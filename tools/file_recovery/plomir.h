// plomir.h - PLOMIR, which brings back a deleted file: its entry point, for
// its executable (main.cpp) and for anything else that runs the whole
// program.
#ifndef TOOLS_FILE_RECOVERY_PLOMIR_H
#define TOOLS_FILE_RECOVERY_PLOMIR_H

// Runs PLOMIR on argv[1..argc) as a user runs it and returns its exit status;
// a fatal error ends the process.
int plomir_main(int argc, char **argv);

#endif
