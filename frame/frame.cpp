// frame.cpp - the program frame: name, option words, banner, error line,
// help test and option scan.
#include "frame/frame.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/dos.h"

char tool_name[16];
char message_buffer[258];
uint16_t option_flags = OPT_NEW_OPERAND;
uint16_t mode_flags = 0;

// Set by the first error line; the exit status is read from it.
static int error_line_written = 0;

// The publisher's notice: exactly 72 characters, no line end of its own.
static const char notice_line[] =
    "(c) 1991 the Orvandel authors - free to copy and share, no warranty made";
static_assert(sizeof(notice_line) - 1 == 72, "the notice line is 72 characters");

// The standard error texts, numbers 0 to 37; the others are empty.
static const char *const error_texts[38] = {
    "Error 0",
    "",
    "No such file or directory",
    "",
    "",
    "",
    "",
    "Arg list too long",
    "Exec format error",
    "Bad file number",
    "",
    "",
    "Not enough core",
    "Permission denied",
    "",
    "",
    "",
    "File exists",
    "Cross-device link",
    "",
    "",
    "",
    "Invalid argument",
    "",
    "Too many open files",
    "",
    "",
    "",
    "No space left on device",
    "",
    "",
    "",
    "",
    "Math argument",
    "Result too large",
    "",
    "Resource deadlock would occur",
    "Unknown error",
};

void set_tool_name(const char *name) {
    snprintf(tool_name, sizeof tool_name, "%s", name);
}

const char *error_text(int number) {
    if (number < 0 || number >= 38) return "";
    return error_texts[number];
}

void print_banner(const char *description) {
    printf("Orvandel [%s : ver 3.0]\n", description);
    fputs(notice_line, stdout);
    fputs("\n\n", stdout);
}

void (*before_report)(void) = nullptr;

void report_error(int fatal, const char *text) {
    if (before_report) before_report();
    fflush(stdout); // keep the order of output and error lines on one screen
    // The line goes out in one write where it fits the buffer (standard
    // error is unbuffered): lines of another process on the same error
    // stream cannot fall inside it.
    char line[512];
    const char *dash = error_number > 0 ? " - " : "";
    const char *why = error_number > 0 ? error_text(error_number) : "";
    int length = snprintf(line, sizeof line, "%s: %s%s%s\n", tool_name, text, dash, why);
    if (length > 0 && (size_t)length < sizeof line)
        fwrite(line, 1, (size_t)length, stderr);
    else
        fprintf(stderr, "%s: %s%s%s\n", tool_name, text, dash, why);
    error_line_written = 1;
    if (fatal) exit(exit_status());
}

int exit_status(void) {
    return error_line_written ? 1 : 0;
}

// The Linux long options, taken only as the whole command line so that no
// operand or option a DOS user writes changes its meaning: "--help" asks
// for the help screen; "--version" writes the version line and ends.
static int long_option_help(int argc, char **argv) {
    if (argc != 2) return 0;
    if (strcmp(argv[1], "--version") == 0) {
        printf("%s (Orvandel) 3.0\n", tool_name);
        exit(0);
    }
    return strcmp(argv[1], "--help") == 0;
}

int wants_help(int argc, char **argv) {
    if (long_option_help(argc, argv)) return 1;
    return argc > 1 && argv[1][0] == '?';
}

int wants_exact_help(int argc, char **argv) {
    if (long_option_help(argc, argv)) return 1;
    return argc > 1 && strcmp(argv[1], "?") == 0;
}

