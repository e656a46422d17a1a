// names.cpp - the DOS name of a host entry on a folder drive: the host name
// upper-cased when it is a valid 8.3 name, else a hashed alias BASE~XYZ.EXT.
#include "machine/folder/names.h"

#include <stdint.h>
#include <string.h>

// A host name that is a valid 8.3 name as it stands (once upper-cased):
// a base of 1 to 8 valid ASCII characters and, after one dot, 1 to 3 more.
// A byte of 80h and above is never taken as it stands: host names are
// UTF-8 or Latin-1 while DOS names are in the code page of the machine that
// reads them, so such a name gets an alias whose characters are ASCII.
// Writes the padded name into the 11 bytes at `padded` as it goes, in one
// pass; what it wrote is to be overwritten when it returns false.
static bool plain_83_into(const char *name, size_t length, char *padded) {
    if (length > 12) return false;
    memset(padded, ' ', 11);
    size_t at = 0, end = 8;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)name[i];
        if (c == '.' && end == 8) {
            if (i == 0) return false; // an empty base
            at = end;
            end = 11;
            continue;
        }
        unsigned char upper = c < 0x80 ? dos_name_upper(c) : 0;
        // A byte DOS refuses (a second dot among them), or a part too long.
        if (upper == 0 || at == end) return false;
        padded[at++] = (char)upper;
    }
    return end == 8 ? at > 0 : at > 8; // a base, and an extension after a dot
}

// 32-bit FNV-1a of the `length` bytes at `name`, the salt mixed in, then a
// final avalanche so that names differing in one byte spread over all three
// characters.
static uint32_t name_hash(const char *name, size_t length, unsigned salt) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        h ^= (unsigned char)name[i];
        h *= 16777619u;
    }
    h ^= salt * 0x9E3779B9u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

static uint32_t name_hash(const std::string &name, unsigned salt) {
    return name_hash(name.data(), name.size(), salt);
}

// The length of the well-formed UTF-8 sequence of two to four bytes at
// text[at] (of `size` bytes), or 0 when none begins there (a stray byte, a
// Latin-1 letter).
static size_t utf8_sequence_length(const char *text, size_t size, size_t at) {
    unsigned char lead = (unsigned char)text[at];
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > size) return 0;
    unsigned char second = (unsigned char)text[at + 1];
    // The second byte's range excludes overlong forms, surrogates and code
    // points past U+10FFFF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (((unsigned char)text[at + i] & 0xC0) != 0x80) return 0;
    return length;
}

// Up to `limit` characters of the `size` bytes at `text` for an alias,
// into `out`: the valid ASCII ones upper-cased, invalid ones left out, and
// each non-ASCII character (a whole UTF-8 sequence, or one byte that begins
// none) one "_", so an alias never holds part of a character and shows the
// same in any code page. Returns how many were written.
static size_t valid_chars(const char *text, size_t size, size_t limit, char *out) {
    size_t written = 0;
    for (size_t at = 0; at < size && written < limit; ++at) {
        unsigned char c = (unsigned char)text[at];
        if (c >= 0x80) {
            size_t length = utf8_sequence_length(text, size, at);
            if (length > 1) at += length - 1;
            out[written++] = '_';
        } else if (dos_name_char(c)) {
            out[written++] = (char)dos_upper(c);
        }
    }
    return written;
}

