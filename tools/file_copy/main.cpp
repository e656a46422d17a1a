// main.cpp - TOVA's executable: its entry point (tova.h) run as main.
#include "tools/file_copy/tova.h"

int main(int argc, char **argv) {
    return tova_main(argc, argv);
}
