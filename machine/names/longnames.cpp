// longnames.cpp - the run's memory of long names, keyed by padded DOS name,
// and of the DOS names given to host entries made under a volume's long name.
//
// The notes go into a ring of LONGNAME_KEPT slots, each with its DOS name
// and the place of its long name in a ring of bytes (a slot whose bytes are
// overwritten since counts as forgotten); a note of "no long name" is a
// slot of length 0, so it hides an older note of the same name. A note is
// two copies and no allocation. A note of no long name for a DOS name of
// which no long name was noted is not kept at all: a bit set of the names
// hashed tells those apart. The first lookup builds an index of the ring (a
// hash table of slot numbers, open addressing); from then on every note
// enters it. Each time the ring has gone round once, the bit set and the
// index are built anew from the live slots, which drops what was forgotten
// and keeps both bounded.
#include "machine/names/longnames.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <unordered_map>

#include "fatcodec/fatcodec.h"

namespace {

const size_t NAME_BYTES = 11;
const size_t BYTES_KEPT = 64 * LONGNAME_KEPT; // the ring of long names
const size_t INDEX_SIZE = 4 * LONGNAME_KEPT;  // a power of two, at most half full
const size_t FILTER_BITS = 1 << 16;

struct note_slot {
    unsigned char name[NAME_BYTES];
    bool from_volume; // a volume's entry carried it
    uint16_t length;  // 0: the entry had no long name
    uint64_t at;      // where its long name begins in the ring of bytes
};

struct memory {
    note_slot slots[LONGNAME_KEPT];
    char bytes[BYTES_KEPT];
    uint64_t filter[FILTER_BITS / 64];
    uint64_t *index = nullptr; // INDEX_SIZE entries: note number + 1, 0 empty
};

memory *kept = nullptr; // made at the first long name noted
uint64_t next_slot = 0; // the number of slots written
uint64_t bytes_end = 0; // where the next long name goes, counted from the start
std::string found;      // what longname_for returns

// The DOS names given to host entries of folder drives, by host path. Only
// files made under a volume's long name are in it: a few per copy.
std::unordered_map<std::string, fcb_name> given;

// A padded name as two numbers: its first eight bytes as the memory holds
// them, and its last three. A note loads the eight bytes as one word, the
// shape in which the name was mostly just written, and the three one by
// one, all into registers: a load of bytes stored a moment ago in other
// pieces than it takes waits for them to land.
struct name_words {
    uint64_t head;
    uint32_t tail;
};

name_words words_at(const unsigned char *name) {
    name_words w;
    memcpy(&w.head, name, 8);
    w.tail = (uint32_t)name[8] | (uint32_t)name[9] << 8 | (uint32_t)name[10] << 16;
    return w;
}

// The padded name's 11 bytes (a shorter text padded with spaces).
void name_bytes(const fcb_name &dos_name, unsigned char *out) {
    memset(out, ' ', NAME_BYTES);
    memcpy(out, dos_name.data(), dos_name.size() < NAME_BYTES ? dos_name.size() : NAME_BYTES);
}

name_words words_of(const fcb_name &dos_name) {
    if (dos_name.size() == NAME_BYTES) return words_at((const unsigned char *)dos_name.data());
    unsigned char name[NAME_BYTES];
    name_bytes(dos_name, name);
    return words_at(name);
}

void put_words(const name_words &w, unsigned char *out) {
    memcpy(out, &w.head, 8);
    out[8] = (unsigned char)w.tail;
    out[9] = (unsigned char)(w.tail >> 8);
    out[10] = (unsigned char)(w.tail >> 16);
}

// The two words mixed: a few multiplies, not one per byte (every entry a
// search returns is hashed).
uint64_t hash_of(const name_words &w) {
    uint64_t h = (w.head ^ (w.tail * 0x9E3779B97F4A7C15ULL)) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 32;
    h *= 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 29);
}

uint64_t hash_of(const unsigned char *name) {
    return hash_of(words_at(name));
}

bool filter_has(uint64_t h) {
    size_t bit = h & (FILTER_BITS - 1);
    return kept->filter[bit / 64] >> (bit % 64) & 1;
}

void filter_set(uint64_t h) {
    size_t bit = h & (FILTER_BITS - 1);
    kept->filter[bit / 64] |= (uint64_t)1 << (bit % 64);
}

note_slot &slot_of(uint64_t number) {
    return kept->slots[number % LONGNAME_KEPT];
}

// The slot of note `number` still holds it, long name and all.
bool live(uint64_t number) {
    if (number >= next_slot || next_slot - number > LONGNAME_KEPT) return false;
    const note_slot &s = slot_of(number);
    return s.length == 0 || bytes_end - s.at <= BYTES_KEPT;
}

