// main.cpp - MESK: shows the attribute byte of the files that file-specs
// match, or adds, sets or removes attribute bits.
#include <stdio.h>
#include <string.h>

#include "frame/dos.h"
#include "frame/filespec.h"
#include "frame/frame.h"
#include "frame/operands.h"
#include "tools/file_attributes/attr_value.h"

enum : uint16_t {
    MODE_WRITE = 0x1000, // mode_flags: a write operator was given
};

static unsigned write_value;
static char write_operator;

static char operand[144];
static char path[146];

static void show_help(void) {
    print_banner("view or change file attributes");
    printf("%s files [options]\n", tool_name);
    fputs("options:\n"
          "  /a   = abort on minor errors\n"
          "  /l   = list FILES\n"
          "  /p   = prefix for piping\n"
          "  /q   = query for permission\n"
          "  /+HH = add value HH to existing value\n"
          "  /=HH = write new attribute value HH\n"
          "  /-HH = remove value HH from existing value\n"
          "notes:\n"
          "  wild cards for filespecs: * ?\n"
          "  new attribute hexadecimal value format:\n"
          "    [- - Arch SubDir | VolLabel Sys Hidden ReadOnly]\n"
          "  end console input via control-Z.\n",
          stdout);
}

// The options are scanned from the last one back, so the leftmost write
// option is the one that stays.
static int take_option(const char *argument, char letter) {
    switch (letter) {
    case 'A':
        option_flags |= OPT_ABORT;
        return 1;
    case 'L':
        option_flags |= OPT_LIST;
        return 1;
    case 'P':
        mode_flags |= MODE_PIPE;
        return 1;
    case 'Q':
        mode_flags |= MODE_QUERY;
        return 1;
    case '+':
    case '=':
    case '-':
        if (!parse_attr_value(argument + 2, &write_value))
            report_error(1, "attribute value invalid or not in hex format");
        mode_flags |= MODE_WRITE;
        write_operator = letter;
        return 1;
    default:
        return 0;
    }
}

// Shows the query on the console and reads the one-character reply from
// standard input: only "Y" accepts.
static int query_accepts(void) {
    snprintf(message_buffer, sizeof message_buffer, "view/change: %s? ", path);
    for (const char *p = message_buffer; *p; ++p)
        dos_console_out(*p);
    return dos_stdin_getc() == 'Y';
}

static void set_attributes(unsigned old, char op, unsigned value) {
    unsigned attributes;
    if (!combine_attributes(old, op, value, &attributes)) report_error(1, "invalid write operator");
    if (dos_set_attr(path, attributes) != 0) report_error(option_flags & OPT_ABORT, path);
}

static void handle_path(void) {
    if ((mode_flags & MODE_QUERY) && !query_accepts()) return;
    if (mode_flags & MODE_PIPE) printf("%c%s\n", PIPE_PREFIX, path);
    if (option_flags & OPT_LIST) printf((mode_flags & MODE_WRITE) ? "%s\n" : "%s = ", path);

    unsigned attributes;
    if (dos_get_attr(path, &attributes) != 0) {
        report_error(option_flags & OPT_ABORT, path);
        return;
    }
    if (mode_flags & MODE_WRITE)
        set_attributes(attributes, write_operator, write_value);
    else
        printf("%x\n", attributes);
}

int main(int argc, char **argv) {
    set_tool_name("MESK");
    if (wants_help(argc, argv)) {
        show_help();
        return 0;
    }
    // Into a file or a pipe, standard output goes out in large blocks; a
    // screen keeps its line buffering. The query and every error line
    // flush what is buffered first, so the order of lines stays the same.
    static char output_buffer[65536];
    if (!dos_stdout_is_device()) setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    int16_t count = scan_options(argc, argv, take_option);
    while (next_operand(argc, argv, &count, operand, sizeof operand))
        while (expand_filespec(operand, 0, 0xFF, path, sizeof path))
            handle_path();
    return exit_status();
}
