// locator.h - NUVRA, the file locator: walks the tree below a start
// directory depth first and prints the path of every entry whose name
// matches a pattern.
#ifndef TOOLS_FILE_LOCATOR_LOCATOR_H
#define TOOLS_FILE_LOCATOR_LOCATOR_H

#include <stdint.h>

// Prints "%s%s\n" with the directory and the name of every entry below
// `dir` (a directory path ending in a separator, `dir` itself excluded)
// whose name matches `pattern`, depth first, a directory's own line after
// everything below it. Upper-cases the letters of `pattern` in place.
// Returns the status of the last directory-search call.
int walk_directory(const char *dir, char *pattern);

// Runs NUVRA on argv[1..argc) as a user runs it and returns its exit status;
// a fatal error ends the process. Its executable (main.cpp) calls it as main.
int nuvra_main(int argc, char **argv);

#endif
