// main.cpp - WUNT's executable: its entry point (wunt.h) run as main.
#include "tools/directory_rename/wunt.h"

int main(int argc, char **argv) {
    return wunt_main(argc, argv);
}
