// mesk.h - MESK, which shows and changes file attributes: its entry point,
// for its executable (main.cpp) and for anything else that runs the whole
// program.
#ifndef TOOLS_FILE_ATTRIBUTES_MESK_H
#define TOOLS_FILE_ATTRIBUTES_MESK_H

// Runs MESK on argv[1..argc) as a user runs it and returns its exit status;
// a fatal error ends the process.
int mesk_main(int argc, char **argv);

#endif
