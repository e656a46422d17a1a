// search.cpp - find first and find next on volume drives, and the identity
// of an entry. A search reads the engine's kept copy of its directory and
// keeps its state in the search record: the pattern (bytes 1-11), the mask
// (12), the next slot (13-16) and the directory (17-20). Names are the 8.3
// short names; long-name entries are passed over, so an entry made with a
// long name shows its short name.
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <set>
#include <string>

#include "machine/drives/machine.h"
#include "machine/fat/engine.h"
#include "machine/fat/services.h"
#include "machine/sectors/sectors.h"

namespace {

// The directory a search reads: the engine's kept copy, which stays what
// the volume holds (find next reads it again only after a fresh load).
const fat_dir *kept_dir(const fat_volume &vol, uint32_t id) {
    return fat_kept_dir(vol, id);
}

const fat_dir &keep_dir(const fat_volume &vol, fat_dir &&dir) {
    fat_keep_dir(vol, dir);
    return *fat_kept_dir(vol, dir.id);
}

// The search pattern of the name part of a spec: "." and ".." name those
// entries; anything else is parsed as DOS parses a name, with wildcards.
bool pattern_of(const std::string &name, fcb_name *pattern) {
    if (name == "." || name == "..") {
        *pattern = fcb_name(11, ' ');
        pattern->replace(0, name.size(), name);
        return true;
    }
    return parse_component(name, true, pattern);
}

// 1 when the search's mask admits an entry of attribute `attrib`: the
// volume label only to a mask with 08h (and a mask of 08h alone finds only
// labels); hidden, system and directory entries only when asked for.
bool search_admits(unsigned mask, unsigned attrib) {
    bool label = (attrib & ATTR_VOLUME) != 0;
    if (label) return (mask & ATTR_VOLUME) != 0;
    if (mask == ATTR_VOLUME) return false;
    return mask_admits(mask, attrib);
}

// The long name of the short entry at `index`, its chain whole and its
// checksum that of the entry; "" when it has none.
std::string long_name_of(const fat_dir &dir, size_t index) {
    size_t pieces = fat_long_name_slots(dir, index);
    if (pieces == 0) return "";
    char text[LFN_UTF8_MAX];
    size_t length = 0;
    if (!fat_lfn_read(dir.slot(index - pieces), (unsigned)pieces, dir.slot(index), text, &length))
        return "";
    return std::string(text, length);
}

// Byte 12 of a short entry: the case of the name it stands for, as other
// systems set it for a name that differs from its short name in case alone
// ("lower.bin" kept as LOWER.BIN with no long-name entries).
enum : unsigned char { CASE_LOWER_BASE = 0x08, CASE_LOWER_EXT = 0x10 };

// The name the entry at `index` stands for besides its short name: its long
// name, else its short name in the case byte 12 gives it ("lower.bin");
// "" when it has neither.
std::string entry_long_name(const fat_dir &dir, size_t index) {
    std::string long_name = long_name_of(dir, index);
    const unsigned char *slot = dir.slot(index);
    unsigned char flags = slot[DIRENT_NT_RESERVED] & (CASE_LOWER_BASE | CASE_LOWER_EXT);
    if (!long_name.empty() || flags == 0) return long_name;
    std::string text = fcb_to_text(fat_entry_name(slot));
    size_t dot = text.find('.');
    for (size_t i = 0; i < text.size(); ++i) {
        bool in_base = dot == std::string::npos || i < dot;
        if ((flags & (in_base ? CASE_LOWER_BASE : CASE_LOWER_EXT)) && text[i] >= 'A' &&
            text[i] <= 'Z')
            text[i] = (char)(text[i] - 'A' + 'a');
    }
    return text;
}

// The entry each drive's search last returned: where its record stood after
// it (the directory and the next slot) and the entry's long name.
struct search_match {
    uint32_t dir = 0;
    uint32_t next = 0; // 0: none
    std::string long_name;
};
search_match last_matches[DRIVE_COUNT];

// Fills `record` with the first entry at or after the record's position
// that matches; false at the directory's end. The record holds the pattern
// (1-11), the mask (12), the next slot (13-16) and the directory (17-20).
bool advance(const fat_volume &vol, const fat_dir &dir, find_record *record) {
    fcb_name pattern(reinterpret_cast<const char *>(record->reserved + 1), 11);
    unsigned mask = record->reserved[12];
    for (size_t i = le32(record->reserved + 13); i < dir.slots(); ++i) {
        const unsigned char *slot = dir.slot(i);
        if (slot[0] == DIRENT_END) break;
        if (slot[0] == DIRENT_DELETED || slot[DIRENT_ATTRIB] == ATTRIB_LONG_NAME) continue;
        if (!search_admits(mask, slot[DIRENT_ATTRIB])) continue;
        fcb_name name = fat_entry_name(slot);
        if (!fcb_matches(pattern, name) || fat_name_forbidden(slot)) continue;
        fat_dirent entry;
        fat_dirent_get(slot, vol.bpb.fat_bits, &entry);
        put_le32(record->reserved + 13, (uint32_t)(i + 1));
        record->attrib = entry.attrib;
        record->time = entry.time;
        record->date = entry.date;
        record->size = entry.size;
        fcb_put_record_name(name.data(), record->name);
        // Its long name, for the services layer to note (fat_match_long_name).
        search_match &match = last_matches[vol.drive];
        match.dir = le32(record->reserved + 17);
        match.next = (uint32_t)(i + 1);
        match.long_name = entry_long_name(dir, i);
        return true;
    }
    put_le32(record->reserved + 13, (uint32_t)dir.slots());
    return false;
}

// The directories named in a warning of this run, by image and directory:
// each is named once.
std::set<std::string> &warned_dirs() {
    static std::set<std::string> *warned = new std::set<std::string>;
    return *warned;
}

// Names the directory `dos_dir` once per run when a search of `pattern`
// and `mask` in it passes over an entry whose name DOS forbids (see
// fat_name_forbidden), so the user learns that the image holds more than
// the programs show. Find next passes over the same entries without a word:
// find first has named their directory.
void warn_forbidden_names(const fat_volume &vol, const fat_dir &dir, const fcb_name &pattern,
                          unsigned mask, const std::string &dos_dir) {
    // A pattern without wildcards is a name parsed from a path, which no
    // forbidden name equals: nothing to look for.
    if (pattern.find('?') == std::string::npos) return;
    bool found = false;
    for (size_t i = 0; i < dir.slots() && !found; ++i) {
        const unsigned char *slot = dir.slot(i);
        if (slot[0] == DIRENT_END) break;
        if (slot[0] == DIRENT_DELETED || slot[DIRENT_ATTRIB] == ATTRIB_LONG_NAME) continue;
        found = fat_name_forbidden(slot) && search_admits(mask, slot[DIRENT_ATTRIB]) &&
                fcb_matches(pattern, fat_entry_name(slot));
    }
    if (!found) return;
    char letter = (char)('A' + vol.drive);
    std::string key = drive_at(vol.drive).host + "|" + std::to_string(dir.id);
    if (!warned_dirs().insert(key).second) return;
    fflush(stdout); // the warning in its place among what was written
    fprintf(stderr, "orvandel: warning: drive %c: %s: entry with a name DOS forbids passed over\n",
            letter, dos_dir.c_str());
}

} // namespace

