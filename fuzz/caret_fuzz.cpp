// caret_fuzz.cpp - QUARL's translation of "^##" codes in the pattern,
// against a reference written here: "^" and two hexadecimal digits become
// the character of that code (^00 ends the pattern), and any other "^" is
// copied as it stands with the scan going on at the next character.
//
// QUARL's translation is a routine of its pattern part (pattern.h), which
// the target calls on the pattern buffer as the program does. The buffer is
// filled with hexadecimal digits behind the terminator, so a read past it
// changes the translation, and a pattern of the buffer's full length puts
// the terminator at its end, where ASan sees any read beyond.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tools/text_search/pattern.h"

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string reference_translate(const std::string &in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '^' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 &&
            hex_digit(in[i + 2]) >= 0) {
            out += (char)(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out.substr(0, out.find('\0')); // ^00 ends the pattern
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string typed(reinterpret_cast<const char *>(data), size);
    typed = typed.substr(0, typed.find('\0'));
    if (typed.size() >= sizeof pattern) return 0; // QUARL refuses it before translating
    memset(pattern, 'A', sizeof pattern);
    memcpy(pattern, typed.c_str(), typed.size() + 1);
    translate_pattern();
    std::string expected = reference_translate(typed);
    if (expected != pattern) {
        fprintf(stderr, "pattern \"%s\" translated to \"%s\", expected \"%s\"\n", typed.c_str(),
                pattern, expected.c_str());
        abort();
    }
    return 0;
}
