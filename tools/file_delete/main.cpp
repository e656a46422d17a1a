// main.cpp - ZERK: deletes the files that file-specs match, each one
// confirmed from the keyboard and listed on request.
#include <stdio.h>

#include "frame/confirm.h"
#include "frame/dos.h"
#include "frame/filespec.h"
#include "frame/frame.h"
#include "frame/operands.h"

// Normal, read-only and archive files: hidden and system files and
// directories are never matched, so never deleted.
static const unsigned DELETE_MASK = 0x21;

static char operand[144];
static char path[146];

static void show_help(void) {
    print_banner("delete files");
    printf("%s files [options]\n", tool_name);
    fputs("options:\n"
          "  /a = abort on minor errors\n"
          "  /l = list FILES\n"
          "  /q = query for permission\n"
          "notes:\n"
          "  wild cards for filespecs: * ?\n"
          "  end console input via control-Z.\n",
          stdout);
}

static int take_option(const char *argument, char letter) {
    (void)argument; // only the letter counts: /lq is /l
    switch (letter) {
    case 'A':
        option_flags |= OPT_ABORT;
        return 1;
    case 'L':
        option_flags |= OPT_LIST;
        return 1;
    case 'Q':
        mode_flags |= MODE_QUERY;
        return 1;
    default:
        return 0;
    }
}

static void delete_file(void) {
    if (mode_flags & MODE_QUERY) {
        snprintf(message_buffer, sizeof message_buffer, "delete: %s? ", path);
        if (ask_user(message_buffer, "YN") != 'Y') return;
    }
    if (dos_delete(path) != 0) report_error(option_flags & OPT_ABORT, "");
    if (option_flags & OPT_LIST) printf("%s\n", path);
}

int main(int argc, char **argv) {
    set_tool_name("ZERK");
    if (wants_help(argc, argv)) {
        show_help();
        return 0;
    }
    int16_t count = scan_options(argc, argv, take_option);
    while (next_operand(argc, argv, &count, operand, sizeof operand))
        while (expand_filespec(operand, 0, DELETE_MASK, path, sizeof path))
            delete_file();
    return exit_status();
}
