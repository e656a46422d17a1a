// main.cpp - QUARL's executable: its entry point (quarl.h) run as main.
#include "tools/text_search/quarl.h"

int main(int argc, char **argv) {
    return quarl_main(argc, argv);
}
