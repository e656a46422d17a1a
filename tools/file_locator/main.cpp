// main.cpp - NUVRA's executable: its entry point (locator.h) run as main.
#include "tools/file_locator/locator.h"

int main(int argc, char **argv) {
    return nuvra_main(argc, argv);
}
