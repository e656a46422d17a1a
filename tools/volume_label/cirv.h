// cirv.h - CIRV, which shows or writes a volume label: its entry point, for
// its executable (main.cpp) and for anything else that runs the whole
// program.
#ifndef TOOLS_VOLUME_LABEL_CIRV_H
#define TOOLS_VOLUME_LABEL_CIRV_H

// Runs CIRV on argv[1..argc) as a user runs it and returns its exit status;
// a fatal error ends the process.
int cirv_main(int argc, char **argv);

#endif
