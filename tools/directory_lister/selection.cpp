// selection.cpp - BRONE's options and criteria: the option table with the
// help screen, reading and checking the criteria from the options, and the
// test that decides for each directory entry whether it is listed.
#include <stdio.h>
#include <string.h>

#include "frame/frame.h"
#include "frame/wildcard.h"
#include "tools/directory_lister/lister.h"

uint16_t attribute_mask = 0x00FF;
char date_operator;
uint16_t selected_date;
char time_operator;
uint16_t selected_time;
char size_operator;
int32_t selected_size = 0;

namespace {

// What a criterion's text is read into: nothing is stored before the whole
// text has been read and checked.
struct criterion {
    char comparison;
    uint16_t packed; // a date or a time
    int32_t size;    // a size
};

// A criterion needs at least two characters after its letter.
bool criteria_missing(const char *argument) {
    return argument[2] == '\0' || argument[3] == '\0';
}

// The comparison characters; any other one would compare nothing and let
// every entry pass, a filter asked for and silently not applied, so it is
// refused with the criterion's message.
bool comparison_known(char comparison) {
    return comparison != '\0' && strchr("=EGgLl", comparison) != nullptr;
}

// /aXX: a hexadecimal mask; without a digit the mask stays as it was.
const char *parse_attribute(const char *argument, uint16_t *mask) {
    if (criteria_missing(argument)) return "selection criteria missing";
    unsigned value;
    if (sscanf(argument + 2, "%x", &value) == 1) *mask = (uint16_t)value;
    return nullptr;
}

// /d*MM/DD/YY: comparison character, month, any separator, day, any
// separator, two-digit year, and nothing after it. A text that stops before
// the year, or goes on after it, is refused like a date out of range.
const char *parse_date(const char *argument, criterion *out) {
    if (criteria_missing(argument)) return "selection criteria missing";
    char separator;
    int month = 0, day = 0, year = -1, used = 0;
    int read = sscanf(argument + 2, "%c%d%c%d%c%d%n", &out->comparison, &month, &separator, &day,
                      &separator, &year, &used);
    if (read < 6 || argument[2 + used] != '\0' || !comparison_known(out->comparison) || month < 1 ||
        month > 12 || day < 1 || day > 31 || year < 0 || year > 99)
        return "invalid date or format";
    // Two-digit years in the window of the mended DOS programs: 80..99 are
    // 1980..1999 and 00..79 are 2000..2079 (year field 20..99). The day is
    // not checked against the month.
    int year_field = year >= 80 ? year - 80 : year + 20;
    uint16_t packed = (uint16_t)(year_field * 512);
    packed = (uint16_t)(packed | (month * 32));
    out->packed = (uint16_t)(packed + day);
    return nullptr;
}

// /t*HH:MM: comparison character, hour (24 accepted), any separator, minute,
// and nothing after it.
const char *parse_time(const char *argument, criterion *out) {
    if (criteria_missing(argument)) return "selection criteria missing";
    char separator;
    int hour = -1, minute = -1, used = 0;
    int read =
        sscanf(argument + 2, "%c%d%c%d%n", &out->comparison, &hour, &separator, &minute, &used);
    if (read < 4 || argument[2 + used] != '\0' || !comparison_known(out->comparison) || hour < 0 ||
        hour > 24 || minute < 0 || minute > 59)
        return "invalid time or bad format";
    out->packed = (uint16_t)((hour * 2048) | (minute * 32));
    return nullptr;
}

// /s*######: comparison character and a decimal size from 0 to 2147483647,
// the whole range of the 32-bit criterion, and nothing after it. A number
// past the range (sscanf gives LONG_MAX for one too long for a long) is
// refused as a negative one is, and so is a text without a number.
const char *parse_size(const char *argument, criterion *out) {
    if (criteria_missing(argument)) return "selection criteria missing";
    long value = -1;
    int used = 0;
    int read = sscanf(argument + 2, "%c%ld%n", &out->comparison, &value, &used);
    if (read < 2 || argument[2 + used] != '\0' || !comparison_known(out->comparison) || value < 0 ||
        value > 2147483647L)
        return "invalid size";
    out->size = (int32_t)value;
    return nullptr;
}

// The readers the option table calls: each ends the program with the
// criterion's message, or stores what it read.
void read_attribute(const char *argument) {
    const char *refused = parse_attribute(argument, &attribute_mask);
    if (refused) report_error(1, refused);
}

// The criterion `parse` reads from `argument`; a refusal ends the program.
criterion read_criterion(const char *(*parse)(const char *, criterion *), const char *argument) {
    criterion read{};
    const char *refused = parse(argument, &read);
    if (refused) report_error(1, refused);
    return read;
}

void read_date(const char *argument) {
    criterion read = read_criterion(parse_date, argument);
    date_operator = read.comparison;
    selected_date = read.packed;
}

void read_time(const char *argument) {
    criterion read = read_criterion(parse_time, argument);
    time_operator = read.comparison;
    selected_time = read.packed;
}

void read_size(const char *argument) {
    criterion read = read_criterion(parse_size, argument);
    size_operator = read.comparison;
    selected_size = read.size;
}

// /l takes A, C, N or P; any other variant, or none, would list in the
// default mode as if nothing had been asked: refused with the option as
// typed after its lead character ("lX is not a valid option").
void check_list_variant(const char *argument) {
    char variant = option_variant(argument);
    if (variant != '\0' && strchr("ACNP", variant)) return;
    snprintf(message_buffer, sizeof message_buffer, "%.3s is not a valid option", argument + 1);
    report_error(1, message_buffer);
}

// The value tests for an argument written ahead of the operands: the text
// reads as the criterion (an attribute mask: hexadecimal digits only, two
// at least). "/DOCS" is a path, not a date.
int attribute_reads(const char *argument) {
    const char *digits = argument + 2;
    return !criteria_missing(argument) &&
           strspn(digits, "0123456789abcdefABCDEF") == strlen(digits);
}

int date_reads(const char *argument) {
    criterion read{};
    return parse_date(argument, &read) == nullptr;
}

int time_reads(const char *argument) {
    criterion read{};
    return parse_time(argument, &read) == nullptr;
}

int size_reads(const char *argument) {
    criterion read{};
    return parse_size(argument, &read) == nullptr;
}

// The comparisons of the date, time and size criteria; any other character
// compares nothing and lets every entry pass.
int comparison_passes(char comparison, int64_t entry_value, int64_t wanted) {
    switch (comparison) {
    case '=':
    case 'E':
        return entry_value == wanted;
    case 'G':
    case 'g':
        return entry_value > wanted;
    case 'L':
    case 'l':
        return entry_value < wanted;
    default:
        return 1;
    }
}

// A criterion's bit is set once its text has been read and checked; /l
// takes its variant (A, C, N, P), and any other variant, or none, is refused.
const option_entry brone_entries[] = {
    {'A', '\0', &option_flags, BRONE_ATTRIBUTE, read_attribute, attribute_reads}, // /aXX
    {'D', '\0', &option_flags, BRONE_DATE, read_date, date_reads},                // /d*MM/DD/YY
    {'L', '\0', nullptr, 0, check_list_variant},                                  // /l?: checked
    {'L', 'A', &option_flags, BRONE_LONG},                                        // /lA
    {'L', 'C', &option_flags, BRONE_COUNT},                                       // /lC
    {'L', 'N', &option_flags, BRONE_NAMES},                                       // /lN
    {'L', 'P', &mode_flags, BRONE_FULL_PATH},                                     // /lP
    {'S', '\0', &mode_flags, BRONE_SIZE, read_size, size_reads},                  // /s*######
    {'T', '\0', &mode_flags, BRONE_TIME, read_time, time_reads},                  // /t*HH:MM
    {'X', '\0', &option_flags, BRONE_INVERT},                                     // /x
};

const char brone_help[] = R"( [file-paths]filenames [options]
filename wild cards:
  [] = match single chars or range:  [a,d,f]  [g-k]
  ~  = match any substring
  *  = match zero or more chars
  ?  = match any single char
options:
  /aXX        = attribute selection in kex
  hex format:   [- - Arch SubDir VolLabel Sys Hidden ReadOnly]
  /d*MM/DD/YY = date selection
  /lA         = list all file information (long format)
  /lC         = list file & byte counts only
  /lN         = list file names only
  /lP         = list full path names only
  /s*######   = size selection in bytes
  /t*HH:MM    = time selection
  /x          = invert (output non-matching files)
  where * is:   L for less than  = for equals  G for greater than.
notes:
  end console input via control-Z.
)";

} // namespace

