// main.cpp - CIRV's executable: its entry point (cirv.h) run as main.
#include "tools/volume_label/cirv.h"

int main(int argc, char **argv) {
    return cirv_main(argc, argv);
}
