// frame.h - the frame every program follows: its name, the two option
// words, the message buffer, the banner, the one error-line format, the help
// test (with --help and --version), the option scan and the exit status:
// 0 when the program wrote no error line, 1 when it wrote at least one.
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
    OPT_ABORT = 0x0002,  // /a: minor errors end the program
    OPT_LIST = 0x2000,   // the list bit of most tools
    MODE_PIPE = 0x0020,  // /p: pipe-prefixed path lines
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
// error_number is above 0, "\n"; on standard error. Records that an error
// line was written, and ends the program with status 1 when `fatal` is
// nonzero.
void report_error(int fatal, const char *text);

// Called by report_error before it writes anything, when set: a program
// that holds output back (written later, in order) writes it there, so
// that each error line stays at its place among the output lines. Called
// on the thread that reports; error_number is the caller's to keep.
extern void (*before_report)(void);

// The status every program ends with, from main or from a fatal error: 1
// when report_error has written a line, 0 when it has not.
int exit_status(void);

// The help test: the first argument begins with "?", or "--help" is the
// only argument. "--version" as the only argument writes the version line
// ("NAME (Orvandel) 3.0") and ends the program with status 0.
int wants_help(int argc, char **argv);

// The same with a first argument of exactly "?" (the directory lister's
// test, where "?X" is an operand).
int wants_exact_help(int argc, char **argv);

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
