// wunt.h - WUNT, which renames directories: its entry point, for its
// executable (main.cpp) and for anything else that runs the whole program.
#ifndef TOOLS_DIRECTORY_RENAME_WUNT_H
#define TOOLS_DIRECTORY_RENAME_WUNT_H

// Runs WUNT on argv[1..argc) as a user runs it and returns its exit status;
// a fatal error ends the process.
int wunt_main(int argc, char **argv);

#endif
