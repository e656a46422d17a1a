// main.cpp - PLOMIR's executable: its entry point (plomir.h) run as main.
#include "tools/file_recovery/plomir.h"

int main(int argc, char **argv) {
    return plomir_main(argc, argv);
}
