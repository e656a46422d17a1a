// nuvra.cpp - NUVRA: finds files anywhere in a directory tree.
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

// NUVRA reports no minor errors, so /a changes nothing it does.
const option_entry options[] = {
    {'A', '\0', &option_flags, OPT_ABORT}, // /a
};

const char help[] = R"( [start-path][filename] [options]
filename wild cards:
  [] = match single chars or range:  [a,d,f]  [g-k]
  ~  = match any substring
  *  = match zero or more chars
  ?  = match any single char
options:
  /a = abort on minor errors
notes:
  if no path given, current drive and root assumed.
  if no filename given, all files assumed.
)";

const program_frame frame = {"NUVRA", "file(s) locator", help, options_of(options),
                             false,   "start-path"};

} // namespace

int nuvra_main(int argc, char **argv) {
    int n = start_program(argc, argv, frame);
    dos_makes_no_entries();
    // A screen keeps its line buffering; each error line flushes what is
    // buffered first (report_error), so the order of lines stays the same.
    if (!dos_stdout_is_device()) setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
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
