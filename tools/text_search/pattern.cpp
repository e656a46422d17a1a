// pattern.cpp - QUARL's pattern: the "^##" translation, the folding without
// /c and the required run.
//
// A "^" followed by two hexadecimal digits is one character of that code.
// A "^" that is not (one of the last two characters of the pattern, or
// followed by anything but two hex digits) is an ordinary "^": it is copied
// as it stands and the scan goes on with the character after it, so "^4"
// stays "^4", "^G1" stays "^G1" and "^^41" becomes "^A".
#include "tools/text_search/pattern.h"

#include <string.h>

#include "frame/frame.h"

char pattern[PATTERN_BUFFER];
char lowered_pattern[PATTERN_BUFFER];
size_t pattern_length;
int pattern_has_bang;
literal required;

static char translation[PATTERN_BUFFER];

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Replaces each "^##" of the pattern by the character of that code; ^00
// ends the pattern there.
void translate_pattern(void) {
    size_t out = 0;
    for (const char *p = pattern; *p; ++p) {
        int high = p[0] == '^' ? hex_value(p[1]) : -1;
        int low = high >= 0 ? hex_value(p[2]) : -1;
        if (low >= 0) {
            translation[out++] = (char)(high * 16 + low);
            p += 2;
        } else {
            translation[out++] = *p;
        }
    }
    translation[out] = '\0';
    memcpy(pattern, translation, out + 1); // a translated ^00 ends it there
}

// A counted loop, which the compiler turns into vector code: it runs over
// every block of the file.
void lower_span(char *s, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)s[i];
        s[i] = (char)(c + ((unsigned char)(c - 'A') < 26 ? 'a' - 'A' : 0));
    }
}

int prepare_pattern(const char *text) {
    size_t length = strlen(text);
    if (length >= sizeof pattern) return 0;
    memcpy(pattern, text, length + 1);
    translate_pattern();
    pattern_length = strlen(pattern);
    pattern_has_bang = strchr(pattern, '!') != nullptr;
    if (!(option_flags & OPT_CASE)) {
        lower_span(pattern, pattern_length);
        memcpy(lowered_pattern, pattern, pattern_length + 1);
    }
    required.length = 0;
    if (!(option_flags & OPT_INVERT))
        choose_literal(pattern, !(option_flags & OPT_CASE), &required);
    return 1;
}

// Any "!" the matcher acts on lies at or after the first one, so lower-case
// letters after the first "!" are what could change. Without /c the
// pattern is put back before every line.
int pattern_may_change(uint16_t flags) {
    if (!(flags & OPT_CASE) || !pattern_has_bang) return 0;
    for (const char *p = strchr(pattern, '!'); *p; ++p)
        if (*p >= 'a' && *p <= 'z') return 1;
    return 0;
}