int fat_find_first(int drive, const char *spec, unsigned attrib, find_record *record) {
    memset(record->reserved + 1, 0, sizeof record->reserved - 1);
    fat_session s(drive, false);
    if (s.code) return s.code;
    std::string text = spec ? spec : "";
    size_t cut = text.find_last_of("\\/");
    std::string dir_text = cut == std::string::npos ? "" : text.substr(0, cut + 1);
    std::string name_text = cut == std::string::npos ? text : text.substr(cut + 1);
    if (name_text.empty()) return DOS_PATH_NOT_FOUND;

    fat_place place;
    int code = fat_locate(*s.vol, dir_text.c_str(), &place);
    uint32_t id = 0;
    if (code == 0) code = fat_located_dir(*s.vol, place, &id);
    if (code != 0) return code;
    fcb_name pattern;
    if (!pattern_of(name_text, &pattern)) return DOS_FILE_NOT_FOUND;

    const fat_dir *dir = kept_dir(*s.vol, id);
    if (!dir) {
        fat_dir read;
        code = place.root ? (read = std::move(place.dir), 0) : fat_read_dir(*s.vol, id, &read);
        if (code != 0) return code;
        dir = &keep_dir(*s.vol, std::move(read));
    }
    memcpy(record->reserved + 1, pattern.data(), 11);
    record->reserved[12] = (unsigned char)(attrib & 0xFF);
    put_le32(record->reserved + 17, id);
    warn_forbidden_names(*s.vol, *dir, pattern, attrib & 0xFF,
                         dos_normalize(machine_current_dir(drive), dir_text));
    return advance(*s.vol, *dir, record) ? 0 : DOS_NO_MORE_FILES;
}

int fat_find_next(int drive, find_record *record) {
    fat_session s(drive, false);
    if (s.code) return s.code;
    uint32_t id = le32(record->reserved + 17);
    const fat_dir *dir = kept_dir(*s.vol, id);
    if (!dir) {
        fat_dir read;
        if (fat_read_dir(*s.vol, id, &read) != 0) return DOS_NO_MORE_FILES;
        dir = &keep_dir(*s.vol, std::move(read));
    }
    return advance(*s.vol, *dir, record) ? 0 : DOS_NO_MORE_FILES;
}

int fat_entry_key(int drive, const char *path, dos_entry_key *key) {
    fat_session s(drive, false);
    if (s.code) return s.code;
    fat_place place;
    int code = fat_locate_entry(*s.vol, path, &place);
    if (code != 0) return code;
    // The top bit set: a folder drive's key is a device number the host
    // gives, which never has it.
    key->dev = (1ull << 63) | (sectors_identity(drive) >> 1);
    key->ino = place.root ? UINT64_MAX : ((uint64_t)place.dir.id << 32 | (uint32_t)place.index);
    return 0;
}

const std::string *fat_match_long_name(int drive, const find_record *record, bool *from_volume) {
    std::lock_guard<std::recursive_mutex> guard(sectors_state_lock());
    if (drive < 0 || drive >= DRIVE_COUNT) return nullptr;
    const search_match &match = last_matches[drive];
    if (match.next == 0 || match.dir != le32(record->reserved + 17) ||
        match.next != le32(record->reserved + 13) || match.long_name.empty())
        return nullptr;
    *from_volume = true;
    return &match.long_name;
}

void fat_forget_searches(void) {
    std::lock_guard<std::recursive_mutex> guard(sectors_state_lock());
    for (search_match &match : last_matches)
        match = search_match();
}
