// tova.h - TOVA, which copies files: its entry point, for its executable
// (main.cpp) and for anything else that runs the whole program.
#ifndef TOOLS_FILE_COPY_TOVA_H
#define TOOLS_FILE_COPY_TOVA_H

// Runs TOVA on argv[1..argc) as a user runs it and returns its exit status;
// a fatal error ends the process.
int tova_main(int argc, char **argv);

#endif
