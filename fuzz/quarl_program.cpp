// quarl_program.cpp - QUARL's program file with its main renamed to
// quarl_main, so a fuzz target can run the whole program in its own process.
#define main quarl_main
#include "tools/text_search/main.cpp"
