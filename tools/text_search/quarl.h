// quarl.h - QUARL, which searches text files for a pattern: its entry point,
// for its executable (main.cpp) and for anything else that runs the whole
// program.
#ifndef TOOLS_TEXT_SEARCH_QUARL_H
#define TOOLS_TEXT_SEARCH_QUARL_H

// Runs QUARL on argv[1..argc) as a user runs it and returns its exit status;
// a fatal error ends the process.
int quarl_main(int argc, char **argv);

#endif
