// quarl.cpp - QUARL: searches text files for lines that match a pattern of
// the suite's pattern language, and lists the lines, the files that hold
// them, or the files searched.
//
// Its parts: the pattern (pattern.h), the search of one open file with the
// text-mode reading rules (reader.h), the file-specs' paths through the
// names search (specs.h) and the ordered worker pool that searches files
// side by side and writes them in their order (pool.h).
//
// Decisions of this program:
//  - Line numbers keep counting past 32767 (a counter of 16 bits would show
//    negative numbers on long files).
//  - A pattern longer than the pattern buffer is refused ("pattern too
//    long"): a cut pattern would select other lines than the one typed.
//  - A read error inside a file is reported with the path, like a file that
//    cannot be opened, and the rest of that file is skipped.
//  - On a single processor, and when the pattern buffer can change from
//    one file to the next (with /c and a "!"), the files are searched one by
//    one on the main thread.
#include <stdio.h>
#include <string.h>

#include "frame/dos.h"
#include "frame/filespec.h"
#include "frame/frame.h"
#include "frame/operands.h"
#include "tools/text_search/pattern.h"
#include "tools/text_search/pool.h"
#include "tools/text_search/quarl.h"
#include "tools/text_search/reader.h"
#include "tools/text_search/specs.h"

// /l takes its variant: /lL, /lM and /lS; any other variant sets nothing.
static const option_entry options[] = {
    {'A', '\0', &option_flags, OPT_ABORT},      // /a
    {'C', '\0', &option_flags, OPT_CASE},       // /c
    {'L', 'L', &option_flags, OPT_LIST_LINES},  // /lL
    {'L', 'M', &option_flags, OPT_LIST_FILES},  // /lM
    {'L', 'S', &option_flags, OPT_LIST_SEARCH}, // /lS
    {'P', '\0', &mode_flags, MODE_PIPE},        // /p
    {'X', '\0', &option_flags, OPT_INVERT},     // /x
};

static const char help[] = R"( files pattern [options]
options:
  /a  = abort on minor errors
  /c  = compare case sensitive
  /lL = list lines that match
  /lM = list file names that match
  /lS = list file searched
  /p  = prefix for piping
  /x  = look for non-matches
notes:
  wild cards for PATTERN:
     []  = match single chars or range:  [a,d,f]  [g-k]
     ~   = match any substring
     *   = match zero or more chars
     ?   = match any single char
     ^## = will translate into character value of hex ##
           useful values:  space = ^20    FF  = ^0C
                           tab   = ^09    ESC = ^1B
                           CR    = ^0D    LF  = ^0A
  precede wild cards with \ to use normally.
  remember to account for hidden white space characters.
  end console input via control-Z.
)";

static const program_frame frame = {"QUARL", "pattern searching",    help, options_of(options),
                                    false,   "files and the pattern"};

// ---------------------------------------------------------------- one by one

static void put_out(void *, const char *text, size_t length) {
    fwrite(text, 1, length, stdout);
}

static void report_read(void *, const char *path) {
    report_error(option_flags & OPT_ABORT, path);
}

// Every path of the operands, searched in turn on this thread.
static void search_one_by_one(int argc, char **argv, int16_t *count) {
    static unsigned char file_buffer[FILE_BUFFER];
    static char operand[PATH_BUF], path[PATH_BUF];
    reader r{};
    r.buffer = file_buffer;
    r.pattern = pattern;
    r.sink = {put_out, report_read, nullptr};
    r.path = path;
    r.flags = option_flags;
    while (next_operand(argc, argv, count, operand, sizeof operand)) {
        spec_failure failure;
        int got, directory;
        while ((got = next_spec_path(operand, path, sizeof path, &failure, &directory)) != 0) {
            if (got > 0 && directory) {
                got = -1;
                directory_failure(path, &failure);
            }
            if (got < 0) {
                error_number = failure.error_no;
                report_error(option_flags & OPT_ABORT, failure.text);
                continue;
            }
            if (dos_open(path, DOS_READ, &r.handle) != 0) {
                report_error(option_flags & OPT_ABORT, path);
                continue;
            }
            search_open_file(r);
            dos_close(r.handle);
        }
    }
}

int quarl_main(int argc, char **argv) {
    int16_t count = start_program(argc, argv, frame);
    dos_makes_no_entries();
    if (!(option_flags & (OPT_LIST_LINES | OPT_LIST_FILES))) option_flags |= OPT_LIST_SEARCH;
    if (count <= 0) report_error(1, "pattern missing");
    if (!prepare_pattern(argv[count])) report_error(1, "pattern too long");
    --count;
    int threads = pool_threads();
    if (threads > 1)
        search_on_pool(threads, argc, argv, &count);
    else
        search_one_by_one(argc, argv, &count);
    return exit_status();
}
