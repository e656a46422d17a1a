// zerk.h - ZERK, which deletes files: its entry point, for its executable
// (main.cpp) and for anything else that runs the whole program.
#ifndef TOOLS_FILE_DELETE_ZERK_H
#define TOOLS_FILE_DELETE_ZERK_H

// Runs ZERK on argv[1..argc) as a user runs it and returns its exit status;
// a fatal error ends the process.
int zerk_main(int argc, char **argv);

#endif
