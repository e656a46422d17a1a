// main.cpp - MESK's executable: its entry point (mesk.h) run as main.
#include "tools/file_attributes/mesk.h"

int main(int argc, char **argv) {
    return mesk_main(argc, argv);
}
