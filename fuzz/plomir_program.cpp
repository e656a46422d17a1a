// plomir_program.cpp - PLOMIR's program file with its main renamed to
// plomir_main, so a fuzz target can run the program in a child of its own.
#define main plomir_main
#include "tools/file_recovery/main.cpp"
