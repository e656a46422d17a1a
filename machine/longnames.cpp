// longnames.cpp - the run's memory of long names, keyed by padded DOS name,
// and of the DOS names given to host entries made under a volume's long name.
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

// A kept long name, and whether a volume's entry carried it.
struct kept_name {
    std::string text;
    bool from_volume;
};

std::unordered_map<fcb_name, kept_name> young, old;
unsigned long notes = 0;

// The DOS names given to host entries of folder drives, by host path. Only
// files made under a volume's long name are in it: a few per copy.
std::unordered_map<std::string, fcb_name> given;

const kept_name *kept_for(const fcb_name &dos_name) {
    auto at = young.find(dos_name);
    if (at != young.end()) return &at->second;
    at = old.find(dos_name);
    return at == old.end() ? nullptr : &at->second;
}

} // namespace

void longname_note(const fcb_name &dos_name, const std::string &long_name_utf8, bool from_volume) {
    ++notes;
    if (long_name_utf8.empty()) {
        young.erase(dos_name);
        old.erase(dos_name);
        return;
    }
    auto at = young.find(dos_name);
    if (at != young.end()) {
        at->second = kept_name{long_name_utf8, from_volume};
        return;
    }
    old.erase(dos_name);
    if (young.size() >= GENERATION_MAX) {
        old.clear();
        old.swap(young);
    }
    young.emplace(dos_name, kept_name{long_name_utf8, from_volume});
}

const std::string *longname_for(const fcb_name &dos_name) {
    const kept_name *kept = kept_for(dos_name);
    return kept ? &kept->text : nullptr;
}

bool longname_from_volume(const fcb_name &dos_name) {
    const kept_name *kept = kept_for(dos_name);
    return kept && kept->from_volume;
}

void longname_give(const std::string &host_path, const fcb_name &dos_name) {
    given[host_path] = dos_name;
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

unsigned long longname_notes(void) {
    return notes;
}

bool longname_none_kept(void) {
    return young.empty() && old.empty();
}

void longname_forget(void) {
    young.clear();
    old.clear();
    given.clear();
}
