// wildcard_fuzz.cpp - wildcard_match against a reference matcher written
// here from the pattern language's rules, on index positions inside
// std::string copies (so it can never read past either terminator).
//
// The input is the text, a NUL, then the pattern (the whole input is the
// pattern against an empty text when it holds no NUL). Both must agree on
// the result and on the buffers that "!" leaves upper-cased. The frame's
// buffers are exactly as long as the strings, so ASan sees any read past a
// terminator.
//
// Where the language leaves a pattern that stops short inside brackets
// open, the reference takes the frame's documented choices: "[" with fewer
// than two characters after it, a list that reaches the end before a "]"
// closes it, and a range without its closing character never match.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "frame/wildcard.h"

namespace {

void upper_from(std::string &s, size_t from) {
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] >= 'a' && s[i] <= 'z') s[i] = (char)(s[i] - 'a' + 'A');
}

// The character at i, or '\0' at and past the end (the terminator).
char at(const std::string &s, size_t i) {
    return i < s.size() ? s[i] : '\0';
}

int reference_match(std::string &text, std::string &pattern) {
    size_t t = 0, p = 0;
    for (;;) {
        if (t >= text.size() || p >= pattern.size()) return t >= text.size() && p >= pattern.size();
        char c = pattern[p];
        if (c == '!') {
            upper_from(text, t);
            upper_from(pattern, p);
            ++p;
        } else if (c == '*') {
            // At least one character: up to and including the next ".", or
            // the rest of the text.
            size_t dot = text.find('.', t);
            t = dot == std::string::npos ? text.size() : dot + 1;
            ++p;
            if (at(pattern, p) == '.') ++p;
        } else if (c == '?') {
            ++t;
            ++p;
        } else if (c == '[') {
            if (p + 2 >= pattern.size()) return 0; // "[" or "[x" at the end
            char kind = pattern[p + 2];
            if (kind == ',') {
                // Elements at odd places after "["; a "]" (or the end) in a
                // separator place ends the list.
                size_t e = p + 1;
                bool found = false;
                while (e < pattern.size()) {
                    if (pattern[e] == text[t]) {
                        found = true;
                        break;
                    }
                    if (e + 1 >= pattern.size() || pattern[e + 1] == ']') break;
                    e += 2;
                }
                if (!found) return 0;
                size_t close = pattern.find(']', e + 1);
                if (close == std::string::npos) return 0; // never closed
                p = close + 1;
                ++t;
            } else if (kind == '-') {
                if (p + 4 >= pattern.size()) return 0; // no closing character
                signed char v = (signed char)text[t];
                if (v < (signed char)pattern[p + 1] || v > (signed char)pattern[p + 3]) return 0;
                p += 5;
                ++t;
            } else {
                return 0; // neither list nor range: never matches
            }
        } else if (c == '~') {
            std::string rest = pattern.substr(p + 1);
            return !rest.empty() && text.find(rest, t) != std::string::npos;
        } else {
            if (c != text[t]) return 0;
            ++p;
            ++t;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t split = input.find('\0');
    std::string text = split == std::string::npos ? "" : input.substr(0, split);
    std::string pattern = split == std::string::npos ? input : input.substr(split + 1);
    pattern = pattern.substr(0, pattern.find('\0'));

    // Exactly sized heap copies, so a read past a terminator is caught.
    char *t = static_cast<char *>(malloc(text.size() + 1));
    char *p = static_cast<char *>(malloc(pattern.size() + 1));
    memcpy(t, text.c_str(), text.size() + 1);
    memcpy(p, pattern.c_str(), pattern.size() + 1);

    std::string ref_text = text, ref_pattern = pattern;
    int expected = reference_match(ref_text, ref_pattern);
    int got = wildcard_match(t, p);
    if (got != expected || ref_text != t || ref_pattern != p) {
        fprintf(stderr, "wildcard_match(\"%s\", \"%s\") = %d, reference %d\n", text.c_str(),
                pattern.c_str(), got, expected);
        fprintf(stderr, "buffers after: \"%s\" \"%s\", reference \"%s\" \"%s\"\n", t, p,
                ref_text.c_str(), ref_pattern.c_str());
        abort();
    }
    free(t);
    free(p);
    return 0;
}
