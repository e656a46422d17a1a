// cirv_program.cpp - CIRV's program file with its main renamed to
// cirv_main, so a fuzz target can run the program in a child of its own.
#define main cirv_main
#include "tools/volume_label/main.cpp"
