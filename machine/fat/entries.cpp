// entries.cpp - the services on entries and directories of volume drives:
// attributes, delete, make and remove directory, rename; and the slot
// routines the services share: the slots of a new entry with its long
// name, an entry deleted with its long-name pieces, an entry written.
// Every change goes in the order that leaves at worst lost clusters when
// it is cut.
#include <string.h>
#include <time.h>

#include <vector>

#include "machine/drives/machine.h"
#include "machine/fat/engine.h"
#include "machine/fat/services.h"
#include "machine/names/longnames.h"
#include "machine/sectors/sectors.h"

bool fat_slot_free(const unsigned char *slot) {
    return slot[0] == DIRENT_END || slot[0] == DIRENT_DELETED;
}

// The long-name pieces that belong to the short entry at `index`: the
// slots just before it, as many as run back with its checksum.
size_t fat_long_name_slots(const fat_dir &dir, size_t index) {
    const unsigned char *entry = dir.slot(index);
    uint8_t sum = fat_lfn_checksum(entry);
    size_t count = 0;
    while (count < index && count < 20) {
        const unsigned char *piece = dir.slot(index - count - 1);
        if (piece[DIRENT_ATTRIB] != ATTRIB_LONG_NAME || fat_slot_free(piece) || piece[13] != sum)
            break;
        ++count;
        if (piece[0] & LFN_LAST_FLAG) break;
    }
    return count;
}

// The directory id of a located directory; 03h when the place is none.
int fat_located_dir(const fat_volume &vol, const fat_place &place, uint32_t *id) {
    if (place.root) {
        *id = fat_root_id(vol);
        return 0;
    }
    if (!place.valid_name || !place.exists || !(place.entry.attrib & ATTR_DIRECTORY))
        return DOS_PATH_NOT_FOUND;
    if (place.entry.first_cluster == 0) return DOS_INVALID_DATA;
    *id = place.entry.first_cluster;
    return 0;
}

void fat_stamp_now(fat_dirent *entry) {
    dos_pack_time(time(nullptr), &entry->date, &entry->time);
}

// The 11 bytes a name is stored as: a first byte E5h as 05h.
void fat_store_name(unsigned char *slot, const fcb_name &name) {
    memcpy(slot, name.data(), 11);
    if (slot[0] == DIRENT_DELETED) slot[0] = DIRENT_E5_STANDIN;
}

int fat_put_entry(const fat_volume &vol, fat_dir *dir, size_t index, const fat_dirent &entry) {
    unsigned char *slot = dir->slot(index);
    fat_dirent_put(slot, vol.bpb.fat_bits, entry);
    return fat_write_slots(vol, *dir, index, 1);
}

