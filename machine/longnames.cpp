// longnames.cpp - the run's memory of long names, keyed by padded DOS name.
// Two generations bound it: notes go into the young map; when that is full
// the old one is dropped and the young one becomes the old. A lookup asks
// the young map first, so the latest note for a name wins, and a note of
// "no long name" removes the name from both.
#include "machine/longnames.h"

#include <unordered_map>

#include "fatcodec/fatcodec.h"

namespace {

// Names per generation: a walk over a large tree keeps at most twice this.
const size_t GENERATION_MAX = 32768;

std::unordered_map<fcb_name, std::string> young, old;
unsigned long notes = 0;

} // namespace

void longname_note(const fcb_name &dos_name, const std::string &long_name_utf8) {
    ++notes;
    if (long_name_utf8.empty()) {
        young.erase(dos_name);
        old.erase(dos_name);
        return;
    }
    auto at = young.find(dos_name);
    if (at != young.end()) {
        at->second = long_name_utf8;
        return;
    }
    old.erase(dos_name);
    if (young.size() >= GENERATION_MAX) {
        old.clear();
        old.swap(young);
    }
    young.emplace(dos_name, long_name_utf8);
}

const std::string *longname_for(const fcb_name &dos_name) {
    auto at = young.find(dos_name);
    if (at != young.end()) return &at->second;
    at = old.find(dos_name);
    return at == old.end() ? nullptr : &at->second;
}

void longname_volume_entries(const fcb_name &dos_name, const unsigned char *name11,
                             unsigned char *out, unsigned *count) {
    *count = 0;
    const std::string *long_name = longname_for(dos_name);
    if (long_name && !fat_lfn_build(long_name->data(), long_name->size(), name11, out, count))
        *count = 0;
}

unsigned long longname_notes(void) {
    return notes;
}

bool longname_none_kept(void) {
    return young.empty() && old.empty();
}

void longname_forget(void) {
    young.clear();
    old.clear();
}
