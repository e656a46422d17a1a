// operands.cpp - next_operand: the command line, last operand first, or
// standard input, one operand per line.
#include "frame/operands.h"

#include <stdio.h>
#include <string.h>

#include "frame/dos.h"
#include "frame/frame.h"

// 0: not decided yet; 1: standard input; above 1: the command line.
static int16_t operand_source = 0;

void reset_operand_source(void) {
    operand_source = 0;
}

static void prompt_for_operand(void) {
    char prompt[sizeof tool_name + 32];
    snprintf(prompt, sizeof prompt, "%s - enter file names: ", tool_name);
    for (const char *p = prompt; *p; ++p)
        dos_console_out(*p);
}

static void report_too_long(void) {
    report_error(option_flags & OPT_ABORT, "operand too long");
}

// Reads one line of standard input into dest. Returns 1 with the line (its
// line end dropped), 0 at the end of input, -1 for a line that did not fit
// (read to its end and dropped).
static int read_operand_line(char *dest, size_t size) {
    size_t length = 0;
    int overflow = 0;
    int c = dos_stdin_getc();
    if (c < 0) return 0;
    for (; c >= 0 && c != '\n'; c = dos_stdin_getc()) {
        if (length + 1 < size)
            dest[length++] = (char)c;
        else
            overflow = 1;
    }
    dest[length] = '\0';
    return overflow ? -1 : 1;
}

int next_operand(int argc, char **argv, int16_t *count, char *dest, size_t size) {
    (void)argc;
    if (operand_source == 0) operand_source = (int16_t)(*count + 1);
    for (;;) {
        if (operand_source == 1) {
            if (dos_stdin_is_device()) prompt_for_operand();
            int got = read_operand_line(dest, size);
            if (got == 0) return 0;
            if (got < 0) {
                report_too_long();
                continue;
            }
        } else {
            if (*count <= 0) return 0;
            const char *argument = argv[*count];
            --*count;
            if (strlen(argument) >= size) {
                report_too_long();
                continue;
            }
            memcpy(dest, argument, strlen(argument) + 1);
        }
        option_flags |= OPT_NEW_OPERAND;
        return 1;
    }
}