namespace {

// Grows a chained directory by one zeroed cluster: the cluster is written
// and marked as the end of a chain before the directory's last cluster
// links it, so a cut leaves at worst a lost cluster. 05h when the
// directory cannot grow (the FAT12/16 root region, or no free cluster).
int grow_dir(fat_session &s, fat_dir *dir) {
    fat_volume &vol = *s.vol;
    if (dir->clusters.empty()) return DOS_ACCESS_DENIED;
    if (dir->bytes.size() + vol.bpb.cluster_bytes > (size_t)FAT_DIR_SLOTS_MAX * DIRENT_BYTES)
        return DOS_ACCESS_DENIED;
    uint32_t c = fat_take_cluster(vol);
    if (c == 0) return DOS_ACCESS_DENIED;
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
        if (!fat_slot_free(dir.slot(i))) {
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
    if (code != 0 && code != DOS_ACCESS_DENIED) return code; // a fault, not a full directory
    if (code == 0 && find_run(*s.vol, *dir, *pieces + 1, first)) return 0;
    *pieces = 0;
    if (find_run(*s.vol, *dir, 1, first)) return 0;
    return code != 0 ? code : DOS_ACCESS_DENIED;
}

} // namespace

// Finds the slots of a new entry named `name` in `dir`: the long-name
// entries that the run last returned under that name (see longnames.h),
// filled in directly before the entry, and the entry's own slot, zeroed.
// *index is the entry's slot and *first the first slot to write.
int fat_place_new_entry(fat_session &s, fat_dir *dir, const fcb_name &name, size_t *first,
                        size_t *index) {
    unsigned char name11[11];
    fat_store_name(name11, name);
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

namespace {

// The DOS rules are checked in the order the folder back end checks them,
// so both kinds of drive refuse the same request with the same code; a
// protected drive (or an image the host lets us open only for reading)
// refuses every change with 05h once the request itself was found valid.
const unsigned CHANGEABLE = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;

// Marks the entry at `index` deleted (E5h), its long-name pieces first: a
// cut in between leaves the file with its short name only.
int delete_entry(const fat_volume &vol, fat_dir *dir, size_t index) {
    const fat_dir &read = *dir;
    size_t pieces = fat_long_name_slots(read, index);
    std::vector<unsigned char> slots(read.slot(index - pieces), read.slot(index) + DIRENT_BYTES);
    for (size_t k = 0; k <= pieces; ++k)
        slots[k * DIRENT_BYTES] = DIRENT_DELETED;
    int code = pieces ? fat_put_slots(vol, read, index - pieces, slots.data(), pieces) : 0;
    if (code != 0) return code;
    return fat_put_slots(vol, read, index, slots.data() + pieces * DIRENT_BYTES, 1);
}

// Locates an existing entry that is not the root: 0, or the DOS code
// (`missing` when it does not exist, 05h for the root).
int existing(fat_volume &vol, const char *path, fat_place *place, int missing) {
    int code = fat_locate(vol, path, place);
    if (code != 0) return code;
    if (place->root) return DOS_ACCESS_DENIED;
    if (!place->exists) return missing;
    return 0;
}

// Locates the place of a new entry: its directory exists, its name is a
// valid DOS name and no entry has it yet.
int new_entry(fat_volume &vol, const char *path, fat_place *place) {
    int code = fat_locate(vol, path, place);
    if (code != 0) return code;
    if (place->root) return DOS_ACCESS_DENIED;
    if (!place->valid_name) return DOS_PATH_NOT_FOUND;
    if (place->exists) return DOS_ACCESS_DENIED;
    return 0;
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
        if (fat_located_dir(vol, place, &current) == 0 && current == id) return true;
    }
    return false;
}

} // namespace

int fat_locate_entry(fat_volume &vol, const char *path, fat_place *place) {
    int code = fat_locate(vol, path, place);
    if (code != 0) return code;
    return place->exists ? 0 : DOS_FILE_NOT_FOUND;
}

int fat_get_attr(int drive, const char *path, unsigned *attrib) {
    fat_session s(drive, false);
    if (s.code) return s.code;
    fat_place place;
    int code = fat_locate_entry(*s.vol, path, &place);
    if (code == 0) *attrib = place.entry.attrib;
    return code;
}

int fat_directory_exists(int drive, const char *dos_dir) {
    fat_session s(drive, false);
    if (s.code) return s.code;
    fat_place place;
    int code = fat_locate(*s.vol, dos_dir, &place);
    uint32_t id;
    if (code == 0) code = fat_located_dir(*s.vol, place, &id);
    return code;
}

int fat_set_attr(int drive, const char *path, unsigned attrib) {
    fat_session s(drive, true);
    if (s.code) return s.code;
    fat_place place;
    int code = existing(*s.vol, path, &place, DOS_FILE_NOT_FOUND);
    if (code != 0) return code;
    unsigned old = place.entry.attrib;
    // Read-only, hidden, system and archive can change; the directory bit
    // may only be given as it is.
    if ((attrib & ~(CHANGEABLE | ATTR_DIRECTORY)) ||
        (attrib & ATTR_DIRECTORY) != (old & ATTR_DIRECTORY))
        return DOS_ACCESS_DENIED;
    if (!sectors_writable(drive)) return DOS_ACCESS_DENIED;
    if (attrib == old) return 0;
    code = fat_dir_writable(*s.vol, place.dir);
    if (code != 0) return code;
    uint64_t before = s.vol->generation;
    s.written();
    unsigned char slot[DIRENT_BYTES];
    memcpy(slot, static_cast<const fat_dir &>(place.dir).slot((size_t)place.index), DIRENT_BYTES);
    slot[DIRENT_ATTRIB] = (unsigned char)attrib;
    code = fat_put_slots(*s.vol, place.dir, (size_t)place.index, slot, 1);
    // The attributes of an entry lead no lookup elsewhere (the directory
    // bit stays as it is).
    if (code == 0) fat_lookup_carry(*s.vol, before, &place.dir.id, 1);
    return code;
}

int fat_remove(int drive, const char *path) {
    fat_session s(drive, true);
    if (s.code) return s.code;
    fat_place place;
    int code = existing(*s.vol, path, &place, DOS_FILE_NOT_FOUND);
    if (code != 0) return code;
    if (place.entry.attrib & (ATTR_DIRECTORY | ATTR_READONLY)) return DOS_ACCESS_DENIED;
    if (!sectors_writable(drive)) return DOS_ACCESS_DENIED;
    // A damaged chain is left alone: freeing it could free another file's
    // clusters.
    std::vector<uint32_t> chain;
    code = fat_chain(*s.vol, place.entry.first_cluster, &chain);
    if (code == 0) code = fat_dir_writable(*s.vol, place.dir);
    if (code == 0) code = fat_chain_alone(*s.vol, chain);
    if (code != 0) return code;
    uint64_t before = s.vol->generation;
    s.written();
    // The entry first, its clusters after: a cut leaves lost clusters. The
    // first cluster and the size stay in the entry for the recovery tool.
    code = delete_entry(*s.vol, &place.dir, (size_t)place.index);
    if (code != 0) return code;
    fat_free_chain(*s.vol, chain);
    // A file's entry and clusters lead no lookup elsewhere: the directory
    // written and the one whose kept copy the freeing drops are checked.
    uint32_t changed[2] = {place.dir.id, chain.empty() ? place.dir.id : chain[0]};
    fat_lookup_carry(*s.vol, before, changed, 2);
    return fat_flush(*s.vol);
}

int fat_make_dir(int drive, const char *path) {
    fat_session s(drive, true);
    if (s.code) return s.code;
    fat_volume &vol = *s.vol;
    fat_place place;
    int code = new_entry(vol, path, &place);
    if (code != 0) return code;
    if (!sectors_writable(drive)) return DOS_ACCESS_DENIED;
    code = fat_dir_writable(vol, place.dir);
    if (code != 0) return code;
    size_t first, index;
    code = fat_place_new_entry(s, &place.dir, place.name, &first, &index);
    if (code != 0) return code;
    uint32_t c = fat_take_cluster(vol);
    if (c == 0) return DOS_ACCESS_DENIED;
    s.written();
    // The new directory's cluster: "." and "..", the rest zero; ".." of a
    // directory in the root is cluster 0.
    fat_dirent entry;
    memset(&entry, 0, sizeof entry);
    entry.attrib = ATTR_DIRECTORY;
    fat_stamp_now(&entry);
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
    fat_store_name(entry.name, place.name);
    entry.first_cluster = c;
    fat_dirent_put(place.dir.slot(index), vol.bpb.fat_bits, entry);
    return fat_write_slots(vol, place.dir, first, index - first + 1);
}

int fat_remove_dir(int drive, const char *path) {
    fat_session s(drive, true);
    if (s.code) return s.code;
    fat_volume &vol = *s.vol;
    fat_place place;
    int code = existing(vol, path, &place, DOS_PATH_NOT_FOUND);
    if (code != 0) return code;
    uint32_t id;
    code = fat_located_dir(vol, place, &id);
    if (code != 0) return code;
    if (is_current_directory(vol, id)) return DOS_CURRENT_DIRECTORY;
    fat_dir inside;
    code = fat_read_dir(vol, id, &inside);
    if (code != 0) return code;
    inside.parent = place.dir.id;
    for (size_t i = 0; i < inside.slots(); ++i) {
        const unsigned char *slot = static_cast<const fat_dir &>(inside).slot(i);
        if (slot[0] == DIRENT_END) break;
        if (fat_slot_free(slot) || slot[DIRENT_ATTRIB] == ATTRIB_LONG_NAME) continue;
        if (memcmp(slot, ".          ", 11) == 0 || memcmp(slot, "..         ", 11) == 0) continue;
        return DOS_ACCESS_DENIED; // not empty
    }
    if (!sectors_writable(drive)) return DOS_ACCESS_DENIED;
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

int fat_rename(int drive, const char *from, const char *to) {
    fat_session s(drive, true);
    if (s.code) return s.code;
    fat_volume &vol = *s.vol;
    fat_place source, target;
    int code = existing(vol, from, &source, DOS_FILE_NOT_FOUND);
    if (code == 0) code = new_entry(vol, to, &target);
    if (code != 0) return code;
    if (!sectors_writable(drive)) return DOS_ACCESS_DENIED;
    bool directory = (source.entry.attrib & ATTR_DIRECTORY) != 0;
    bool same_dir = source.dir.id == target.dir.id;
    // A directory takes a new name in its own directory; it is not moved,
    // as on folder drives.
    if (directory && !same_dir) return DOS_ACCESS_DENIED;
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
    fat_store_name(name11, target.name);
    if (source.name != target.name)
        longname_volume_entries(target.name, name11, pieces, &remembered);
    if (same_dir && remembered == 0) {
        // The entry keeps its slot; its long name goes, since it names the
        // old short name.
        size_t pieces = fat_long_name_slots(source.dir, index);
        for (size_t k = 1; k <= pieces; ++k)
            source.dir.slot(index - k)[0] = DIRENT_DELETED;
        if (pieces) code = fat_write_slots(vol, source.dir, index - pieces, pieces);
        if (code != 0) return code;
        fat_store_name(source.dir.slot(index), target.name);
        return fat_write_slots(vol, source.dir, index, 1);
    }
    // A move: the long name goes with the entry when the short name stays.
    bool keep_long = source.name == target.name;
    size_t kept = keep_long ? fat_long_name_slots(source.dir, index) : 0;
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
    fat_store_name(target.dir.slot(at + kept), target.name);
    return fat_write_slots(vol, target.dir, at, kept + 1);
}
