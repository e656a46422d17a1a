// dosname.h - the DOS rules every kind of drive shares: the 11-byte padded
// name of a directory entry and the parsing of a path component into it,
// the search pattern match and the attribute-mask rule of find first, the
// name of a search record, and packed dates and times. Pure functions: the
// folder drives and the FAT engine both use them.
#ifndef MACHINE_DOSNAME_H
#define MACHINE_DOSNAME_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <string>

// An 8.3 name in the padded form of a directory entry: base in [0, 8) and
// extension in [8, 11), each filled with spaces. Ordering these 11 bytes is
// the DOS-name order of listings (base first, then extension).
typedef std::string fcb_name;

// The DOS-name order of two padded names (their bytes compared unsigned).
bool fcb_less(const fcb_name &a, const fcb_name &b);

// Up to the first eight bytes of `text` as one big-endian number, padded
// with zeros: ordering these orders texts by those bytes.
inline uint64_t name_prefix_key(const char *text, size_t length) {
    unsigned char bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    memcpy(bytes, text, length < 8 ? length : 8);
    uint64_t key = 0;
    for (unsigned char b : bytes)
        key = key << 8 | b;
    return key;
}

// a-z upper-cased; every other byte (0x80 and above among them) as it is.
constexpr unsigned char dos_upper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? (unsigned char)(c - 'a' + 'A') : c;
}

// 1 when DOS accepts byte `c` in a name: not a control character, not a
// space, none of " * + , . / : ; < = > ? [ \ ] |. Bytes of 0x80 and above
// are valid.
// (A table: names are checked byte by byte for every entry of every
// directory read.)
struct dos_name_char_table {
    bool valid[256];
    unsigned char upper[256]; // dos_upper of a valid byte, 0 for any other
};
extern const dos_name_char_table dos_name_chars;
inline bool dos_name_char(unsigned char c) {
    return dos_name_chars.valid[c];
}
// dos_upper(c) when DOS accepts `c` in a name, else 0 (no valid byte is 0):
// one look-up for both.
inline unsigned char dos_name_upper(unsigned char c) {
    return dos_name_chars.upper[c];
}

// Parses one path component the way DOS does: the base up to the first ".",
// cut to 8 characters, the extension after it cut to 3, a-z upper-cased.
// With `wildcards`, "*" fills the rest of its part with "?" and "?" stays;
// without, both are invalid. Returns false for an invalid component (an
// empty base, a second ".", a character DOS refuses).
bool parse_component(const std::string &component, bool wildcards, fcb_name *out);

// 1 when the path component `component` (NUL-ended) parses, without
// wildcards, to the padded name whose 11 bytes are at `name`: at once
// where it is spelled as that name reads ("NAME.EXT", as a search record
// gives it), otherwise through parse_component.
bool component_names(const char *component, const char *name);

// The padded name of a search record's name field ("NAME.EXT", NUL-ended
// within its 13 bytes), as parse_component gives it without wildcards, in
// one pass and no string: false for "." and ".." and whatever it refuses.
bool parse_record_name(const char (&name)[13], fcb_name *out);

// "NAME.EXT" (no dot without an extension) of a padded name.
std::string fcb_to_text(const fcb_name &name);

// 1 when the padded `name` matches the padded search `pattern` ("?" matches
// any byte, a space included).
bool fcb_matches(const fcb_name &pattern, const fcb_name &name);

// Hidden, system and directory entries are found only when the search mask
// asks for them; read-only and archive never keep an entry out.
bool mask_admits(unsigned mask, unsigned attrib);

// The name field of a search record: "NAME.EXT" (no dot without an
// extension) from the 11 padded bytes at `padded`, NUL-padded to 13 bytes.
void fcb_put_record_name(const char *padded, char (&out)[13]);

// DOS packed date and time of a host time, local time, clamped to
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
void dos_pack_time(time_t when, uint16_t *date, uint16_t *time);

#endif
