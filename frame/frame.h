// frame.h - the frame every program follows: its name, the two option
// words, the message buffer, the banner, the one error-line format, the help
// test and the option scan. Every program ends with exit status 0.
#ifndef FRAME_FRAME_H
#define FRAME_FRAME_H

#include <stddef.h>
#include <stdint.h>

extern char tool_name[16];
extern char message_buffer[258];
extern uint16_t option_flags; // starts at 0x0001 (the new-operand bit)
extern uint16_t mode_flags;   // starts at 0

enum : uint16_t {
    OPT_NEW_OPERAND = 0x0001,
    OPT_ABORT = 0x0002, // /a: minor errors end the program
    OPT_LIST = 0x2000,  // the list bit of most tools
    MODE_PIPE = 0x0020, // /p: pipe-prefixed path lines
    MODE_QUERY = 0x0040, // /q: confirm each file
};

// The pipe prefix written ahead of a path with "%c%s\n".
const unsigned char PIPE_PREFIX = 0xFF;

// Copies the program's name literal into tool_name (bounded).
void set_tool_name(const char *name);

// The text of a standard error number ("" for one without text or out of
// the table's 0..37).
const char *error_text(int number);

// Writes the banner, the publisher's notice line and an empty line.
void print_banner(const char *description);

// "%s: %s" with tool_name and text, " - %s" with the error text when
// error_number is above 0, "\n"; on standard error. Ends the program with
// status 0 when `fatal` is nonzero.
void report_error(int fatal, const char *text);

// The help test: the first argument begins with "?".
int wants_help(int argc, char **argv);

// Upper-cases the letters a to z only.
char dos_upper(char c);
void dos_upper_string(char *text);

// The option scan. Called for every trailing argument that begins with "/"
// or "-", the last one first; `letter` is its second character upper-cased.
// Returns 1 when the letter is one of the tool's options, 0 when it is not.
typedef int (*option_handler)(const char *argument, char letter);

// Scans the options from the last argument backwards and returns the number
// of operands in front of them. An unknown letter ends the program with
// "%c is not a valid option" (the character as typed).
int16_t scan_options(int argc, char **argv, option_handler handler);

// The variant letter of a two-letter option such as /lL: the third
// character, upper-cased ('\0' when there is none).
char option_variant(const char *argument);

#endif
