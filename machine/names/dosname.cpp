// dosname.cpp - the DOS rules that every kind of drive shares: the padded
// 11-byte name, component parsing, the search pattern and attribute mask,
// the search record's name, and packed dates and times.
#include "machine/names/dosname.h"

#include <string.h>
#include <time.h>

#include "frame/dos.h"

// dos_name_char for every byte, made at compile time.
static constexpr bool name_char_valid(int c) {
    if (c <= 0x20 || c == 0x7F) return false;
    for (const char *bad = "\"*+,./:;<=>?[\\]|"; *bad; ++bad)
        if (*bad == c) return false;
    return true;
}

static constexpr dos_name_char_table name_char_table() {
    dos_name_char_table table = {};
    for (int c = 0; c < 256; ++c) {
        table.valid[c] = name_char_valid(c);
        table.upper[c] = name_char_valid(c) ? dos_upper((unsigned char)c) : 0;
    }
    return table;
}

const dos_name_char_table dos_name_chars = name_char_table();

bool fcb_less(const fcb_name &a, const fcb_name &b) {
    if (a.size() != 11 || b.size() != 11) return a < b;
    // memcmp compares unsigned bytes, first to last: the DOS-name order.
    return memcmp(a.data(), b.data(), 11) < 0;
}

// Fills `width` bytes of out[at..] from `part`; "*" fills the rest with "?".
// Characters past the width are dropped, as DOS drops them.
static bool fill_part(const char *part, size_t length, bool wildcards, fcb_name *out, size_t at,
                      size_t width) {
    size_t put = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)part[i];
        if (wildcards && c == '*') {
            while (put < width)
                (*out)[at + put++] = '?';
            break; // the rest of the part is covered
        }
        if (!(wildcards && c == '?') && !dos_name_char(c)) return false;
        if (put < width) (*out)[at + put++] = (char)dos_upper(c);
    }
    return true;
}

bool parse_component(const std::string &component, bool wildcards, fcb_name *out) {
    out->assign(11, ' ');
    size_t dot = component.find('.');
    size_t base_length = dot == std::string::npos ? component.size() : dot;
    if (base_length == 0) return false;
    const char *ext = component.data() + component.size();
    size_t ext_length = 0;
    if (dot != std::string::npos) {
        if (component.find('.', dot + 1) != std::string::npos) return false;
        ext = component.data() + dot + 1;
        ext_length = component.size() - dot - 1;
    }
    return fill_part(component.data(), base_length, wildcards, out, 0, 8) &&
           fill_part(ext, ext_length, wildcards, out, 8, 3);
}

// 1 when `text` spells the padded part name[at..at+size) exactly: its
// bytes up to the first space, and nothing after them. *used is the
// length of the spelling.
static bool spells_part(const char *text, const char *name, size_t at, size_t size, size_t *used) {
    size_t i = 0;
    while (i < size && name[at + i] != ' ' && text[i] == name[at + i])
        ++i;
    *used = i;
    return i == size || name[at + i] == ' ';
}

bool component_names(const char *component, const char *name) {
    size_t base, ext = 0;
    if (spells_part(component, name, 0, 8, &base) && base > 0) {
        const char *rest = component + base;
        if (*rest == '\0' && name[8] == ' ') return true;
        if (*rest == '.' && spells_part(rest + 1, name, 8, 3, &ext) && rest[1 + ext] == '\0')
            return true;
    }
    fcb_name parsed;
    return parse_component(component, false, &parsed) && memcmp(parsed.data(), name, 11) == 0;
}

// The `count` bytes in `word` (built up from its lowest byte) and spaces
// after them: the first `size` of those eight bytes, stored at `out`.
static void put_spaced(uint64_t word, unsigned count, char *out, size_t size) {
    const uint64_t spaces = 0x2020202020202020ULL;
    if (count < 8) word |= spaces << (8 * count);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    memcpy(out, &word, size);
}

