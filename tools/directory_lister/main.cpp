// main.cpp - BRONE: lists directories, selecting entries by name pattern,
// attribute bits, date, time and size.
#include <stdio.h>
#include <string.h>

#include "frame/frame.h"
#include "tools/directory_lister/lister.h"

namespace {

void show_help(void) {
    print_banner("directory lister");
    printf("%s [file-paths]filenames [options]\n", tool_name);
    printf("filename wild cards:\n");
    printf("  [] = match single chars or range:  [a,d,f]  [g-k]\n");
    printf("  ~  = match any substring\n");
    printf("  *  = match zero or more chars\n");
    printf("  ?  = match any single char\n");
    printf("options:\n");
    printf("  /aXX        = attribute selection in kex\n");
    printf("  hex format:   [- - Arch SubDir VolLabel Sys ");
    printf("Hidden ReadOnly]\n");
    printf("  /d*MM/DD/YY = date selection\n");
    printf("  /lA         = list all file information (long format)\n");
    printf("  /lC         = list file & byte counts only\n");
    printf("  /lN         = list file names only\n");
    printf("  /lP         = list full path names only\n");
    printf("  /s*######   = size selection in bytes\n");
    printf("  /t*HH:MM    = time selection\n");
    printf("  /x          = invert (output non-matching files)\n");
    printf("  where * is:   L for less than  = for equals  ");
    printf("G for greater than.\n");
    printf("notes:\n");
    printf("  end console input via control-Z.\n");
}

} // namespace

int main(int argc, char **argv) {
    set_tool_name("BRONE");
    attribute_mask = 0x00FF;
    total_bytes = 0;
    file_count = 0;
    // Only a first argument of exactly "?" asks for help; "?X" is an operand.
    if (wants_exact_help(argc, argv)) {
        show_help();
        return 0;
    }
    int operands = scan_options(argc, argv, brone_option);
    list_operands(argv, operands);
    return exit_status();
}
