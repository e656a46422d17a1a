// wildcard.cpp - wildcard_match: one pass over text and pattern, no
// allocation, no recursion, no backtracking.
//
// Patterns that stop short inside brackets never match, and nothing past the
// pattern's terminator is ever read:
//  - "[" as the last character, or "[" and one more character: neither a list
//    nor a range, so it never matches (as any other "[x..." pattern);
//  - a list whose elements run into the terminator before a "]" closes it
//    ("[a,b", "[a,b,"), whether or not an element equals the text character;
//  - a range that ends before its closing character ("[g-", "[g-k").
#include "frame/wildcard.h"

#include <string.h>

static void upper_in_place(char *s) {
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 'a' + 'A');
}

// "[" at pattern[0]: a list "[a,d,f]". On a match returns the pattern
// position after the closing "]"; on no match (or an unclosed list) NULL.
static char *match_list(char c, char *pattern) {
    char *element = pattern + 1;
    for (;;) {
        if (*element == '\0') return nullptr; // ran into the end: unfinished
        if (*element == c) break;
        char *separator = element + 1;
        if (*separator == '\0' || *separator == ']') return nullptr;
        element = separator + 1;
    }
    char *close = strchr(element + 1, ']');
    return close ? close + 1 : nullptr;
}

int wildcard_match(char *text, char *pattern) {
    char *t = text;
    char *p = pattern;
    for (;;) {
        if (*t == '\0' || *p == '\0') return *t == '\0' && *p == '\0';
        switch (*p) {
        case '!':
            upper_in_place(t);
            upper_in_place(p);
            ++p;
            break;
        case '*':
            // *t is not the terminator here, so t[1] may be read.
            while (t[1] != '\0' && *t != '.')
                ++t;
            ++t;
            ++p;
            if (*p == '.') ++p;
            break;
        case '?':
            ++t;
            ++p;
            break;
        case '[': {
            if (p[1] == '\0') return 0;
            if (p[2] == ',') {
                p = match_list(*t, p);
                if (!p) return 0;
                ++t;
            } else if (p[2] == '-') {
                if (p[3] == '\0' || p[4] == '\0') return 0;
                signed char c = (signed char)*t;
                if (c < (signed char)p[1] || c > (signed char)p[3]) return 0;
                p += 5;
                ++t;
            } else {
                // Neither list nor range: the text is stepped while the
                // pattern stays on "[", until the text runs out.
                return 0;
            }
            break;
        }
        case '~':
            ++p;
            return *p != '\0' && strstr(t, p) != nullptr;
        default:
            if (*p != *t) return 0;
            ++p;
            ++t;
            break;
        }
    }
}
