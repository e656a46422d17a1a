// lister.h - BRONE, the directory lister: its selection criteria (name
// pattern, attribute bits, date, time and size, each with its comparison,
// and the inversion /x), the option table and help screen that read and
// check them, and the listing of the entries that pass in the long,
// full-path, name and count formats with a totals line.
#ifndef TOOLS_DIRECTORY_LISTER_LISTER_H
#define TOOLS_DIRECTORY_LISTER_LISTER_H

#include <stdint.h>

#include "frame/dos.h"
#include "frame/frame.h"

// Bits of option_flags that BRONE uses.
enum : uint16_t {
    BRONE_ATTRIBUTE = 0x0008, // /aXX
    BRONE_DATE = 0x0020,      // /d*MM/DD/YY
    BRONE_INVERT = 0x0100,    // /x
    BRONE_COUNT = 0x0800,     // /lC
    BRONE_LONG = 0x1000,      // /lA, and the default list mode
    BRONE_NAMES = 0x2000,     // /lN
};

// Bits of mode_flags that BRONE uses.
enum : uint16_t {
    BRONE_FULL_PATH = 0x0004, // /lP
    BRONE_SIZE = 0x0100,      // /s*######
    BRONE_TIME = 0x0800,      // /t*HH:MM
};

// The criteria, written by the option scan only.
extern uint16_t attribute_mask; // 0x00FF until /a replaces it
extern char date_operator;
extern uint16_t selected_date; // DOS packed date
extern char time_operator;
extern uint16_t selected_time; // DOS packed time, seconds field 0
extern char size_operator;
extern int32_t selected_size;

// BRONE's name, banner, help screen and option table for start_program
// (frame.h).
extern const program_frame brone_frame;

// Takes one option argument through BRONE's table: returns 0 for a letter
// BRONE does not have; a criterion that is missing or out of range ends the
// program with its message.
int brone_option(const char *argument, char letter);

// 0 when the name alone leaves `entry` out whatever its attribute byte,
// date, time and size (it fails `name_pattern` and /x is not given), so
// that its data need not be read; 1 otherwise. Upper-cases the letters of
// `name_pattern` in place.
int entry_data_wanted(const find_record *entry, char *name_pattern);

// 1 when `entry` passes the name pattern and every criterion in force (the
// result inverted by /x). Upper-cases the letters of `name_pattern` in place.
int entry_selected(const find_record *entry, char *name_pattern);

// The listing state.
extern char search_dir[144];      // the current operand's directory, ending in a separator
extern char name_pattern[144];    // the current operand's name pattern
extern find_record lister_record; // the one search record of the program
extern int64_t total_bytes;
extern int32_t file_count;

// Prints the entry's line in the chosen list mode and adds it to the totals
// when it is selected (returns 1); otherwise prints nothing (returns 0).
int list_entry(const find_record *entry);

// Lists every operand argv[1..operands], the last one first (or the current
// directory when there are none), then the totals line where it is due.
void list_operands(char **argv, int operands);

// Runs BRONE on argv[1..argc) as a user runs it and returns its exit status;
// a fatal error ends the process. Its executable (main.cpp) calls it as main.
int brone_main(int argc, char **argv);

#endif
