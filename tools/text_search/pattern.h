// pattern.h - QUARL's option bits and its pattern, prepared once: the "^##"
// translation, the lower-cased copy used without /c, and the run of plain
// characters every selected line holds (literal.h).
#ifndef TEXT_SEARCH_PATTERN_H
#define TEXT_SEARCH_PATTERN_H

#include <stddef.h>
#include <stdint.h>

#include "tools/text_search/literal.h"

// The state bit 0x0400 of the option flags, "a line of the current file was
// selected", is kept with each file being read (reader::selected), since
// several files are read at once.
enum : uint16_t {
    OPT_CASE = 0x0010,        // /c: compare case sensitive
    OPT_INVERT = 0x0100,      // /x: select the lines that do not match
    OPT_LIST_SEARCH = 0x2000, // /lS: "searching" before each file
    OPT_LIST_FILES = 0x4000,  // /lM: the path of each file with a selected line
    OPT_LIST_LINES = 0x8000,  // /lL: each selected line with its number
};

enum : size_t { PATTERN_BUFFER = 258 };

// The pattern buffer: translated and, without /c, lower-cased.
extern char pattern[PATTERN_BUFFER];
// Without /c: the pattern as it is before each line, lower-cased once; it is
// copied back before a line only when the pattern holds a "!", since only a
// "!" reached by the matcher changes the pattern buffer.
extern char lowered_pattern[PATTERN_BUFFER];
extern size_t pattern_length;
extern int pattern_has_bang;
// The run every selected line holds; its length is 0 with /x or when the
// pattern has none.
extern literal required;

// Takes `text` as the pattern under the option flags of the run: translates
// it, lower-cases it without /c and chooses its required run. Returns 0 when
// it does not fit the pattern buffer.
int prepare_pattern(const char *text);

// Replaces each "^##" of the pattern buffer by the character of that code,
// in place; ^00 ends the pattern there. prepare_pattern calls it first.
void translate_pattern(void);

// Lower-cases the letters A to Z of s[0..length).
void lower_span(char *s, size_t length);

// 1 when a later line could still change the pattern buffer: with /c, a
// "!" reached by the matcher upper-cases the pattern from there on, and
// that stays for the rest of the run. `flags`: the run's options.
int pattern_may_change(uint16_t flags);

#endif
