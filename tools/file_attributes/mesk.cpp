// mesk.cpp - MESK: shows the attribute byte of the files that file-specs
// match, or adds, sets or removes attribute bits.
#include <stdio.h>
#include <string.h>

#include "frame/dos.h"
#include "frame/filespec.h"
#include "frame/frame.h"
#include "frame/operands.h"
#include "tools/file_attributes/attr_value.h"
#include "tools/file_attributes/mesk.h"

enum : uint16_t {
    MODE_WRITE = 0x1000, // mode_flags: a write operator was given
};

static unsigned write_value;
static char write_operator;

static char operand[144];
static char path[146];

// /+HH, /=HH, /-HH: the operator and its hexadecimal value. The options are
// scanned from the last one back, so the leftmost write option is the one
// that stays.
static void take_write_value(const char *argument) {
    if (!parse_attr_value(argument + 2, &write_value))
        report_error(1, "attribute value invalid or not in hex format");
    write_operator = argument[1];
}

// A write option written exactly, hexadecimal digits after the operator
// and nothing else, read without a word: one written ahead of the
// file-specs is refused; "-+2F.TXT" stays a file-spec.
static int write_value_reads(const char *argument) {
    const char *digits = argument + 2;
    if (*digits == '\0' || strspn(digits, "0123456789abcdefABCDEF") != strlen(digits)) return 0;
    unsigned value;
    return parse_attr_value(digits, &value);
}

static const option_entry options[] = {
    {'A', '\0', &option_flags, OPT_ABORT},                                     // /a
    {'L', '\0', &option_flags, OPT_LIST},                                      // /l
    {'P', '\0', &mode_flags, MODE_PIPE},                                       // /p
    {'Q', '\0', &mode_flags, MODE_QUERY},                                      // /q
    {'+', '\0', &mode_flags, MODE_WRITE, take_write_value, write_value_reads}, // /+HH
    {'=', '\0', &mode_flags, MODE_WRITE, take_write_value, write_value_reads}, // /=HH
    {'-', '\0', &mode_flags, MODE_WRITE, take_write_value, write_value_reads}, // /-HH
};

static const char help[] = R"( files [options]
options:
  /a   = abort on minor errors
  /l   = list FILES
  /p   = prefix for piping
  /q   = query for permission
  /+HH = add value HH to existing value
  /=HH = write new attribute value HH
  /-HH = remove value HH from existing value
notes:
  wild cards for filespecs: * ?
  new attribute hexadecimal value format:
    [- - Arch SubDir | VolLabel Sys Hidden ReadOnly]
  end console input via control-Z.
)";

static const program_frame frame = {
    "MESK", "view or change file attributes", help, options_of(options), false, "file-specs"};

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

int mesk_main(int argc, char **argv) {
    int16_t count = start_program(argc, argv, frame);
    dos_makes_no_entries();
    // Into a file or a pipe, standard output goes out in large blocks; a
    // screen keeps its line buffering. The query and every error line
    // flush what is buffered first, so the order of lines stays the same.
    static char output_buffer[65536];
    if (!dos_stdout_is_device()) setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    while (next_operand(argc, argv, &count, operand, sizeof operand))
        while (expand_filespec(operand, 0, 0xFF, path, sizeof path))
            handle_path();
    return exit_status();
}