bool parse_record_name(const char (&name)[13], fcb_name *out) {
    // The base and the extension are built up in two words and stored in
    // two pieces (8 bytes and 3), not byte by byte: the note of a search's
    // every match reads them back as such right away.
    uint64_t base = 0, ext = 0;
    unsigned base_length = 0, ext_length = 0;
    bool dot = false;
    for (size_t i = 0; i < sizeof name && name[i] != '\0'; ++i) {
        unsigned char c = (unsigned char)name[i];
        if (c == '.') {
            if (dot || i == 0) return false; // a second dot, an empty base
            dot = true;
            continue;
        }
        unsigned char upper = dos_name_upper(c);
        if (upper == 0) return false;
        // Characters past a part's width are dropped.
        if (!dot && base_length < 8)
            base |= (uint64_t)upper << (8 * base_length++);
        else if (dot && ext_length < 3)
            ext |= (uint64_t)upper << (8 * ext_length++);
    }
    if (!dot && base_length == 0) return false;
    if (out->size() != 11) out->assign(11, ' ');
    char *padded = &(*out)[0];
    put_spaced(base, base_length, padded, 8);
    put_spaced(ext, ext_length, padded + 8, 3);
    return true;
}

std::string fcb_to_text(const fcb_name &name) {
    std::string base = name.substr(0, 8), ext = name.substr(8, 3);
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return ext.empty() ? base : base + "." + ext;
}

bool fcb_matches(const fcb_name &pattern, const fcb_name &name) {
    for (size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

bool mask_admits(unsigned mask, unsigned attrib) {
    return (attrib & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~mask) == 0;
}

void fcb_put_record_name(const char *n, char (&out)[13]) {
    memset(out, 0, sizeof out);
    size_t base = 8, ext = 3, at = 0;
    while (base > 0 && n[base - 1] == ' ')
        --base;
    while (ext > 0 && n[8 + ext - 1] == ' ')
        --ext;
    memcpy(out, n, base);
    at = base;
    if (ext > 0) {
        out[at++] = '.';
        memcpy(out + at, n + 8, ext);
    }
}

// The local time of `when`. A directory's entries mostly share a few
// minutes of last writes, so the broken-down time of the last minute asked
// for is kept: within a minute that begins at second 0 of local time only
// the seconds differ, as every change of a zone's offset since 1980 falls
// on a whole minute. A zone whose minutes begin elsewhere (an offset in
// seconds, or leap seconds counted) takes localtime_r for every time.
static bool local_time(time_t when, struct tm *out) {
    static bool cached = false;
    static time_t cached_minute;
    static struct tm cached_tm;
    time_t second = when % 60;
    if (second < 0) second += 60;
    time_t minute = when - second;
    if (!cached || minute != cached_minute) {
        cached = false;
        if (!localtime_r(&minute, &cached_tm)) return false;
        if (cached_tm.tm_sec != 0) return localtime_r(&when, out) != nullptr;
        cached = true;
        cached_minute = minute;
    }
    *out = cached_tm;
    out->tm_sec += (int)second;
    return true;
}

void dos_pack_time(time_t when, uint16_t *date, uint16_t *time) {
    struct tm t;
    if (!local_time(when, &t)) {
        *date = (1 << 5) | 1;
        *time = 0;
        return;
    }
    int year = t.tm_year + 1900;
    if (year < 1980) {
        *date = (1 << 5) | 1; // 1980-01-01
        *time = 0;
        return;
    }
    if (year > 2107) {
        *date = (uint16_t)((127 << 9) | (12 << 5) | 31); // 2107-12-31
        *time = (uint16_t)((23 << 11) | (59 << 5) | 29);
        return;
    }
    int second = t.tm_sec > 59 ? 59 : t.tm_sec; // a leap second
    *date = (uint16_t)(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    *time = (uint16_t)((t.tm_hour << 11) | (t.tm_min << 5) | (second / 2));
}
