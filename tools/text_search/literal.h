// literal.h - what lets QUARL pass over the lines that cannot match: the
// longest run of plain characters that every matching line must hold, a
// search for it over a whole buffer, and the count of the 255-character
// pieces that the lines passed over make.
#ifndef TEXT_SEARCH_LITERAL_H
#define TEXT_SEARCH_LITERAL_H

#include <stddef.h>

// A run of bytes that every selected line holds, and how to find it.
struct literal {
    unsigned char bytes[258];
    size_t length;   // 0: the pattern gives none, every line is matched
    int folded;      // the lines are compared lower-cased (no /c)
    size_t probe[2]; // the two rarest positions, looked at first
};

// Takes from `pattern` (translated and, when `folded`, lower-cased) the
// longest run that a line must hold to match it: the plain characters
// before the first wildcard, between two of them, and everything after a
// "~". Nothing after a "!" counts (it changes case from there on), nor a
// carriage return, line feed or 1Ah (a text-mode stream changes those).
void choose_literal(const char *pattern, int folded, literal *lit);

// The offset of the first place in text[0..length) that holds the run
// (its letters in either case when folded) or a 1Ah, whichever comes
// first, or `length` when there is neither. A 1Ah there is the end of a
// text-mode stream, and the run holds none.
size_t find_literal(const literal &lit, const unsigned char *text, size_t length);

// The number of pieces the text-mode stream cuts text[0..length) into: the
// text is whole lines, each ending with a line feed, and holds no 1Ah; a
// line is one piece for every 255 characters or part of them, a carriage
// return before its line feed not counted.
long count_pieces(const unsigned char *text, size_t length);

#endif
