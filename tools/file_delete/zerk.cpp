// zerk.cpp - ZERK: deletes the files that file-specs match, each one
// confirmed from the keyboard and listed on request.
#include <stdio.h>

#include "frame/confirm.h"
#include "frame/dos.h"
#include "frame/filespec.h"
#include "frame/frame.h"
#include "frame/operands.h"
#include "tools/file_delete/zerk.h"

// Normal, read-only and archive files: hidden and system files and
// directories are never matched, so never deleted.
static const unsigned DELETE_MASK = 0x21;

static char operand[144];
static char path[146];

// Only the letter counts: /lq is /l.
static const option_entry options[] = {
    {'A', '\0', &option_flags, OPT_ABORT}, // /a
    {'L', '\0', &option_flags, OPT_LIST},  // /l
    {'Q', '\0', &mode_flags, MODE_QUERY},  // /q
};

static const char help[] = R"( files [options]
options:
  /a = abort on minor errors
  /l = list FILES
  /q = query for permission
notes:
  wild cards for filespecs: * ?
  end console input via control-Z.
)";

static const program_frame frame = {"ZERK", "delete files", help, options_of(options),
                                    false,  "file-specs"};

static void delete_file(void) {
    if (mode_flags & MODE_QUERY) {
        snprintf(message_buffer, sizeof message_buffer, "delete: %s? ", path);
        if (ask_user(message_buffer, "YN") != 'Y') return;
    }
    if (dos_delete(path) != 0) report_error(option_flags & OPT_ABORT, "");
    if (option_flags & OPT_LIST) printf("%s\n", path);
}

int zerk_main(int argc, char **argv) {
    int16_t count = start_program(argc, argv, frame);
    dos_makes_no_entries();
    while (next_operand(argc, argv, &count, operand, sizeof operand))
        while (expand_filespec(operand, 0, DELETE_MASK, path, sizeof path))
            delete_file();
    return exit_status();
}
