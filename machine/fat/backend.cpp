// backend.cpp - the file services of volume drives: the back end that the
// services layer calls for a drive mapped to a FAT image or device. Each
// service is one session on the volume (engine.h): the image locked (in a
// program, from its first service until it could wait on another one), what
// was kept of it checked against the image when the lock was taken, the
// table read once and kept. Names are the 8.3 short names; long-name entries are
// passed over, so an entry made with a long name shows its short name.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <set>

#include "machine/backend.h"
#include "machine/fat/engine.h"
#include "machine/sectors/sectors.h"
#include "machine/longnames.h"
#include "machine/machine.h"

namespace {

const int ACCESS_DENIED = 0x05;

// ---------------------------------------------------------------- searches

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

bool slot_free(const unsigned char *slot) {
    return slot[0] == DIRENT_END || slot[0] == DIRENT_DELETED;
}

// The long-name pieces that belong to the short entry at `index`: the
// slots just before it, as many as run back with its checksum.
size_t long_name_slots(const fat_dir &dir, size_t index) {
    const unsigned char *entry = dir.slot(index);
    uint8_t sum = fat_lfn_checksum(entry);
    size_t count = 0;
    while (count < index && count < 20) {
        const unsigned char *piece = dir.slot(index - count - 1);
        if (piece[DIRENT_ATTRIB] != ATTRIB_LONG_NAME || slot_free(piece) || piece[13] != sum) break;
        ++count;
        if (piece[0] & LFN_LAST_FLAG) break;
    }
    return count;
}

// The long name of the short entry at `index`, its chain whole and its
// checksum that of the entry; "" when it has none.
std::string long_name_of(const fat_dir &dir, size_t index) {
    size_t pieces = long_name_slots(dir, index);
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
        // What the run returned, with its long name, for the entries it may
        // create under that name (a copy keeps the long name).
        longname_note(name, entry_long_name(dir, i), true);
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

// The directory id of a located directory; 03h when the place is none.
int dir_of(const fat_volume &vol, const fat_place &place, uint32_t *id) {
    if (place.root) {
        *id = fat_root_id(vol);
        return 0;
    }
    if (!place.valid_name || !place.exists || !(place.entry.attrib & ATTR_DIRECTORY)) return 0x03;
    if (place.entry.first_cluster == 0) return BAD_DATA;
    *id = place.entry.first_cluster;
    return 0;
}

int volume_find_first(int drive, const char *spec, unsigned attrib, find_record *record) {
    memset(record->reserved + 1, 0, sizeof record->reserved - 1);
    fat_session s(drive, false);
    if (s.code) return s.code;
    std::string text = spec ? spec : "";
    size_t cut = text.find_last_of("\\/");
    std::string dir_text = cut == std::string::npos ? "" : text.substr(0, cut + 1);
    std::string name_text = cut == std::string::npos ? text : text.substr(cut + 1);
    if (name_text.empty()) return 0x03;

    fat_place place;
    int code = fat_locate(*s.vol, dir_text.c_str(), &place);
    uint32_t id = 0;
    if (code == 0) code = dir_of(*s.vol, place, &id);
    if (code != 0) return code;
    fcb_name pattern;
    if (!pattern_of(name_text, &pattern)) return 0x02;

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
    return advance(*s.vol, *dir, record) ? 0 : 0x12;
}

int volume_find_next(int drive, find_record *record) {
    fat_session s(drive, false);
    if (s.code) return s.code;
    uint32_t id = le32(record->reserved + 17);
    const fat_dir *dir = kept_dir(*s.vol, id);
    if (!dir) {
        fat_dir read;
        if (fat_read_dir(*s.vol, id, &read) != 0) return 0x12;
        dir = &keep_dir(*s.vol, std::move(read));
    }
    return advance(*s.vol, *dir, record) ? 0 : 0x12;
}

// ---------------------------------------------------------------- entries

int volume_get_attr(int drive, const char *path, unsigned *attrib) {
    fat_session s(drive, false);
    if (s.code) return s.code;
    fat_place place;
    int code = fat_locate(*s.vol, path, &place);
    if (code != 0) return code;
    if (!place.exists) return 0x02;
    *attrib = place.entry.attrib;
    return 0;
}

int volume_entry_key(int drive, const char *path, dos_entry_key *key) {
    fat_session s(drive, false);
    if (s.code) return s.code;
    fat_place place;
    int code = fat_locate(*s.vol, path, &place);
    if (code != 0) return code;
    if (!place.exists) return 0x02;
    // The top bit set: a folder drive's key is a device number the host
    // gives, which never has it.
    key->dev = (1ull << 63) | (sectors_identity(drive) >> 1);
    key->ino = place.root ? UINT64_MAX : ((uint64_t)place.dir.id << 32 | (uint32_t)place.index);
    return 0;
}

int volume_directory_exists(int drive, const char *dos_dir) {
    fat_session s(drive, false);
    if (s.code) return s.code;
    fat_place place;
    int code = fat_locate(*s.vol, dos_dir, &place);
    uint32_t id;
    if (code == 0) code = dir_of(*s.vol, place, &id);
    return code;
}

// ---------------------------------------------------------------- writing

// The DOS rules are checked in the order the folder back end checks them,
// so both kinds of drive refuse the same request with the same code; a
// protected drive (or an image the host lets us open only for reading)
// refuses every change with 05h once the request itself was found valid.
const unsigned CHANGEABLE = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;

void stamp_now(fat_dirent *entry) {
    dos_pack_time(time(nullptr), &entry->date, &entry->time);
}

// The 11 bytes a name is stored as: a first byte E5h as 05h.
void store_name(unsigned char *slot, const fcb_name &name) {
    memcpy(slot, name.data(), 11);
    if (slot[0] == DIRENT_DELETED) slot[0] = DIRENT_E5_STANDIN;
}

// Grows a chained directory by one zeroed cluster: the cluster is written
// and marked as the end of a chain before the directory's last cluster
// links it, so a cut leaves at worst a lost cluster. 05h when the
// directory cannot grow (the FAT12/16 root region, or no free cluster).
int grow_dir(fat_session &s, fat_dir *dir) {
    fat_volume &vol = *s.vol;
    if (dir->clusters.empty()) return ACCESS_DENIED;
    if (dir->bytes.size() + vol.bpb.cluster_bytes > (size_t)FAT_DIR_SLOTS_MAX * DIRENT_BYTES)
        return ACCESS_DENIED;
    uint32_t c = fat_take_cluster(vol);
    if (c == 0) return ACCESS_DENIED;
    s.written();
    std::vector<unsigned char> zeros(vol.bpb.cluster_bytes, 0);
    int code = sectors_write(vol.drive, fat_cluster_offset(vol, c), zeros.data(), zeros.size());
    if (code == 0) code = fat_flush(vol);
    if (code != 0) {
        fat_set(vol, c, FAT_FREE);
        return code;
    }
    fat_set(vol, dir->clusters.back(), c);
    code = fat_flush(vol);
    if (code != 0) return code;
    dir->clusters.push_back(c);
    dir->bytes.insert(dir->bytes.end(), zeros.begin(), zeros.end());
    fat_forget_dir(vol, dir->id); // read again with its new cluster
    return 0;
}

// 1 when slots [first, first + count) of `dir` lie in consecutive bytes of
// the volume, so that one host write puts them all: anywhere in the
// FAT12/16 root region, inside one cluster, or across clusters that follow
// each other on disk.
bool slots_adjacent(const fat_volume &vol, const fat_dir &dir, size_t first, size_t count) {
    if (dir.clusters.empty()) return true;
    size_t per_cluster = vol.bpb.cluster_bytes / DIRENT_BYTES;
    for (size_t k = first / per_cluster; k < (first + count - 1) / per_cluster; ++k)
        if (dir.clusters[k + 1] != dir.clusters[k] + 1) return false;
    return true;
}

// The first run of `count` free slots of `dir` (a free slot is unused or
// deleted) that lies in consecutive bytes of the volume: false when there
// is none.
bool find_run(const fat_volume &vol, const fat_dir &dir, size_t count, size_t *index) {
    size_t run = 0;
    for (size_t i = 0; i < dir.slots(); ++i) {
        if (!slot_free(dir.slot(i))) {
            run = 0;
            continue;
        }
        // A run does not go on into a cluster that does not follow on disk.
        if (run > 0 && !slots_adjacent(vol, dir, i - 1, 2)) run = 0;
        if (++run == count) {
            *index = i + 1 - count;
            return true;
        }
    }
    return false;
}

// Finds the slots of an entry and of its `*pieces` long-name slots before
// it: one run of free slots that goes out in one host write, so a cut never
// leaves part of a long name. A chained directory with no such run grows
// by one cluster first. When still no run holds them (the FAT12/16 root,
// which cannot grow, a disk without a free cluster, or a long name wider
// than a cluster whose clusters do not follow on disk) the entry goes
// alone, under its short name (*pieces becomes 0), as DOS makes it.
// Returns 0 with *first, or 05h when not even one slot is free and the
// directory cannot grow.
int place_run(fat_session &s, fat_dir *dir, unsigned *pieces, size_t *first) {
    if (find_run(*s.vol, *dir, *pieces + 1, first)) return 0;
    int code = grow_dir(s, dir);
    if (code != 0 && code != ACCESS_DENIED) return code; // a fault, not a full directory
    if (code == 0 && find_run(*s.vol, *dir, *pieces + 1, first)) return 0;
    *pieces = 0;
    if (find_run(*s.vol, *dir, 1, first)) return 0;
    return code != 0 ? code : ACCESS_DENIED;
}

// Finds the slots of a new entry named `name` in `dir`: the long-name
// entries that the run last returned under that name (see longnames.h),
// filled in directly before the entry, and the entry's own slot, zeroed.
// *index is the entry's slot and *first the first slot to write.
int place_new_entry(fat_session &s, fat_dir *dir, const fcb_name &name, size_t *first,
                    size_t *index) {
    unsigned char name11[11];
    store_name(name11, name);
    unsigned char pieces[LFN_ENTRIES_MAX * DIRENT_BYTES];
    unsigned count = 0;
    longname_volume_entries(name, name11, pieces, &count);
    int code = place_run(s, dir, &count, first);
    if (code != 0) return code;
    memcpy(dir->slot(*first), pieces, (size_t)count * DIRENT_BYTES);
    *index = *first + count;
    memset(dir->slot(*index), 0, DIRENT_BYTES);
    return 0;
}

// Marks the entry at `index` deleted (E5h), its long-name pieces first: a
// cut in between leaves the file with its short name only.
int delete_entry(const fat_volume &vol, fat_dir *dir, size_t index) {
    const fat_dir &read = *dir;
    size_t pieces = long_name_slots(read, index);
    std::vector<unsigned char> slots(read.slot(index - pieces), read.slot(index) + DIRENT_BYTES);
    for (size_t k = 0; k <= pieces; ++k)
        slots[k * DIRENT_BYTES] = DIRENT_DELETED;
    int code = pieces ? fat_put_slots(vol, read, index - pieces, slots.data(), pieces) : 0;
    if (code != 0) return code;
    return fat_put_slots(vol, read, index, slots.data() + pieces * DIRENT_BYTES, 1);
}

int put_entry(const fat_volume &vol, fat_dir *dir, size_t index, const fat_dirent &entry) {
    unsigned char *slot = dir->slot(index);
    fat_dirent_put(slot, vol.bpb.fat_bits, entry);
    return fat_write_slots(vol, *dir, index, 1);
}

// Locates an existing entry that is not the root: 0, or the DOS code
// (`missing` when it does not exist, 05h for the root).
int existing(fat_volume &vol, const char *path, fat_place *place, int missing) {
    int code = fat_locate(vol, path, place);
    if (code != 0) return code;
    if (place->root) return ACCESS_DENIED;
    if (!place->exists) return missing;
    return 0;
}

// Locates the place of a new entry: its directory exists, its name is a
// valid DOS name and no entry has it yet.
int new_entry(fat_volume &vol, const char *path, fat_place *place) {
    int code = fat_locate(vol, path, place);
    if (code != 0) return code;
    if (place->root) return ACCESS_DENIED;
    if (!place->valid_name) return 0x03;
    if (place->exists) return ACCESS_DENIED;
    return 0;
}

int volume_set_attr(int drive, const char *path, unsigned attrib) {
    fat_session s(drive, true);
    if (s.code) return s.code;
    fat_place place;
    int code = existing(*s.vol, path, &place, 0x02);
    if (code != 0) return code;
    unsigned old = place.entry.attrib;
    // Read-only, hidden, system and archive can change; the directory bit
    // may only be given as it is.
    if ((attrib & ~(CHANGEABLE | ATTR_DIRECTORY)) ||
        (attrib & ATTR_DIRECTORY) != (old & ATTR_DIRECTORY))
        return ACCESS_DENIED;
    if (!sectors_writable(drive)) return ACCESS_DENIED;
    if (attrib == old) return 0;
    code = fat_dir_writable(*s.vol, place.dir);
    if (code != 0) return code;
    s.written();
    unsigned char slot[DIRENT_BYTES];
    memcpy(slot, static_cast<const fat_dir &>(place.dir).slot((size_t)place.index), DIRENT_BYTES);
    slot[DIRENT_ATTRIB] = (unsigned char)attrib;
    return fat_put_slots(*s.vol, place.dir, (size_t)place.index, slot, 1);
}

int volume_remove(int drive, const char *path) {
    fat_session s(drive, true);
    if (s.code) return s.code;
    fat_place place;
    int code = existing(*s.vol, path, &place, 0x02);
    if (code != 0) return code;
    if (place.entry.attrib & (ATTR_DIRECTORY | ATTR_READONLY)) return ACCESS_DENIED;
    if (!sectors_writable(drive)) return ACCESS_DENIED;
    // A damaged chain is left alone: freeing it could free another file's
    // clusters.
    std::vector<uint32_t> chain;
    code = fat_chain(*s.vol, place.entry.first_cluster, &chain);
    if (code == 0) code = fat_dir_writable(*s.vol, place.dir);
    if (code == 0) code = fat_chain_alone(*s.vol, chain);
    if (code != 0) return code;
    s.written();
    // The entry first, its clusters after: a cut leaves lost clusters. The
    // first cluster and the size stay in the entry for the recovery tool.
    code = delete_entry(*s.vol, &place.dir, (size_t)place.index);
    if (code != 0) return code;
    fat_free_chain(*s.vol, chain);
    return fat_flush(*s.vol);
}

int volume_make_dir(int drive, const char *path) {
    fat_session s(drive, true);
    if (s.code) return s.code;
    fat_volume &vol = *s.vol;
    fat_place place;
    int code = new_entry(vol, path, &place);
    if (code != 0) return code;
    if (!sectors_writable(drive)) return ACCESS_DENIED;
    code = fat_dir_writable(vol, place.dir);
    if (code != 0) return code;
    size_t first, index;
    code = place_new_entry(s, &place.dir, place.name, &first, &index);
    if (code != 0) return code;
    uint32_t c = fat_take_cluster(vol);
    if (c == 0) return ACCESS_DENIED;
    s.written();
    // The new directory's cluster: "." and "..", the rest zero; ".." of a
    // directory in the root is cluster 0.
    fat_dirent entry;
    memset(&entry, 0, sizeof entry);
    entry.attrib = ATTR_DIRECTORY;
    stamp_now(&entry);
    std::vector<unsigned char> cluster(vol.bpb.cluster_bytes, 0);
    memcpy(entry.name, ".          ", 11);
    entry.first_cluster = c;
    fat_dirent_put(&cluster[0], vol.bpb.fat_bits, entry);
    memcpy(entry.name, "..         ", 11);
    entry.first_cluster = place.dir.id == fat_root_id(vol) ? 0 : place.dir.id;
    fat_dirent_put(&cluster[DIRENT_BYTES], vol.bpb.fat_bits, entry);
    code = sectors_write(vol.drive, fat_cluster_offset(vol, c), cluster.data(), cluster.size());
    if (code == 0) code = fat_flush(vol);
    if (code != 0) {
        fat_set(vol, c, FAT_FREE);
        return code;
    }
    store_name(entry.name, place.name);
    entry.first_cluster = c;
    fat_dirent_put(place.dir.slot(index), vol.bpb.fat_bits, entry);
    return fat_write_slots(vol, place.dir, first, index - first + 1);
}

// 1 when the directory `id` is the current directory of a drive that maps
// this drive's image.
bool is_current_directory(fat_volume &vol, uint32_t id) {
    const drive_entry &self = drive_at(vol.drive);
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        const drive_entry &other = drive_at(d);
        if (other.kind != DRIVE_VOLUME || other.host != self.host) continue;
        fat_place place;
        if (fat_locate(vol, machine_current_dir(d).c_str(), &place) != 0) continue;
        uint32_t current;
        if (dir_of(vol, place, &current) == 0 && current == id) return true;
    }
    return false;
}

int volume_remove_dir(int drive, const char *path) {
    fat_session s(drive, true);
    if (s.code) return s.code;
    fat_volume &vol = *s.vol;
    fat_place place;
    int code = existing(vol, path, &place, 0x03);
    if (code != 0) return code;
    uint32_t id;
    code = dir_of(vol, place, &id);
    if (code != 0) return code;
    if (is_current_directory(vol, id)) return 0x10;
    fat_dir inside;
    code = fat_read_dir(vol, id, &inside);
    if (code != 0) return code;
    inside.parent = place.dir.id;
    for (size_t i = 0; i < inside.slots(); ++i) {
        const unsigned char *slot = static_cast<const fat_dir &>(inside).slot(i);
        if (slot[0] == DIRENT_END) break;
        if (slot_free(slot) || slot[DIRENT_ATTRIB] == ATTRIB_LONG_NAME) continue;
        if (memcmp(slot, ".          ", 11) == 0 || memcmp(slot, "..         ", 11) == 0) continue;
        return ACCESS_DENIED; // not empty
    }
    if (!sectors_writable(drive)) return ACCESS_DENIED;
    // What is freed must be a directory of its own: not a file's data that
    // an entry names as a directory.
    code = fat_dir_is_real(vol, inside);
    if (code == 0) code = fat_dir_writable(vol, place.dir);
    if (code == 0) code = fat_chain_alone(vol, inside.clusters);
    if (code != 0) return code;
    s.written();
    code = delete_entry(vol, &place.dir, (size_t)place.index);
    if (code != 0) return code;
    fat_free_chain(vol, inside.clusters);
    return fat_flush(vol);
}

int volume_rename(int drive, const char *from, const char *to) {
    fat_session s(drive, true);
    if (s.code) return s.code;
    fat_volume &vol = *s.vol;
    fat_place source, target;
    int code = existing(vol, from, &source, 0x02);
    if (code == 0) code = new_entry(vol, to, &target);
    if (code != 0) return code;
    if (!sectors_writable(drive)) return ACCESS_DENIED;
    bool directory = (source.entry.attrib & ATTR_DIRECTORY) != 0;
    bool same_dir = source.dir.id == target.dir.id;
    // A directory takes a new name in its own directory; it is not moved,
    // as on folder drives.
    if (directory && !same_dir) return ACCESS_DENIED;
    code = fat_dir_writable(vol, source.dir);
    if (code == 0 && !same_dir) code = fat_dir_writable(vol, target.dir);
    if (code != 0) return code;
    size_t index = (size_t)source.index;
    s.written();
    // A new short name takes the long name the run last returned under it,
    // when there is one: the entry then moves to a run of slots that holds
    // both, as a move does.
    unsigned char name11[11], pieces[LFN_ENTRIES_MAX * DIRENT_BYTES];
    unsigned remembered = 0;
    store_name(name11, target.name);
    if (source.name != target.name)
        longname_volume_entries(target.name, name11, pieces, &remembered);
    if (same_dir && remembered == 0) {
        // The entry keeps its slot; its long name goes, since it names the
        // old short name.
        size_t pieces = long_name_slots(source.dir, index);
        for (size_t k = 1; k <= pieces; ++k)
            source.dir.slot(index - k)[0] = DIRENT_DELETED;
        if (pieces) code = fat_write_slots(vol, source.dir, index - pieces, pieces);
        if (code != 0) return code;
        store_name(source.dir.slot(index), target.name);
        return fat_write_slots(vol, source.dir, index, 1);
    }
    // A move: the long name goes with the entry when the short name stays.
    bool keep_long = source.name == target.name;
    size_t kept = keep_long ? long_name_slots(source.dir, index) : 0;
    std::vector<unsigned char> moved(source.dir.slot(index - kept),
                                     source.dir.slot(index) + DIRENT_BYTES);
    if (!keep_long) {
        moved.insert(moved.begin(), pieces, pieces + (size_t)remembered * DIRENT_BYTES);
        kept = remembered;
    }
    size_t at;
    unsigned placed = (unsigned)kept;
    code = place_run(s, &target.dir, &placed, &at);
    if (code != 0) return code;
    if (placed < kept) {
        // No run holds the long name in one write: the entry moves alone.
        moved.erase(moved.begin(), moved.end() - DIRENT_BYTES);
        kept = 0;
    }
    // The old entry goes first: a cut between leaves a lost chain, never
    // two entries that own it.
    code = delete_entry(vol, &source.dir, index);
    if (code != 0) return code;
    memcpy(target.dir.slot(at), moved.data(), moved.size());
    store_name(target.dir.slot(at + kept), target.name);
    return fat_write_slots(vol, target.dir, at, kept + 1);
}

// ---------------------------------------------------------------- files

struct volume_file : backend_file {
    int drive = -1;
    bool writing = false;
    uint64_t slot_offset = 0; // where its entry lies
    uint32_t dir_id = 0;      // the directory that holds it, and its slot there
    size_t slot_index = 0;
    fat_dirent entry;
    std::vector<uint32_t> chain;
    uint64_t generation = 0; // the volume's, when entry and chain were taken
    uint64_t position = 0;
};

// The chain of a file's entry, covering its size.
int file_chain(const fat_volume &vol, const fat_dirent &entry, std::vector<uint32_t> *chain) {
    int code = fat_chain(vol, entry.first_cluster, chain);
    if (code != 0) return code;
    uint64_t needed = ((uint64_t)entry.size + vol.bpb.cluster_bytes - 1) / vol.bpb.cluster_bytes;
    return chain->size() < needed ? BAD_DATA : 0;
}

// Takes the file's entry and chain afresh when the volume changed since
// they were taken (another program, or another service of this one).
int refresh(const fat_volume &vol, volume_file *file) {
    if (file->generation == vol.generation) return 0;
    unsigned char slot[DIRENT_BYTES];
    int code = sectors_read_kept(vol.drive, file->slot_offset, slot, sizeof slot);
    if (code != 0) return code;
    if (memcmp(slot, file->entry.name, 11) != 0 || (slot[DIRENT_ATTRIB] & ATTR_DIRECTORY))
        return 0x06; // the entry went: the handle names nothing any more
    fat_dirent_get(slot, vol.bpb.fat_bits, &file->entry);
    code = file_chain(vol, file->entry, &file->chain);
    if (code != 0) return code;
    file->generation = vol.generation;
    return 0;
}

int volume_open(int drive, const char *path, int access, backend_file **file) {
    if (access != DOS_READ && access != DOS_WRITE) return 0x0C;
    fat_session s(drive, access == DOS_WRITE);
    if (s.code) return s.code;
    fat_place place;
    int code = fat_locate(*s.vol, path, &place);
    if (code != 0) return code;
    if (place.root) return ACCESS_DENIED;
    if (!place.exists) return 0x02;
    if (place.entry.attrib & ATTR_DIRECTORY) return ACCESS_DENIED;
    if (access == DOS_WRITE) {
        if (place.entry.attrib & ATTR_READONLY) return ACCESS_DENIED;
        if (!sectors_writable(drive)) return ACCESS_DENIED;
    }
    std::vector<uint32_t> chain;
    code = file_chain(*s.vol, place.entry, &chain);
    if (code != 0) return code;
    if (access == DOS_WRITE) {
        // Written over: its clusters must be its own, and its entry in a
        // real directory.
        code = fat_dir_writable(*s.vol, place.dir);
        if (code == 0) code = fat_chain_alone(*s.vol, chain);
        if (code != 0) return code;
    }
    if (access == DOS_WRITE && !(place.entry.attrib & ATTR_ARCHIVE)) {
        // Opened for writing: marked for backup, as DOS marks it.
        s.written();
        place.entry.attrib |= ATTR_ARCHIVE;
        code = put_entry(*s.vol, &place.dir, (size_t)place.index, place.entry);
        if (code != 0) return code;
    }
    volume_file *f = new volume_file;
    f->drive = drive;
    f->writing = access == DOS_WRITE;
    f->entry = place.entry;
    f->slot_offset = fat_slot_offset(*s.vol, place.dir, (size_t)place.index);
    f->dir_id = place.dir.id;
    f->slot_index = (size_t)place.index;
    f->chain = std::move(chain);
    f->generation = s.vol->generation;
    *file = f;
    return 0;
}

// Create: a new entry in the first free or deleted slot (archive, the
// date and time of now, size 0, no cluster), or an existing file cut to 0
// in place, keeping its entry and attributes (archive added). The entry is
// cut before its clusters are freed, so a cut leaves lost clusters.
int volume_create(int drive, const char *path, backend_file **file) {
    fat_session s(drive, true);
    if (s.code) return s.code;
    fat_volume &vol = *s.vol;
    fat_place place;
    int code = fat_locate(vol, path, &place);
    if (code != 0) return code;
    if (place.root) return ACCESS_DENIED;
    if (!place.valid_name) return 0x03;
    size_t index, first;
    std::vector<uint32_t> old_chain;
    fat_dirent entry;
    if (place.exists) {
        if (place.entry.attrib & (ATTR_DIRECTORY | ATTR_READONLY)) return ACCESS_DENIED;
        if (!sectors_writable(drive)) return ACCESS_DENIED;
        code = fat_chain(vol, place.entry.first_cluster, &old_chain);
        if (code == 0) code = fat_dir_writable(vol, place.dir);
        if (code == 0) code = fat_chain_alone(vol, old_chain);
        if (code != 0) return code;
        index = first = (size_t)place.index;
        entry = place.entry;
        entry.attrib |= ATTR_ARCHIVE;
    } else {
        if (!sectors_writable(drive)) return ACCESS_DENIED;
        code = fat_dir_writable(vol, place.dir);
        if (code != 0) return code;
        code = place_new_entry(s, &place.dir, place.name, &first, &index);
        if (code != 0) return code;
        memset(&entry, 0, sizeof entry);
        store_name(entry.name, place.name);
        entry.attrib = ATTR_ARCHIVE;
    }
    s.written();
    entry.first_cluster = 0;
    entry.size = 0;
    stamp_now(&entry);
    fat_dirent_put(place.dir.slot(index), vol.bpb.fat_bits, entry);
    code = fat_write_slots(vol, place.dir, first, index - first + 1);
    if (code != 0) return code;
    if (!old_chain.empty()) {
        fat_free_chain(vol, old_chain);
        code = fat_flush(vol);
        if (code != 0) return code;
    }
    volume_file *f = new volume_file;
    f->drive = drive;
    f->writing = true;
    f->entry = entry;
    f->slot_offset = fat_slot_offset(vol, place.dir, index);
    f->dir_id = place.dir.id;
    f->slot_index = index;
    f->generation = vol.generation;
    *file = f;
    return 0;
}

int volume_close(backend_file *file) {
    delete static_cast<volume_file *>(file);
    return 0;
}

int volume_read_file(backend_file *handle, void *buffer, size_t count, size_t *done) {
    volume_file *file = static_cast<volume_file *>(handle);
    *done = 0;
    if (file->writing) return 0x06; // opened for writing only, as a host descriptor is
    fat_session s(file->drive, false);
    if (s.code) return s.code;
    int code = refresh(*s.vol, file);
    if (code != 0) return code;
    if (file->position >= file->entry.size) return 0;
    uint64_t left = file->entry.size - file->position;
    size_t length = left < count ? (size_t)left : count;
    code = fat_chain_read(*s.vol, file->chain, file->position, buffer, length);
    if (code != 0) return code;
    file->position += length;
    *done = length;
    return 0;
}

// Writes the handle's entry (size, first cluster, date and time of now).
int update_entry(const fat_volume &vol, volume_file *file) {
    stamp_now(&file->entry);
    unsigned char slot[DIRENT_BYTES];
    int code = sectors_read_kept(vol.drive, file->slot_offset, slot, sizeof slot);
    if (code != 0) return code;
    fat_dirent_put(slot, vol.bpb.fat_bits, file->entry);
    code = sectors_write_kept(vol.drive, file->slot_offset, slot, sizeof slot);
    if (code == 0) fat_kept_slot_changed(vol, file->dir_id, file->slot_index, slot);
    return code;
}

// 1 when every cluster that holds bytes [from, from + count) of `chain`
// followed by `fresh` lies wholly inside the volume.
bool chain_inside(const fat_volume &vol, const std::vector<uint32_t> &chain,
                  const std::vector<uint32_t> &fresh, uint64_t from, size_t count) {
    uint64_t cluster_bytes = vol.bpb.cluster_bytes, length = sectors_length(vol.drive);
    for (uint64_t k = from / cluster_bytes; k * cluster_bytes < from + count; ++k) {
        uint32_t c = k < chain.size() ? chain[k] : fresh[k - chain.size()];
        if (fat_cluster_offset(vol, c) + cluster_bytes > length) return false;
    }
    return true;
}

// Write: the clusters it needs past the chain taken lowest-free-first; the
// data written first, then the new clusters chained in every FAT copy, then
// linked to the file, then the entry's size and time. A full disk writes
// what fits and falls short (error number 28); nothing is left linked that
// holds no data of the file.
int volume_write_file(backend_file *handle, const void *buffer, size_t count, size_t *done) {
    volume_file *file = static_cast<volume_file *>(handle);
    *done = 0;
    if (!file->writing) return 0x06; // opened for reading only, as a host descriptor is
    fat_session s(file->drive, true);
    if (s.code) return s.code;
    fat_volume &vol = *s.vol;
    if (!sectors_writable(file->drive)) return ACCESS_DENIED;
    // A chain taken afresh (the volume changed since) is checked again:
    // its clusters must still be the file's own. The claims also keep the
    // clusters taken below off every other entry's chain.
    bool retaken = file->generation != vol.generation;
    int code = refresh(vol, file);
    if (code == 0) code = retaken ? fat_chain_alone(vol, file->chain) : fat_claims_build(vol);
    if (code != 0) return code;
    if (count == 0) return 0;
    uint64_t cluster_bytes = vol.bpb.cluster_bytes;
    uint64_t end = file->position + count;
    if (end > UINT32_MAX) end = UINT32_MAX; // the largest size an entry holds
    uint64_t needed = (end + cluster_bytes - 1) / cluster_bytes;
    std::vector<uint32_t> fresh;
    bool count_changed = vol.free_count_changed;
    while (file->chain.size() + fresh.size() < needed) {
        uint32_t c = fat_take_cluster(vol);
        if (c == 0) break;
        fresh.push_back(c);
    }
    uint64_t room = (file->chain.size() + fresh.size()) * cluster_bytes;
    size_t length = (size_t)((end < room ? end : room) - file->position);
    if (length == 0) {
        error_number = 28;
        return 0;
    }
    size_t had = file->chain.size();
    if (!chain_inside(vol, file->chain, fresh, file->position, length)) {
        // Clusters the image does not hold (it is shorter than its volume):
        // refused before anything is written. The clusters taken are free
        // again, so the kept table is as the disk holds it there and the
        // write-back writes nothing of them (not even to copies that differ
        // from the first).
        fat_free_chain(vol, fresh);
        vol.free_count_changed = count_changed;
        return BAD_DATA;
    }
    s.written();
    file->chain.insert(file->chain.end(), fresh.begin(), fresh.end());
    code = fat_chain_write(vol, file->chain, file->position, buffer, length);
    bool linked = false;
    if (code == 0 && !fresh.empty()) {
        for (size_t i = 0; i + 1 < fresh.size(); ++i)
            fat_set(vol, fresh[i], fresh[i + 1]);
        code = fat_flush(vol);
        if (code == 0 && had > 0) {
            fat_set(vol, file->chain[had - 1], fresh[0]);
            code = fat_flush(vol);
            linked = code == 0;
        }
    }
    if (code != 0) {
        // Nothing of the new clusters stays linked to the file.
        if (!linked) {
            if (had > 0) fat_set(vol, file->chain[had - 1], fat_end_mark(vol.bpb.fat_bits));
            fat_free_chain(vol, fresh);
            file->chain.resize(had);
        }
        return code;
    }
    if (had == 0 && !fresh.empty()) file->entry.first_cluster = fresh[0];
    file->position += length;
    if (file->position > file->entry.size) file->entry.size = (uint32_t)file->position;
    code = update_entry(vol, file);
    if (code != 0) return code;
    file->generation = vol.generation;
    *done = length;
    if (length < count) error_number = 28;
    return 0;
}

void volume_forget(void) {
    machine_release_volumes(); // nothing kept is lost
    fat_forget_all();
}

} // namespace