// Enters note `number`, whose name hashes to `h`, in the index, in place
// of a live note of the same name.
void index_put(uint64_t number, uint64_t h) {
    const note_slot &s = slot_of(number);
    size_t at = (size_t)(h >> 16);
    for (;; ++at) {
        uint64_t &entry = kept->index[at & (INDEX_SIZE - 1)];
        if (entry == 0 ||
            (live(entry - 1) && memcmp(slot_of(entry - 1).name, s.name, NAME_BYTES) == 0)) {
            entry = number + 1;
            return;
        }
    }
}

// The live slots from the oldest, into a fresh bit set and index.
void rebuild(void) {
    memset(kept->filter, 0, sizeof kept->filter);
    if (kept->index) memset(kept->index, 0, INDEX_SIZE * sizeof *kept->index);
    uint64_t first = next_slot > LONGNAME_KEPT ? next_slot - LONGNAME_KEPT : 0;
    for (uint64_t n = first; n < next_slot; ++n) {
        if (!live(n)) continue;
        uint64_t h = hash_of(slot_of(n).name);
        if (slot_of(n).length) filter_set(h);
        if (kept->index) index_put(n, h);
    }
}

void add_slot(const name_words &name, uint64_t h, const std::string &long_name, bool from_volume) {
    note_slot &s = slot_of(next_slot);
    put_words(name, s.name);
    s.from_volume = from_volume;
    size_t length = long_name.size() < BYTES_KEPT ? long_name.size() : 0;
    s.length = (uint16_t)(length <= UINT16_MAX ? length : 0);
    if (s.length) {
        // A long name never wraps round the ring: it starts at its start.
        uint64_t at = bytes_end;
        if (at % BYTES_KEPT + length > BYTES_KEPT) at += BYTES_KEPT - at % BYTES_KEPT;
        memcpy(kept->bytes + at % BYTES_KEPT, long_name.data(), length);
        s.at = at;
        bytes_end = at + length;
        filter_set(h);
    }
    ++next_slot;
    if (kept->index) index_put(next_slot - 1, h);
    if (next_slot % LONGNAME_KEPT == 0) rebuild();
}

} // namespace

void longname_note(const fcb_name &dos_name, const std::string &long_name_utf8, bool from_volume) {
    name_words name = words_of(dos_name);
    uint64_t h = hash_of(name);
    if (long_name_utf8.empty()) {
        // Only a name that may have a long name kept needs its note.
        if (!kept || !filter_has(h)) return;
    } else if (!kept) {
        kept = static_cast<memory *>(malloc(sizeof(memory)));
        if (!kept) return; // no memory: the entry is made under its DOS name
        kept->index = nullptr;
        memset(kept->filter, 0, sizeof kept->filter);
    }
    add_slot(name, h, long_name_utf8, from_volume);
}

// The live slot of the last note of `dos_name`, or nullptr.
static const note_slot *last_note_of(const fcb_name &dos_name) {
    if (!kept) return nullptr;
    if (!kept->index) {
        kept->index = static_cast<uint64_t *>(calloc(INDEX_SIZE, sizeof *kept->index));
        if (!kept->index) return nullptr;
        rebuild();
    }
    unsigned char name[NAME_BYTES];
    name_bytes(dos_name, name);
    for (size_t at = (size_t)(hash_of(name) >> 16);; ++at) {
        uint64_t entry = kept->index[at & (INDEX_SIZE - 1)];
        if (entry == 0) return nullptr;
        uint64_t number = entry - 1;
        const note_slot &s = slot_of(number);
        if (!live(number) || memcmp(s.name, name, NAME_BYTES) != 0) continue;
        return s.length ? &s : nullptr;
    }
}

const std::string *longname_for(const fcb_name &dos_name) {
    const note_slot *s = last_note_of(dos_name);
    if (!s) return nullptr;
    found.assign(kept->bytes + s->at % BYTES_KEPT, s->length);
    return &found;
}

bool longname_from_volume(const fcb_name &dos_name) {
    const note_slot *s = last_note_of(dos_name);
    return s && s->from_volume;
}

void longname_give(const std::string &host_path, const fcb_name &dos_name) {
    unsigned char name[NAME_BYTES];
    name_bytes(dos_name, name);
    given[host_path] = fcb_name((const char *)name, NAME_BYTES);
}

const fcb_name *longname_given(const std::string &host_path) {
    auto at = given.find(host_path);
    return at == given.end() ? nullptr : &at->second;
}

void longname_ungive(const std::string &host_path) {
    given.erase(host_path);
}

bool longname_none_given(void) {
    return given.empty();
}

void longname_volume_entries(const fcb_name &dos_name, const unsigned char *name11,
                             unsigned char *out, unsigned *count) {
    *count = 0;
    const std::string *long_name = longname_for(dos_name);
    if (long_name && !fat_lfn_build(long_name->data(), long_name->size(), name11, out, count))
        *count = 0;
}

bool longname_none_kept(void) {
    return kept == nullptr;
}

void longname_forget(void) {
    if (kept) free(kept->index);
    free(kept);
    kept = nullptr;
    next_slot = 0;
    bytes_end = 0;
    given.clear();
}
