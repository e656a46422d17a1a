// main.cpp - BRONE's executable: its entry point (lister.h) run as main.
#include "tools/directory_lister/lister.h"

int main(int argc, char **argv) {
    return brone_main(argc, argv);
}