// A writing service, with the failure of the write-back at its end (outside
// a program's session, where the changes are written back as it ends) as
// its own result: a service that returns 0 left its changes on the disk.
template <typename... Args> struct written_back {
    template <int (*Service)(Args...)> static int call(Args... args) {
        sectors_take_write_back_failure();
        int code = Service(args...);
        int failure = sectors_take_write_back_failure();
        return code == 0 ? failure : code;
    }
};

// Open and create with the same rule; a handle made before a failed
// write-back is closed again.
int open_written_back(int drive, const char *path, int access, backend_file **file) {
    *file = nullptr;
    sectors_take_write_back_failure();
    int code = volume_open(drive, path, access, file);
    int failure = sectors_take_write_back_failure();
    if (code != 0 || failure == 0) return code;
    volume_close(*file);
    *file = nullptr;
    return failure;
}

int create_written_back(int drive, const char *path, backend_file **file) {
    *file = nullptr;
    sectors_take_write_back_failure();
    int code = volume_create(drive, path, file);
    int failure = sectors_take_write_back_failure();
    if (code != 0 || failure == 0) return code;
    volume_close(*file);
    *file = nullptr;
    return failure;
}

const drive_backend volume_backend = {
    "volume",
    volume_find_first,
    volume_find_next,
    volume_get_attr,
    written_back<int, const char *, unsigned>::call<volume_set_attr>,
    written_back<int, const char *>::call<volume_remove>,
    written_back<int, const char *>::call<volume_make_dir>,
    written_back<int, const char *>::call<volume_remove_dir>,
    written_back<int, const char *, const char *>::call<volume_rename>,
    volume_entry_key,
    open_written_back,
    create_written_back,
    volume_close,
    volume_read_file,
    written_back<backend_file *, const void *, size_t, size_t *>::call<volume_write_file>,
    volume_directory_exists,
    volume_forget,
    nullptr,
};
