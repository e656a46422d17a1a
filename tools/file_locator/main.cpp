// main.cpp - NUVRA: finds files anywhere in a directory tree.
#include <stdio.h>
#include <string.h>

#include "frame/dos.h"
#include "frame/filespec.h"
#include "frame/frame.h"
#include "tools/file_locator/locator.h"

namespace {

char search_dir[144];
// Standard output into a file or a pipe goes out in blocks this large: a
// walk of a large tree prints many short lines.
char output_buffer[65536];
char name_pattern[144];

void show_help(void) {
    print_banner("file(s) locator");
    printf("%s [start-path][filename] [options]\n", tool_name);
    printf("filename wild cards:\n");
    printf("  [] = match single chars or range:  [a,d,f]  [g-k]\n");
    printf("  ~  = match any substring\n");
    printf("  *  = match zero or more chars\n");
    printf("  ?  = match any single char\n");
    printf("options:\n");
    printf("  /a = abort on minor errors\n");
    printf("notes:\n");
    printf("  if no path given, current drive and root assumed.\n");
    printf("  if no filename given, all files assumed.\n");
}

} // namespace

int main(int argc, char **argv) {
    set_tool_name("NUVRA");
    if (wants_help(argc, argv)) {
        show_help();
        return 0;
    }
    // A screen keeps its line buffering; each error line flushes what is
    // buffered first (report_error), so the order of lines stays the same.
    if (!dos_stdout_is_device()) setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    int n = scan_options(argc, argv, nuvra_option);
    do {
        if (n == 0) {
            complete_path(search_dir, "", "", "", "");
            snprintf(name_pattern, sizeof name_pattern, "*.*");
            walk_directory(search_dir, name_pattern);
        } else {
            if (split_directory_operand(argv[n], search_dir, name_pattern))
                walk_directory(search_dir, name_pattern);
            --n;
        }
    } while (n > 0);
    return exit_status();
}