// Only a first argument of exactly "?" asks for help; "?X" is an operand.
const program_frame brone_frame = {
    "BRONE", "directory lister", brone_help, options_of(brone_entries), true, "file-paths"};

int brone_option(const char *argument, char letter) {
    return take_option(brone_frame.options, argument, letter);
}

namespace {

// 1 when the entry's name passes `pattern`, which is upper-cased in place.
int name_selected(const find_record *entry, char *pattern) {
    dos_upper_string(pattern);
    // The matcher may upper-case the text it is given ("!"), so it works on
    // a copy and the record keeps the name as DOS found it.
    char name[sizeof entry->name];
    memcpy(name, entry->name, sizeof name);
    name[sizeof name - 1] = '\0';
    return wildcard_match(name, pattern) ? 1 : 0;
}

} // namespace

int entry_data_wanted(const find_record *entry, char *pattern) {
    return (option_flags & BRONE_INVERT) || name_selected(entry, pattern);
}

int entry_selected(const find_record *entry, char *pattern) {
    int result = name_selected(entry, pattern);

    if (option_flags & BRONE_ATTRIBUTE) {
        // The byte enters the test sign-widened: mask bits above 0xFF select
        // the entries with bit 7 set.
        uint16_t widened = (uint16_t)(int16_t)(signed char)entry->attrib;
        if ((widened & attribute_mask) == 0) result = 0;
    }
    if ((option_flags & BRONE_DATE) &&
        !comparison_passes(date_operator, entry->date, selected_date))
        result = 0;
    if ((mode_flags & BRONE_TIME) && !comparison_passes(time_operator, entry->time, selected_time))
        result = 0;
    // The size is the entry's 32-bit count of bytes, 0 to 4 GiB - 1: compared
    // as that number, so a file of 2 GiB or more is never taken for a
    // negative size.
    if ((mode_flags & BRONE_SIZE) && !comparison_passes(size_operator, entry->size, selected_size))
        result = 0;
    if (option_flags & BRONE_INVERT) result = !result;
    return result;
}