char dos_upper(char c) {
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

void dos_upper_string(char *text) {
    for (; *text; ++text)
        *text = dos_upper(*text);
}

char option_variant(const char *argument) {
    if (argument[0] == '\0' || argument[1] == '\0') return '\0';
    return dos_upper(argument[2]);
}

int take_option(const option_table &table, const char *argument, char letter) {
    int known = 0;
    char variant = option_variant(argument);
    for (size_t i = 0; i < table.count; ++i) {
        const option_entry &entry = table.entries[i];
        if (entry.letter != letter) continue;
        known = 1;
        if (entry.variant != '\0' && entry.variant != variant) continue;
        if (entry.rest) entry.rest(argument);
        if (entry.word) *entry.word |= entry.bit;
    }
    return known;
}

int16_t scan_options(int argc, char **argv, const option_table &table) {
    int16_t count = (int16_t)(argc - 1);
    while (count > 0 && (argv[count][0] == '/' || argv[count][0] == '-')) {
        const char *argument = argv[count];
        if (!take_option(table, argument, dos_upper(argument[1]))) {
            snprintf(message_buffer, sizeof message_buffer, "%c is not a valid option",
                     argument[1]);
            report_error(1, message_buffer);
        }
        --count;
    }
    return count;
}

// An option spelled exactly: its lead character, a letter of the table,
// then only what that letter's entries read (a variant, or a value its test
// takes).
int reads_as_option(const option_table &table, const char *argument) {
    if ((argument[0] != '/' && argument[0] != '-') || argument[1] == '\0') return 0;
    char letter = dos_upper(argument[1]);
    int known = 0;
    for (size_t i = 0; i < table.count; ++i) {
        const option_entry &entry = table.entries[i];
        if (entry.letter != letter) continue;
        known = 1;
        if (entry.value && entry.value(argument)) return 1;
        if (entry.variant != '\0' && argument[2] != '\0' && argument[3] == '\0' &&
            dos_upper(argument[2]) == entry.variant)
            return 1;
    }
    // The letter alone, unless the letter is an option only with a value.
    if (!known || argument[2] != '\0') return 0;
    for (size_t i = 0; i < table.count; ++i)
        if (table.entries[i].letter == letter && !table.entries[i].value) return 1;
    return 0;
}

// Characters no POSIX shell gives a meaning to, in any position.
static bool shell_plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           strchr("_-./:=+,@%", c) != nullptr;
}

std::string shell_quoted(const std::string &word) {
    bool plain = !word.empty();
    for (char c : word)
        if (!shell_plain(c)) plain = false;
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string options_last_command(int argc, char **argv, int16_t count, const option_table &table) {
    std::string command;
    for (const char *p = tool_name; *p; ++p)
        command += (*p >= 'A' && *p <= 'Z') ? (char)(*p - 'A' + 'a') : *p;
    std::string moved;
    for (int i = 1; i <= count; ++i) {
        std::string word = " " + shell_quoted(argv[i]);
        if (i < count && reads_as_option(table, argv[i]))
            moved += word;
        else
            command += word;
    }
    command += moved;
    for (int i = count + 1; i < argc; ++i)
        command += " " + shell_quoted(argv[i]);
    return command;
}

// The scan takes options only after the last operand, so an option written
// first would be taken for a file-spec while the program acted on the rest
// without it (a query not asked, /l deleting the file \L): refused instead.
void refuse_leading_options(int argc, char **argv, int16_t count, const program_frame &frame) {
    if (!frame.operand_noun) return;
    for (int i = 1; i < count; ++i) {
        if (!reads_as_option(frame.options, argv[i])) continue;
        std::string line = std::string("options go after the ") + frame.operand_noun + ": " +
                           options_last_command(argc, argv, count, frame.options);
        error_number = 0; // the line carries no system error text
        report_error(1, line.c_str());
    }
}

void print_help(const char *description, const char *help) {
    print_banner(description);
    fputs(tool_name, stdout);
    fputs(help, stdout);
}

int16_t start_program(int argc, char **argv, const program_frame &frame) {
    set_tool_name(frame.name);
    dos_begin_program();
    int help = frame.exact_help ? wants_exact_help(argc, argv) : wants_help(argc, argv);
    if (help) {
        print_help(frame.description, frame.help);
        exit(0);
    }
    int16_t count = scan_options(argc, argv, frame.options);
    refuse_leading_options(argc, argv, count, frame);
    return count;
}