// The alias of the `length` bytes at `host_name` with `salt`, into the 11
// bytes at `out`.
static void alias_into(const char *host_name, size_t length, unsigned salt, char *out) {
    // Leading dots (".profile") begin no extension: the base comes from
    // what follows them.
    size_t start = 0;
    while (start < length && host_name[start] == '.')
        ++start;
    const char *body = host_name + start;
    size_t body_length = length - start, dot = body_length;
    for (size_t i = body_length; i-- > 0;)
        if (body[i] == '.') {
            dot = i;
            break;
        }
    size_t stem_length = dot;
    const char *ext = dot < body_length ? body + dot + 1 : body + body_length;
    size_t ext_length = dot < body_length ? body_length - dot - 1 : 0;

    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    uint32_t h = name_hash(host_name, length, salt) % (36u * 36u * 36u);
    memset(out, ' ', 11);
    size_t at = valid_chars(body, stem_length, 4, out);
    out[at++] = '~';
    out[at++] = digits[h / (36 * 36)];
    out[at++] = digits[h / 36 % 36];
    out[at] = digits[h % 36];
    valid_chars(ext, ext_length, 3, out + 8);
}

fcb_name alias_dos_name(const std::string &host_name, unsigned salt) {
    char out[11];
    alias_into(host_name.data(), host_name.size(), salt, out);
    return fcb_name(out, sizeof out);
}

fcb_name natural_dos_name(const std::string &host_name, bool *is_alias) {
    fcb_name out;
    natural_dos_name_of(host_name.data(), host_name.size(), &out, is_alias);
    return out;
}

void natural_dos_name_of(const char *host_name, size_t length, fcb_name *out, bool *is_alias) {
    // Built in place in the padded form (11 bytes: no allocation).
    if (out->size() != 11) out->assign(11, ' ');
    char *padded = &(*out)[0];
    *is_alias = !plain_83_into(host_name, length, padded);
    if (*is_alias) alias_into(host_name, length, 0, padded);
}

// ------------------------------------------------------- longer variants

uint64_t alias_level_capacity(int level) {
    uint64_t capacity = 36u * 36u * 36u;
    for (int i = 0; i < level; ++i)
        capacity *= 36u;
    return capacity;
}

fcb_name alias_with_tag(const std::string &host_name, int level, uint64_t value) {
    // The base and extension of the alias at level 0, whatever its rules
    // for the characters of the host name: its base is what comes before
    // the "~XYZ" that ends the first eight bytes.
    fcb_name first = alias_dos_name(host_name, 0);
    size_t length = first.find_last_not_of(' ', 7) + 1;
    std::string base = first.substr(0, length >= 4 ? length - 4 : 0);
    size_t hash_length = 3 + (size_t)level;
    if (base.size() > 7 - hash_length) base.resize(7 - hash_length);

    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    value %= alias_level_capacity(level);
    std::string tag(hash_length, '0');
    for (size_t i = hash_length; i-- > 0; value /= 36)
        tag[i] = digits[value % 36];
    fcb_name out(11, ' ');
    std::string head = base + "~" + tag;
    out.replace(0, head.size(), head);
    out.replace(8, 3, first, 8, 3);
    return out;
}

fcb_name alias_variant(const std::string &host_name, int level, unsigned salt) {
    if (level == 0) return alias_dos_name(host_name, salt);
    // Two hashes of the name for the up to 7 characters (36^7 > 2^32), the
    // level mixed into the salts so that the levels go their own ways.
    uint32_t high = name_hash(host_name, salt * 2 + 1 + ((unsigned)level << 28));
    uint32_t low = name_hash(host_name, salt * 2 + 2 + ((unsigned)level << 28));
    return alias_with_tag(host_name, level, (uint64_t)high << 32 | low);
}

std::string alias_form_key(const fcb_name &name, int *level) {
    if (name.size() != 11) return "";
    size_t length = name.find_last_not_of(' ', 7);
    if (length == std::string::npos) return "";
    ++length;
    size_t tilde = name.rfind('~', length - 1);
    if (tilde == std::string::npos) return "";
    size_t hash_length = length - tilde - 1;
    if (hash_length < 3 || hash_length > 2 + (size_t)ALIAS_LEVELS) return "";
    for (size_t i = tilde + 1; i < length; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return "";
    }
    *level = (int)hash_length - 3;
    return name.substr(0, tilde + 1) + (char)('0' + hash_length) + name.substr(8, 3);
}
