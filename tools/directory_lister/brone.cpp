// brone.cpp - BRONE: lists directories, selecting entries by name pattern,
// attribute bits, date, time and size.

#include "frame/dos.h"
#include "frame/frame.h"
#include "tools/directory_lister/lister.h"

int brone_main(int argc, char **argv) {
    attribute_mask = 0x00FF; // before the scan: /a replaces it
    total_bytes = 0;
    file_count = 0;
    int operands = start_program(argc, argv, brone_frame);
    dos_makes_no_entries();
    list_operands(argv, operands);
    return exit_status();
}
