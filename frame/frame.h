// frame.h - the frame every program follows: its name, the two option
// words, the message buffer, the banner, the one error-line format, the help
// test (with --help and --version) and help screen, the option table and the
// one scan that walks it, the program start that joins them, and the exit
// status: 0 when the program wrote no error line, 1 when it wrote at least
// one.
#ifndef FRAME_FRAME_H
#define FRAME_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include <string>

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

// One option of a tool's table. The scan selects the entries whose letter
// is the argument's second character upper-cased; an entry with a variant
// (the N of /lN) acts only when the third character, upper-cased, is that
// variant, so a letter whose variant is missing or unknown sets nothing and
// is no error. An entry that acts first hands the argument to `rest` (the
// option's value, such as /wLABEL), then sets `bit` in `*word`; an entry
// without `rest` ignores every character after its letter or variant.
typedef void (*option_rest)(const char *argument);

// Whether the characters after an option's letter read as its value
// (1) or not (0), without reporting anything: how an argument written
// ahead of the operands is told apart from an operand (reads_as_option).
typedef int (*option_value_test)(const char *argument);

struct option_entry {
    char letter;                       // upper case ('+', '=', '-' and the like as typed)
    char variant;                      // '\0': the letter alone is the option
    uint16_t *word;                    // &option_flags, &mode_flags, or nullptr for no bit
    uint16_t bit;                      // the bit set in *word
    option_rest rest = nullptr;        // reads the characters after the letter, or none
    option_value_test value = nullptr; // an option with a value: the test of its text
};

struct option_table {
    const option_entry *entries;
    size_t count;
};

// Builds the table of an array of entries.
template <size_t N> constexpr option_table options_of(const option_entry (&entries)[N]) {
    return option_table{entries, N};
}

// Acts on one option argument whose second character upper-cased is
// `letter`: every entry of that letter whose variant matches. Returns 1 when
// the letter is one of the table's, 0 when it is not.
int take_option(const option_table &table, const char *argument, char letter);

// Scans the options from the last argument backwards through `table` and
// returns the number of operands in front of them. An unknown letter ends
// the program with "%c is not a valid option" (the character as typed).
int16_t scan_options(int argc, char **argv, const option_table &table);

// 1 when `argument` is written exactly as one of the table's options: "/"
// or "-", a letter of the table (either case), then nothing more, or one
// of that letter's variants, or, for an option with a value, a text its
// value test takes. "-X.TXT" is no option of a table without X, nor of one
// whose /x takes nothing after the letter.
int reads_as_option(const option_table &table, const char *argument);

// What a program's start needs: its name, its banner description, its help
// screen after the name (the rest of the usage line, then the option and
// note lines, one literal block), its option table, and the name of its
// operands in the line that refuses an option written ahead of them
// ("file-specs": "options go after the file-specs: ..."); nullptr for a
// program whose operands may read as its options (RUN's command lines).
struct program_frame {
    const char *name;
    const char *description;
    const char *help;
    option_table options;
    bool exact_help = false;            // only a first argument of exactly "?" asks for help
    const char *operand_noun = nullptr; // see above
};

// Refuses an option written ahead of the operands: when one of argv[1] to
// argv[count - 1] reads as an option of `frame` (reads_as_option), writes
// one error line, "options go after the <noun>: " and the command with the
// options moved to its end, quoted for the shell, and ends the program
// (status 1) before anything is acted on.
void refuse_leading_options(int argc, char **argv, int16_t count, const program_frame &frame);

// The command line rebuilt for that line: the program's name in lower
// case, the operands that are no options, those that are, then the
// trailing options, each quoted for the shell where it needs it.
std::string options_last_command(int argc, char **argv, int16_t count, const option_table &table);

// `word` as a POSIX shell reads it back: as it is when it holds only
// characters no shell treats specially, else between single quotes.
std::string shell_quoted(const std::string &word);

// Writes the banner with `description`, tool_name and the help block.
void print_help(const char *description, const char *help);

// The start every program makes: copies the name into tool_name, shows the
// help screen and ends with status 0 when it is asked for, scans the
// options, refuses one written ahead of the operands (when the frame names
// its operands) and returns the number of operands in front of them.
int16_t start_program(int argc, char **argv, const program_frame &frame);

// The variant letter of a two-letter option such as /lL: the third
// character, upper-cased ('\0' when there is none).
char option_variant(const char *argument);

#endif
