// main.cpp - ZERK's executable: its entry point (zerk.h) run as main.
#include "tools/file_delete/zerk.h"

int main(int argc, char **argv) {
    return zerk_main(argc, argv);
}
