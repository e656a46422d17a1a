// engine.cpp - the FAT engine's volume model: loading a volume, its table
// and chains, directories and path resolution. See engine.h.
#include "machine/fat/engine.h"

#include <string.h>

#include <algorithm>
#include <array>

#include <mutex>
#include <vector>

#include "frame/dos.h"
#include "machine/drives/machine.h"
#include "machine/sectors/sectors.h"

#include <map>

namespace {

fat_volume volumes[DRIVE_COUNT];

// The directories read while the volume is loaded, by drive and id: read
// from the disk once, then copied from here, and changed with every write
// of their slots (fat_write_slots), so what is kept stays what the volume
// holds. Dropped with the volume.
std::map<uint32_t, fat_dir> kept_dirs[DRIVE_COUNT];

// The last successful fat_locate of each drive: the path as given, the
// current directory it was taken from, the volume's generation, the place.
struct kept_lookup {
    bool valid = false;
    uint64_t generation = 0;
    std::string path, current;
    fat_place place;
};
kept_lookup kept_lookups[DRIVE_COUNT];

void forget_lookup(int drive) {
    if (drive >= 0 && drive < DRIVE_COUNT) kept_lookups[drive].valid = false;
}

// The directory the last lookup of each drive ended in, for a path that
// goes on with one more name: the path as given up to and with its last
// separator, the current directory it was taken from, the length of that
// directory's normalized path ("" for the root), the directory's id and
// parent, and the directories passed on the way to it. It holds at the
// volume's generation it was taken at: while no session that changed the
// volume is alive, or after a change that fat_lookup_carry lets it keep.
struct kept_way {
    bool valid = false;
    uint64_t generation = 0;
    std::string prefix, current;
    size_t length = 0;
    uint32_t id = 0, parent = 0;
    std::vector<uint32_t> passed;
};
kept_way kept_ways[DRIVE_COUNT];

void forget_way(int drive) {
    if (drive >= 0 && drive < DRIVE_COUNT) kept_ways[drive].valid = false;
}

// Every session runs under the sector layer's lock of the process: a
// program may read files on other threads than its main one (frame/dos.h),
// and what is kept of a volume, its host lock and its stamp are shared by
// all its files. Sessions may nest.
std::recursive_mutex &session_lock() {
    return sectors_state_lock();
}

int write_back_drive(int drive) {
    std::lock_guard<std::recursive_mutex> guard(session_lock());
    fat_volume &vol = volumes[drive];
    if (!vol.loaded || vol.refusal) return sectors_write_back(drive);
    return fat_write_back(vol);
}

struct write_back_registration {
    write_back_registration() { sectors_set_write_back(write_back_drive); }
} registration;

// 1 when the FAT16 or FAT32 entry at `at` is free (zero in either byte
// order; FAT32's top four bits are not the entry's).
bool wide_entry_free(const unsigned char *at, unsigned bits) {
    if (bits == 16) return (at[0] | at[1]) == 0;
    uint32_t v;
    memcpy(&v, at, 4);
    return (v & (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0x0FFFFFFFu : 0xFFFFFF0Fu)) == 0;
}

// The free entries among the `n` FAT16 or FAT32 entries from `p`, one
// width at a time in a loop the compiler turns into vector instructions.
uint32_t count_free_entries(const unsigned char *p, unsigned bits, size_t n) {
    uint32_t count = 0;
    if (bits == 16) {
        for (size_t i = 0; i < n; ++i) {
            uint16_t v;
            memcpy(&v, p + 2 * i, 2);
            count += v == 0;
        }
        return count;
    }
    const uint32_t mask = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0x0FFFFFFFu : 0xFFFFFF0Fu;
    for (size_t i = 0; i < n; ++i) {
        uint32_t v;
        memcpy(&v, p + 4 * i, 4);
        count += (v & mask) == 0;
    }
    return count;
}

// The units of the table counted in one pass through the scratch buffer.
const size_t COUNT_UNITS = 16;

// The free clusters of the table and the lowest of them. FAT16 and FAT32
// entries are read straight from the table's bytes (the table of a large
// FAT32 volume holds hundreds of thousands), the lowest free one found
// first, the rest counted without a branch per entry. A run of units not
// read yet is read into one scratch buffer and counted there, not kept:
// the count follows a write-back, so the disk holds what the kept table
// would (and a later need reads them as ever); a run the host cannot read
// is read as fat_table_need reads it, its faulty units marked.
void count_free(fat_volume &vol) {
    const fat_bpb &b = vol.bpb;
    uint32_t low = 0, count = 0;
    if (b.fat_bits == 12) {
        for (uint32_t c = 2; c <= b.last_cluster; ++c) {
            if (fat_get(vol, c) != FAT_FREE) continue;
            ++count;
            if (low == 0) low = c;
        }
    } else {
        size_t width = fat_entry_width(b.fat_bits);
        uint32_t held = (uint32_t)(vol.table_size / width);
        uint32_t inside = held == 0 ? 1 : held - 1 < b.last_cluster ? held - 1 : b.last_cluster;
        std::vector<unsigned char> scratch;
        size_t units = vol.table_units.size();
        for (size_t u = 0; u < units;) {
            size_t at = u * FAT_TABLE_UNIT, run = 1;
            bool unread = vol.table_units[u] == 0;
            while (unread && run < COUNT_UNITS && u + run < units && vol.table_units[u + run] == 0)
                ++run;
            size_t end = std::min((u + run) * FAT_TABLE_UNIT, vol.table_size);
            const unsigned char *bytes = vol.table.get() + at;
            if (unread) {
                scratch.resize(COUNT_UNITS * FAT_TABLE_UNIT);
                if (sectors_read(vol.drive, vol.table_start + at, scratch.data(), end - at) == 0)
                    bytes = scratch.data();
                else
                    fat_table_need(vol, at, end);
            }
            u += run;
            uint32_t from = (uint32_t)std::max<size_t>(at / width, 2);
            uint32_t to = (uint32_t)std::min<size_t>(end / width - 1, inside);
            if (from > to) continue;
            const unsigned char *p = bytes + (from * width - at);
            size_t n = (size_t)(to - from) + 1, k = 0;
            for (; k < n && low == 0; ++k)
                if (wide_entry_free(p + k * width, b.fat_bits)) {
                    low = from + (uint32_t)k;
                    count = 1;
                }
            count += count_free_entries(p + k * width, b.fat_bits, n - k);
        }
    }
    vol.low_free = low == 0 ? b.last_cluster + 1 : low;
    vol.free_count = count;
    vol.free_known = true;
}

// Reads the boot sector, the active table and FAT32's information sector.
// A boot sector that cannot be a FAT volume, or one whose tables or root
// region lie past the volume's end, leaves the volume refused (15h).
void load(fat_volume &vol) {
    int drive = vol.drive;
    uint64_t generation = vol.generation;
    int writers = vol.writers, writing_sessions = vol.writing_sessions;
    if (drive >= 0 && drive < DRIVE_COUNT) {
        kept_dirs[drive].clear();
        forget_lookup(drive);
        forget_way(drive);
    }
    vol = fat_volume();
    vol.drive = drive;
    vol.generation = generation + 1;
    vol.writers = writers;
    vol.writing_sessions = writing_sessions;
    vol.loaded = true;
    vol.refusal = DOS_NOT_READY;
    unsigned char boot[512];
    if (sectors_read(drive, 0, boot, sizeof boot) != 0) return;
    if (fat_parse_boot(boot, &vol.bpb) != FAT_OK) return;
    const fat_bpb &b = vol.bpb;
    vol.sector_bytes = b.bytes_per_sector;
    uint64_t length = sectors_length(drive);
    uint64_t tables_end =
        ((uint64_t)b.fat_start + (uint64_t)b.fat_count * b.sectors_per_fat) * vol.sector_bytes;
    uint64_t root_end = ((uint64_t)b.root_start + b.root_sectors) * vol.sector_bytes;
    if (tables_end > length || root_end > length) return;
    if (b.fat_bits == 32 && (b.ext_flags & 0x80)) {
        vol.active_copy = b.ext_flags & 0x0F;
        vol.mirrored = false;
        if (vol.active_copy >= b.fat_count) return;
    }
    uint64_t needed = fat_table_bytes_needed(b.fat_bits, b.last_cluster);
    uint64_t table_bytes = (needed + vol.sector_bytes - 1) / vol.sector_bytes * vol.sector_bytes;
    uint64_t copy_bytes = (uint64_t)b.sectors_per_fat * vol.sector_bytes;
    if (table_bytes > copy_bytes) table_bytes = copy_bytes;
    // Not filled here: malloc leaves a large block's pages untouched until
    // a unit is read into them, so a program that needs a few entries of a
    // large table pays for those only.
    vol.table.reset(new unsigned char[(size_t)table_bytes]);
    vol.table_size = (size_t)table_bytes;
    vol.table_start = (uint64_t)b.fat_start * vol.sector_bytes + vol.active_copy * copy_bytes;
    vol.table_units.assign((vol.table_size + FAT_TABLE_UNIT - 1) / FAT_TABLE_UNIT, 0);
    if (b.fat_bits == 12 && fat_table_need(vol, 0, vol.table_size) != 0) return;
    vol.refusal = 0;
}

} // namespace

fat_session::fat_session(int drive, bool want_write) {
    session_lock().lock();
    bool changed = false;
    code = sectors_begin(drive, want_write, &changed);
    if (code != 0) return;
    vol = &volumes[drive];
    vol->drive = drive;
    if (changed || !vol->loaded) load(*vol);
    if (want_write) {
        writing = true;
        ++vol->writing_sessions;
    }
    table_changes = vol->table_changes;
    if (vol->refusal) code = vol->refusal;
}

fat_session::~fat_session() {
    if (vol) {
        if (vol->table_changes != table_changes) written();
        if (wrote) {
            forget_lookup(vol->drive);
            if (vol->writers > 0) --vol->writers;
        }
        if (writing && vol->writing_sessions > 0) --vol->writing_sessions;
        sectors_end(vol->drive, wrote);
    }
    session_lock().unlock();
}

void fat_session::written() {
    if (wrote) return;
    wrote = true;
    ++vol->generation;
    ++vol->writers;
    forget_lookup(vol->drive);
}

void fat_forget_all(void) {
    for (fat_volume &vol : volumes)
        vol = fat_volume();
    for (auto &dirs : kept_dirs)
        dirs.clear();
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        forget_lookup(d);
        forget_way(d);
    }
}

// ---------------------------------------------------------------- table and chains

namespace {

// The bytes of a unit the host could not read: every entry a bad cluster.
void mark_unit_bad(const fat_volume &vol, size_t unit) {
    unsigned bits = vol.bpb.fat_bits;
    uint32_t mark = bits == 32 ? 0x0FFFFFF7u : 0xFFF7u;
    size_t from = unit * FAT_TABLE_UNIT, to = from + FAT_TABLE_UNIT;
    if (to > vol.table_size) to = vol.table_size;
    size_t width = fat_entry_width(bits);
    for (size_t at = from; at + width <= to; at += width)
        fat_entry_put(vol.table.get(), bits, (uint32_t)(at / width), mark);
    vol.table_units[unit] = 2;
}

// The sectors of the table that hold cluster `c`'s entry: [*first, *last].
void entry_sectors(const fat_volume &vol, uint32_t c, size_t *first, size_t *last) {
    unsigned bits = vol.bpb.fat_bits;
    size_t sector = (size_t)vol.sector_bytes;
    size_t at = (size_t)fat_entry_offset(bits, c);
    size_t width = fat_entry_width(bits);
    *first = at / sector;
    *last = (at + width - 1) / sector;
}

// Saves what the disk holds of the sectors of cluster `c`'s entry before
// the kept table changes there (the kept table holds it until then).
void save_disk_sectors(fat_volume &vol, uint32_t c) {
    size_t sector = (size_t)vol.sector_bytes, sectors = vol.table_size / sector;
    if (!vol.disk_table) {
        vol.disk_table.reset(new unsigned char[vol.table_size]);
        vol.disk_saved.assign(sectors, false);
    }
    size_t first, last;
    entry_sectors(vol, c, &first, &last);
    for (size_t s = first; s <= last && s < sectors; ++s)
        if (!vol.disk_saved[s]) {
            memcpy(&vol.disk_table[s * sector], &vol.table[s * sector], sector);
            vol.disk_saved[s] = true;
        }
}

// Cluster `c`'s entry as the disk holds it.
uint32_t disk_entry(fat_volume &vol, uint32_t c) {
    size_t first, last;
    entry_sectors(vol, c, &first, &last);
    bool saved = false;
    for (size_t s = first; s <= last && s < vol.disk_saved.size(); ++s)
        saved = saved || vol.disk_saved[s];
    if (!saved) return fat_get(vol, c);
    save_disk_sectors(vol, c); // a FAT12 entry across two sectors: both saved
    return fat_entry_get(vol.disk_table.get(), vol.bpb.fat_bits, c);
}

} // namespace

// A unit not read yet is read with the units after it that are not read
// either, up to this many in one host read (a walk of the table reads it
// in a few large reads, not one per unit).
const size_t TABLE_READ_AHEAD = 16;

int fat_table_need(const fat_volume &vol, size_t from, size_t to) {
    if (to > vol.table_size) to = vol.table_size;
    if (from >= to) return 0;
    int code = 0;
    size_t last = (to - 1) / FAT_TABLE_UNIT;
    for (size_t u = from / FAT_TABLE_UNIT; u <= last; ++u) {
        if (vol.table_units[u] != 0) continue;
        size_t run = 1, most = last - u + 1;
        if (most < TABLE_READ_AHEAD) most = TABLE_READ_AHEAD;
        while (run < most && u + run < vol.table_units.size() && vol.table_units[u + run] == 0)
            ++run;
        size_t at = u * FAT_TABLE_UNIT, end = (u + run) * FAT_TABLE_UNIT;
        if (end > vol.table_size) end = vol.table_size;
        if (sectors_read(vol.drive, vol.table_start + at, vol.table.get() + at, end - at) == 0) {
            for (size_t k = 0; k < run; ++k)
                vol.table_units[u + k] = 1;
        } else {
            // One by one, so a fault marks only the units it is in.
            for (size_t k = 0; k < run; ++k) {
                size_t a = (u + k) * FAT_TABLE_UNIT, e = a + FAT_TABLE_UNIT;
                if (e > vol.table_size) e = vol.table_size;
                if (sectors_read(vol.drive, vol.table_start + a, vol.table.get() + a, e - a) == 0) {
                    vol.table_units[u + k] = 1;
                } else {
                    mark_unit_bad(vol, u + k);
                    code = DOS_READ_FAULT;
                }
            }
        }
        u += run - 1;
    }
    return code;
}

bool fat_cluster_valid(const fat_volume &vol, uint32_t cluster) {
    return cluster >= 2 && cluster <= vol.bpb.last_cluster;
}

uint32_t fat_get(const fat_volume &vol, uint32_t cluster) {
    unsigned bits = vol.bpb.fat_bits;
    if (!fat_entry_inside(bits, cluster, vol.table_size)) return fat_end_mark(32);
    // A FAT12 table is read whole at the load.
    if (bits != 12) {
        size_t at = (size_t)fat_entry_offset(bits, cluster);
        if (vol.table_units[at / FAT_TABLE_UNIT] == 0)
            fat_table_need(vol, at, at + fat_entry_width(bits));
    }
    return fat_entry_get(vol.table.get(), bits, cluster);
}

void fat_set(fat_volume &vol, uint32_t cluster, uint32_t value) {
    unsigned bits = vol.bpb.fat_bits;
    if (!fat_entry_inside(bits, cluster, vol.table_size)) return;
    uint32_t old = fat_get(vol, cluster);
    if (old == value) return;
    // A unit the host could not read is never changed, so never written.
    size_t at = (size_t)fat_entry_offset(bits, cluster);
    if (bits != 12 && vol.table_units[at / FAT_TABLE_UNIT] == 2) return;
    save_disk_sectors(vol, cluster);
    fat_entry_put(vol.table.get(), bits, cluster, value);
    ++vol.table_changes;
    if (old == FAT_FREE && value != FAT_FREE) {
        if (vol.free_known) --vol.free_count;
        vol.free_count_changed = true;
    } else if (old != FAT_FREE && value == FAT_FREE) {
        if (vol.free_known) ++vol.free_count;
        vol.free_count_changed = true;
        if (cluster < vol.low_free) vol.low_free = cluster;
        // Only a chain no other entry claims is ever freed.
        if (vol.claims_built && cluster < vol.claims.size()) vol.claims[cluster] = 0;
    }
    size_t width = fat_entry_width(bits);
    if (at < vol.dirty_low) vol.dirty_low = at;
    if (at + width > vol.dirty_high) vol.dirty_high = at + width;
}

int fat_flush(fat_volume &vol) {
    (void)vol; // the changes stay in the kept table until the write-back
    return 0;
}

namespace {

// The steps of a table write-back, each over every changed entry whose
// change is of its kind, written to every copy before the next step:
enum table_step {
    STEP_TAKEN,  // a cluster free on the disk now used (its link or end mark)
    STEP_LINKED, // a used cluster linked on (a chain grown at its end)
    STEP_FREED,  // a used cluster freed
};

bool step_takes(table_step step, uint32_t on_disk, uint32_t kept) {
    switch (step) {
    case STEP_TAKEN:
        return on_disk == FAT_FREE && kept != FAT_FREE;
    case STEP_LINKED:
        return on_disk != FAT_FREE && kept != FAT_FREE;
    case STEP_FREED:
        return kept == FAT_FREE;
    }
    return false;
}

// Brings the disk's table one step towards the kept one and writes the
// sectors that changed, one host write per run of them in each copy.
int write_table_step(fat_volume &vol, table_step step) {
    unsigned bits = vol.bpb.fat_bits;
    size_t sector = (size_t)vol.sector_bytes;
    size_t low = vol.dirty_low, high = vol.dirty_high;
    size_t width = fat_entry_width(bits);
    uint32_t first = bits == 12 ? (uint32_t)(low * 2 / 3) : (uint32_t)(low / width);
    uint32_t last = bits == 12 ? (uint32_t)(high * 2 / 3 + 1) : (uint32_t)(high / width + 1);
    if (first < 2) first = 2;
    if (last > vol.bpb.last_cluster) last = vol.bpb.last_cluster;
    std::vector<bool> changed(vol.table_size / sector + 1, false);
    bool any = false;
    if (vol.disk_saved.empty()) return 0; // nothing changed since the load
    // `on_disk`: the disk's entry, read from the saved sector (FAT16 and
    // FAT32, whose entries lie in one sector) or found by disk_entry.
    auto apply = [&](uint32_t c, bool saved_sector) {
        uint32_t kept = fat_entry_get(vol.table.get(), bits, c);
        uint32_t on_disk =
            saved_sector ? fat_entry_get(vol.disk_table.get(), bits, c) : disk_entry(vol, c);
        if (kept == on_disk || !step_takes(step, on_disk, kept)) return;
        fat_entry_put(vol.disk_table.get(), bits, c, kept);
        size_t at = (size_t)fat_entry_offset(bits, c);
        for (size_t s = at / sector; s <= (at + width - 1) / sector && s < changed.size(); ++s)
            changed[s] = true;
        any = true;
    };
    if (bits != 12) {
        // Sector by sector: one not saved, or saved and still as the disk
        // holds it, has no entry to write.
        size_t per = sector / width;
        for (size_t s = (size_t)first / per; s <= (size_t)last / per; ++s) {
            if (s >= vol.disk_saved.size() || !vol.disk_saved[s]) continue;
            if (memcmp(&vol.table[s * sector], &vol.disk_table[s * sector], sector) == 0) continue;
            uint32_t from = (uint32_t)(s * per), to = (uint32_t)((s + 1) * per - 1);
            for (uint32_t c = from < first ? first : from; c <= to && c <= last; ++c)
                apply(c, true);
        }
    } else {
        for (uint32_t c = first; c <= last; ++c) {
            if (!fat_entry_inside(bits, c, vol.table_size)) break;
            size_t s_first, s_last;
            entry_sectors(vol, c, &s_first, &s_last);
            bool saved = false; // a sector not saved was not changed
            for (size_t s = s_first; s <= s_last && s < vol.disk_saved.size(); ++s)
                saved = saved || vol.disk_saved[s];
            if (saved) apply(c, false);
        }
    }
    if (!any) return 0;
    uint64_t copy_bytes = (uint64_t)vol.bpb.sectors_per_fat * vol.sector_bytes;
    uint64_t start = (uint64_t)vol.bpb.fat_start * vol.sector_bytes;
    size_t sectors = vol.table_size / sector;
    for (unsigned copy = 0; copy < vol.bpb.fat_count; ++copy) {
        if (!vol.mirrored && copy != vol.active_copy) continue;
        for (size_t s = 0; s < sectors;) {
            if (!changed[s]) {
                ++s;
                continue;
            }
            size_t run = 1;
            while (s + run < sectors && changed[s + run])
                ++run;
            int code = sectors_write(vol.drive, start + copy * copy_bytes + s * sector,
                                     &vol.disk_table[s * sector], run * sector);
            if (code != 0) return code;
            s += run;
        }
    }
    return 0;
}

} // namespace

// The order keeps the promise of a cut write (file data is on the disk
// already): clusters newly taken, then chains linked on to them, then the
// directory sectors (entries that name them, entries deleted), then the
// clusters freed (no entry names them any more), then FAT32's information
// sector. A cut anywhere leaves at worst lost clusters.
int fat_write_back(fat_volume &vol) {
    int code = 0;
    bool table_changed = vol.dirty_high > vol.dirty_low;
    if (table_changed) code = write_table_step(vol, STEP_TAKEN);
    if (code == 0 && table_changed) code = write_table_step(vol, STEP_LINKED);
    if (code == 0) code = sectors_write_back(vol.drive);
    if (code == 0 && table_changed) code = write_table_step(vol, STEP_FREED);
    if (code == 0) {
        vol.dirty_low = SIZE_MAX;
        vol.dirty_high = 0;
        // The disk holds the kept table now: nothing of it is saved apart.
        vol.disk_saved.assign(vol.disk_saved.size(), false);
        code = fat_write_fsinfo(vol);
    }
    // A table the disk may not hold is read again by the next service.
    if (code != 0) vol.loaded = false;
    return code;
}

int fat_chain(const fat_volume &vol, uint32_t first, std::vector<uint32_t> *out) {
    out->clear();
    if (first == 0) return 0;
    unsigned bits = vol.bpb.fat_bits;
    for (uint32_t c = first;;) {
        if (!fat_cluster_valid(vol, c) || out->size() >= vol.bpb.cluster_count)
            return DOS_INVALID_DATA;
        out->push_back(c);
        uint32_t next = fat_get(vol, c);
        if (fat_is_end(bits, next)) return 0;
        if (next == FAT_FREE || fat_is_bad(bits, next)) return DOS_INVALID_DATA;
        c = next;
    }
}

uint32_t fat_take_cluster(fat_volume &vol) {
    uint64_t length = sectors_length(vol.drive);
    bool claimed_free = false; // a free cluster passed over: low_free stays below it
    for (uint32_t c = vol.low_free; c <= vol.bpb.last_cluster; ++c)
        if (fat_get(vol, c) == FAT_FREE) {
            if (vol.claims_built && vol.claims[c] != 0) {
                claimed_free = true;
                continue;
            }
            // A cluster freed since the last write-back may still belong to
            // an entry on the disk: new data goes there only once the disk
            // no longer says so.
            if (disk_entry(vol, c) != FAT_FREE && fat_write_back(vol) != 0) return 0;
            // A cluster the image does not wholly hold (an image shorter
            // than its volume) is never taken, nor any after it: the disk
            // is full there, and nothing is written past its end.
            if (fat_cluster_offset(vol, c) + vol.bpb.cluster_bytes > length) {
                vol.low_free = c;
                return 0;
            }
            if (!claimed_free) vol.low_free = c + 1;
            fat_set(vol, c, fat_end_mark(vol.bpb.fat_bits));
            if (vol.claims_built) vol.claims[c] = 1;
            kept_dirs[vol.drive].erase(c); // a directory that began here is gone
            return c;
        }
    if (!claimed_free) vol.low_free = vol.bpb.last_cluster + 1;
    return 0;
}

void fat_free_chain(fat_volume &vol, const std::vector<uint32_t> &chain) {
    for (uint32_t c : chain)
        fat_set(vol, c, FAT_FREE);
    if (!chain.empty()) kept_dirs[vol.drive].erase(chain[0]);
}

uint64_t fat_cluster_offset(const fat_volume &vol, uint32_t cluster) {
    return fat_cluster_sector(vol.bpb, cluster) * vol.sector_bytes;
}

// Calls `move(offset, at, length)` for each run of consecutive clusters
// that holds bytes [from, from + count) of the chain's data.
template <typename Move>
static int each_run(const fat_volume &vol, const std::vector<uint32_t> &chain, uint64_t from,
                    size_t count, Move move) {
    uint64_t cluster_bytes = vol.bpb.cluster_bytes;
    size_t done = 0;
    while (done < count) {
        uint64_t position = from + done;
        size_t k = (size_t)(position / cluster_bytes);
        uint64_t within = position % cluster_bytes;
        if (k >= chain.size()) return DOS_INVALID_DATA;
        size_t run = 1;
        while (k + run < chain.size() && chain[k + run] == chain[k] + run &&
               run * cluster_bytes - within < count - done)
            ++run;
        uint64_t room = run * cluster_bytes - within;
        size_t length = room < count - done ? (size_t)room : count - done;
        int code = move(fat_cluster_offset(vol, chain[k]) + within, done, length);
        if (code != 0) return code;
        done += length;
    }
    return 0;
}

int fat_chain_read(const fat_volume &vol, const std::vector<uint32_t> &chain, uint64_t from,
                   void *buffer, size_t count) {
    unsigned char *out = static_cast<unsigned char *>(buffer);
    return each_run(vol, chain, from, count, [&](uint64_t offset, size_t at, size_t length) {
        return sectors_read(vol.drive, offset, out + at, length);
    });
}

int fat_chain_write(const fat_volume &vol, const std::vector<uint32_t> &chain, uint64_t from,
                    const void *buffer, size_t count) {
    const unsigned char *in = static_cast<const unsigned char *>(buffer);
    return each_run(vol, chain, from, count, [&](uint64_t offset, size_t at, size_t length) {
        return sectors_write(vol.drive, offset, in + at, length);
    });
}

int fat_write_fsinfo(fat_volume &vol) {
    const fat_bpb &b = vol.bpb;
    if (b.fat_bits != 32 || !vol.free_count_changed) return 0;
    vol.free_count_changed = false;
    if (b.fsinfo_sector == 0 || b.fsinfo_sector >= b.reserved_sectors) return 0;
    unsigned char sector[512];
    uint64_t at = (uint64_t)b.fsinfo_sector * vol.sector_bytes;
    if (sectors_read(vol.drive, at, sector, sizeof sector) != 0 || !fat_fsinfo_valid(sector))
        return 0;
    if (!vol.free_known) count_free(vol);
    // A unit of the table the host could not read leaves the count unknown.
    bool whole =
        std::find(vol.table_units.begin(), vol.table_units.end(), 2) == vol.table_units.end();
    put_le32(sector + FSINFO_FREE_COUNT, whole ? vol.free_count : FSINFO_UNKNOWN);
    uint32_t next = whole && vol.low_free <= b.last_cluster ? vol.low_free : FSINFO_UNKNOWN;
    put_le32(sector + FSINFO_NEXT_FREE, next);
    return sectors_write(vol.drive, at, sector, sizeof sector);
}

// ---------------------------------------------------------------- directories

uint32_t fat_root_id(const fat_volume &vol) {
    return vol.bpb.fat_bits == 32 ? vol.bpb.root_cluster : 0;
}

uint32_t fat_dir_id_of(const fat_volume &vol, uint32_t cluster) {
    return cluster == 0 ? fat_root_id(vol) : cluster;
}

const fat_dir *fat_kept_dir(const fat_volume &vol, uint32_t id) {
    if (vol.drive < 0 || vol.drive >= DRIVE_COUNT) return nullptr;
    auto at = kept_dirs[vol.drive].find(id);
    return at == kept_dirs[vol.drive].end() ? nullptr : &at->second;
}

void fat_keep_dir(const fat_volume &vol, const fat_dir &dir) {
    if (vol.drive < 0 || vol.drive >= DRIVE_COUNT) return;
    kept_dirs[vol.drive][dir.id] = dir;
}

void fat_forget_dir(const fat_volume &vol, uint32_t id) {
    if (vol.drive >= 0 && vol.drive < DRIVE_COUNT) kept_dirs[vol.drive].erase(id);
}

void fat_kept_slot_changed(const fat_volume &vol, uint32_t id, size_t index,
                           const unsigned char *slot) {
    if (vol.drive < 0 || vol.drive >= DRIVE_COUNT) return;
    auto at = kept_dirs[vol.drive].find(id);
    if (at == kept_dirs[vol.drive].end()) return;
    if (index < at->second.slots())
        memcpy(at->second.slot(index), slot, DIRENT_BYTES);
    else
        kept_dirs[vol.drive].erase(at);
}

static int read_dir_from_disk(const fat_volume &vol, uint32_t id, fat_dir *dir);

// The name of a file slot as a lookup compares it: upper-cased, a first
// byte 05h read as E5h.
static void compared_name(const unsigned char *slot, unsigned char *name) {
    for (size_t k = 0; k < 11; ++k)
        name[k] = (unsigned char)dos_upper(slot[k]);
    if (slot[0] == DIRENT_E5_STANDIN) name[0] = (unsigned char)DIRENT_DELETED;
}

// A hash of a compared name: its first eight bytes and its last three,
// each multiplied by an odd constant and mixed.
static uint64_t name_hash(const unsigned char *name) {
    uint64_t head, tail = 0;
    memcpy(&head, name, 8);
    memcpy(&tail, name + 8, 3);
    uint64_t h = head * 0x9E3779B97F4A7C15ull ^ tail * 0xC2B2AE3D27D4EB4Full;
    return h ^ h >> 31;
}

// 1 when no two file entries before the directory's end share a name. The
// slots go into one open-addressed table of slot indexes, at least twice
// as large as the slots are many (no allocation per name, no sort): a name
// is compared with the others of its hash only.
static bool names_unique(const fat_dir &dir) {
    size_t size = 16;
    while (size < 2 * dir.slots())
        size *= 2;
    std::vector<uint32_t> table(size, UINT32_MAX);
    for (size_t i = 0; i < dir.slots(); ++i) {
        const unsigned char *slot = dir.slot(i);
        if (slot[0] == DIRENT_END) break;
        if (!fat_slot_is_file(slot)) continue;
        unsigned char name[11], other[11];
        compared_name(slot, name);
        for (size_t at = name_hash(name) & (size - 1);; at = (at + 1) & (size - 1)) {
            if (table[at] == UINT32_MAX) {
                table[at] = (uint32_t)i;
                break;
            }
            compared_name(dir.slot(table[at]), other);
            if (memcmp(other, name, 11) == 0) return false;
        }
    }
    return true;
}

int fat_read_dir(const fat_volume &vol, uint32_t id, fat_dir *dir) {
    if (const fat_dir *kept = fat_kept_dir(vol, id)) {
        *dir = *kept;
        return 0;
    }
    *dir = fat_dir();
    int code = read_dir_from_disk(vol, id, dir);
    if (code != 0) return code;
    dir->unique_names = names_unique(*dir);
    fat_keep_dir(vol, *dir);
    return 0;
}

static int read_dir_from_disk(const fat_volume &vol, uint32_t id, fat_dir *dir) {
    dir->id = id;
    dir->clusters.clear();
    if (id == 0 && vol.bpb.fat_bits != 32) {
        dir->bytes.resize((size_t)vol.bpb.root_sectors * vol.sector_bytes);
        return sectors_read_kept(vol.drive, (uint64_t)vol.bpb.root_start * vol.sector_bytes,
                                 dir->bytes.data(), dir->bytes.size());
    }
    int code = fat_chain(vol, id, &dir->clusters);
    if (code == 0 && dir->clusters.empty()) code = DOS_INVALID_DATA;
    // A directory holds at most 65536 entries: a longer chain is no
    // directory's (an entry that names a file's chain as a directory).
    if (code == 0 && dir->clusters.size() * (uint64_t)vol.bpb.cluster_bytes >
                         (uint64_t)FAT_DIR_SLOTS_MAX * DIRENT_BYTES)
        code = DOS_INVALID_DATA;
    if (code != 0) {
        dir->bytes.clear();
        return code;
    }
    dir->bytes.resize(dir->clusters.size() * (size_t)vol.bpb.cluster_bytes);
    unsigned char *out = dir->bytes.data();
    return each_run(vol, dir->clusters, 0, dir->bytes.size(),
                    [&](uint64_t offset, size_t at, size_t length) {
                        return sectors_read_kept(vol.drive, offset, out + at, length);
                    });
}

uint64_t fat_slot_offset(const fat_volume &vol, const fat_dir &dir, size_t index) {
    uint64_t at = (uint64_t)index * DIRENT_BYTES;
    if (dir.clusters.empty()) return (uint64_t)vol.bpb.root_start * vol.sector_bytes + at;
    uint64_t cluster_bytes = vol.bpb.cluster_bytes;
    return fat_cluster_offset(vol, dir.clusters[(size_t)(at / cluster_bytes)]) + at % cluster_bytes;
}

int fat_write_slots(const fat_volume &vol, const fat_dir &dir, size_t first, size_t count) {
    size_t i = first, end = first + count;
    while (i < end) {
        uint64_t offset = fat_slot_offset(vol, dir, i);
        size_t run = 1;
        while (i + run < end && fat_slot_offset(vol, dir, i + run) == offset + run * DIRENT_BYTES)
            ++run;
        int code = sectors_write_kept(vol.drive, offset, dir.slot(i), run * DIRENT_BYTES);
        if (code != 0) return code;
        i += run;
    }
    // The kept copy of the directory takes the same slots (in place: its
    // other copies see what the disk now holds); one of another extent (the
    // directory grew) is dropped, to be read again from the kept sectors,
    // which the write went to.
    if (vol.drive >= 0 && vol.drive < DRIVE_COUNT) {
        auto at = kept_dirs[vol.drive].find(dir.id);
        if (at != kept_dirs[vol.drive].end()) {
            fat_dir &kept = at->second;
            if (kept.bytes.same_as(dir.bytes)) {
                // written from the kept bytes themselves
            } else if (kept.clusters == dir.clusters && kept.bytes.size() == dir.bytes.size()) {
                memcpy(kept.bytes.shared_data() + first * DIRENT_BYTES, dir.slot(first),
                       count * DIRENT_BYTES);
            } else {
                kept_dirs[vol.drive].erase(at);
            }
        }
    }
    return 0;
}

int fat_put_slots(const fat_volume &vol, const fat_dir &dir, size_t first,
                  const unsigned char *bytes, size_t count) {
    if (first + count > dir.slots()) return DOS_INVALID_DATA;
    memmove(dir.bytes.shared_data() + first * DIRENT_BYTES, bytes, count * DIRENT_BYTES);
    return fat_write_slots(vol, dir, first, count);
}

fcb_name fat_entry_name(const unsigned char *slot) {
    fcb_name name(reinterpret_cast<const char *>(slot), 11);
    if ((unsigned char)name[0] == DIRENT_E5_STANDIN) name[0] = (char)DIRENT_DELETED;
    return name;
}

bool fat_slot_is_file(const unsigned char *slot) {
    if (slot[0] == DIRENT_END || slot[0] == DIRENT_DELETED) return false;
    unsigned char attrib = slot[DIRENT_ATTRIB];
    return attrib != ATTRIB_LONG_NAME && !(attrib & ATTR_VOLUME);
}

// The bytes DOS accepts in a stored short name: what it accepts in a name
// typed (dos_name_char), and the blank that pads and may stand inside.
static inline bool stored_char_valid(unsigned char c) {
    return c == ' ' || dos_name_char(c);
}

bool fat_name_forbidden(const unsigned char *slot) {
    // A label is no file's name: it may hold what a name may not.
    unsigned char attrib = slot[DIRENT_ATTRIB];
    if (attrib != ATTRIB_LONG_NAME && (attrib & ATTR_VOLUME)) return false;
    if (memcmp(slot, ".          ", 11) == 0 || memcmp(slot, "..         ", 11) == 0) return false;
    if (slot[0] == ' ') return true;
    if (slot[0] != DIRENT_E5_STANDIN && !stored_char_valid(slot[0])) return true;
    for (size_t k = 1; k < 11; ++k)
        if (!stored_char_valid(slot[k])) return true;
    return false;
}

// A lookup compares the slots of the directory, so the name sought is
// upper-cased once and a slot whose first byte differs is passed over
// without building its name. Slots [from, to) of `dir` for the name sought:
// its index, -1 when not there, -2 when the directory's end came first.
static long find_between(const fat_dir &dir, const unsigned char *sought, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        const unsigned char *slot = dir.slot(i);
        if (slot[0] == DIRENT_END) return -2;
        unsigned char first = slot[0] == DIRENT_E5_STANDIN ? DIRENT_DELETED : slot[0];
        if (dos_upper(first) != sought[0] || !fat_slot_is_file(slot)) continue;
        size_t k = 1;
        while (k < 11 && dos_upper(slot[k]) == sought[k])
            ++k;
        // A name DOS forbids never equals a name parsed from a path; it is
        // passed over all the same, as every search passes it over.
        if (k == 11 && !fat_name_forbidden(slot)) return (long)i;
    }
    return -1;
}

// A program acts on a directory's files one after another in directory
// order, often looking each one up twice (a check, then the change): in a
// directory whose names are unique, the lookup starts at the slot the last
// one found, and wraps round.
namespace {
// One hint per directory of the last few looked in (a path passes its
// parents on the way).
struct find_hint {
    uint32_t dir = UINT32_MAX;
    const unsigned char *bytes = nullptr; // the bytes it was found in
    size_t slot = 0;
};
const size_t HINTS = 8;
thread_local find_hint hints[HINTS];
thread_local size_t next_hint = 0;
} // namespace

long fat_find(const fat_dir &dir, const fcb_name &name) {
    unsigned char sought[11];
    for (size_t k = 0; k < 11; ++k)
        sought[k] = dos_upper(k < name.size() ? (unsigned char)name[k] : (unsigned char)' ');
    find_hint *hint = nullptr;
    for (find_hint &h : hints)
        if (h.dir == dir.id && h.bytes == dir.bytes.data()) hint = &h;
    size_t start = dir.unique_names && hint && hint->slot < dir.slots() ? hint->slot : 0;
    long found = find_between(dir, sought, start, dir.slots());
    if (found < 0 && start > 0) found = find_between(dir, sought, 0, start);
    if (found < 0) return -1;
    if (!hint) {
        hint = &hints[next_hint];
        next_hint = (next_hint + 1) % HINTS;
        hint->dir = dir.id;
        hint->bytes = dir.bytes.data();
    }
    hint->slot = (size_t)found; // the same name again (a check, then a change), or the next
    return found;
}

// ---------------------------------------------------------------- what a write may touch

int fat_dir_is_real(const fat_volume &vol, const fat_dir &dir) {
    if (dir.clusters.empty() || dir.id == fat_root_id(vol)) return 0;
    if (dir.bytes.size() < 2 * DIRENT_BYTES) return DOS_INVALID_DATA;
    const unsigned char *self = dir.slot(0), *up = dir.slot(1);
    unsigned bits = vol.bpb.fat_bits;
    if (memcmp(self, ".          ", 11) != 0 || memcmp(up, "..         ", 11) != 0)
        return DOS_INVALID_DATA;
    if (fat_dirent_cluster(self, bits) != dir.id) return DOS_INVALID_DATA;
    uint32_t parent = fat_dirent_cluster(up, bits);
    // A directory in the root names it by 0 (some systems write the FAT32
    // root's cluster instead).
    bool in_root = dir.parent == fat_root_id(vol);
    if (in_root ? parent != 0 && parent != fat_root_id(vol) : parent != dir.parent)
        return DOS_INVALID_DATA;
    return 0;
}

namespace {

// Marks the chain that begins at `first`, as far as it is whole. A walk
// that meets a cluster marked before marks it shared and stops there: what
// follows is marked already, and every chain that holds a cluster of
// another holds a shared one (the first where its walk met the other's).
// So a loop ends at its own first repeated cluster.
void mark_chain(fat_volume &vol, uint32_t first) {
    unsigned bits = vol.bpb.fat_bits;
    for (uint32_t c = first, steps = 0; fat_cluster_valid(vol, c) && steps <= vol.bpb.cluster_count;
         ++steps) {
        if (vol.claims[c] != 0) {
            vol.claims[c] = 2;
            return;
        }
        vol.claims[c] = 1;
        uint32_t next = fat_get(vol, c);
        if (fat_is_end(bits, next) || next == FAT_FREE || fat_is_bad(bits, next)) return;
        c = next;
    }
}

bool is_dot_entry(const unsigned char *slot) {
    return memcmp(slot, ".          ", 11) == 0 || memcmp(slot, "..         ", 11) == 0;
}

} // namespace

int fat_claims_build(fat_volume &vol) {
    if (vol.claims_built) return 0;
    vol.claims.assign((size_t)vol.bpb.last_cluster + 1, 0);
    std::vector<bool> entered((size_t)vol.bpb.last_cluster + 1, false);
    uint32_t root = fat_root_id(vol);
    if (root != 0) {
        mark_chain(vol, root);
        entered[root] = true;
    }
    struct pending {
        uint32_t id, parent;
    };
    std::vector<pending> stack = {{root, 0}};
    while (!stack.empty()) {
        pending next = stack.back();
        stack.pop_back();
        fat_dir dir;
        int code = fat_read_dir(vol, next.id, &dir);
        if (code == DOS_INVALID_DATA) continue; // its chain was marked as far as it goes
        if (code != 0) {
            vol.claims.clear();
            return code;
        }
        dir.parent = next.parent;
        // Bytes that are no directory's hold no entries.
        if (fat_dir_is_real(vol, dir) != 0) continue;
        for (size_t i = 0; i < dir.slots(); ++i) {
            const unsigned char *slot = dir.slot(i);
            if (slot[0] == DIRENT_END) break;
            if (slot[0] == DIRENT_DELETED || slot[DIRENT_ATTRIB] == ATTRIB_LONG_NAME ||
                (slot[DIRENT_ATTRIB] & ATTR_VOLUME) || is_dot_entry(slot))
                continue;
            uint32_t first = fat_dirent_cluster(slot, vol.bpb.fat_bits);
            mark_chain(vol, first);
            if ((slot[DIRENT_ATTRIB] & ATTR_DIRECTORY) && fat_cluster_valid(vol, first) &&
                !entered[first]) {
                entered[first] = true;
                stack.push_back({first, dir.id});
            }
        }
    }
    vol.claims_built = true;
    return 0;
}

int fat_chain_alone(fat_volume &vol, const std::vector<uint32_t> &chain) {
    int code = fat_claims_build(vol);
    if (code != 0) return code;
    for (uint32_t c : chain)
        if (fat_cluster_valid(vol, c) && vol.claims[c] > 1) return DOS_INVALID_DATA;
    return 0;
}

int fat_dir_writable(fat_volume &vol, const fat_dir &dir) {
    int code = fat_dir_is_real(vol, dir);
    return code != 0 ? code : fat_chain_alone(vol, dir.clusters);
}

// ---------------------------------------------------------------- paths

static int locate(fat_volume &vol, const char *path, fat_place *place);

int fat_locate(fat_volume &vol, const char *path, fat_place *place) {
    bool keep = vol.writers == 0 && vol.drive >= 0 && vol.drive < DRIVE_COUNT;
    const char *text = path ? path : "";
    if (keep) {
        kept_lookup &k = kept_lookups[vol.drive];
        if (k.valid && k.generation == vol.generation && k.path == text &&
            k.current == machine_current_dir(vol.drive)) {
            *place = k.place;
            return 0;
        }
    }
    int code = locate(vol, path, place);
    if (keep && code == 0 && vol.writing_sessions == 0) {
        kept_lookup &k = kept_lookups[vol.drive];
        k.valid = true;
        k.generation = vol.generation;
        k.path = text;
        k.current = machine_current_dir(vol.drive);
        k.place = *place;
    }
    return code;
}

// The last name of `path` when the rest is a way a lookup may keep: the
// text after the last separator, not empty, "." or "..". *prefix is the
// length of what comes before it, the separator with it.
static bool last_name(const char *path, size_t *prefix, size_t *length) {
    size_t n = strlen(path), at = n;
    while (at > 0 && path[at - 1] != '\\' && path[at - 1] != '/')
        --at;
    *prefix = at;
    *length = n - at;
    const char *name = path + at;
    return *length > 0 && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// The last component of a path in place->dir: the place's name, and the
// entry when it exists.
static int locate_last(const fat_volume &vol, const std::string &component, fat_place *place) {
    fcb_name parsed;
    bool valid = parse_component(component, false, &parsed);
    place->valid_name = valid;
    place->name = valid ? parsed : fcb_name(11, ' ');
    if (!valid) return 0;
    place->index = fat_find(place->dir, parsed);
    place->exists = place->index >= 0;
    if (place->exists)
        fat_dirent_get(static_cast<const fat_dir &>(place->dir).slot((size_t)place->index),
                       vol.bpb.fat_bits, &place->entry);
    return 0;
}

// The lookup of the last name `name` (`length` bytes) in the directory of
// the kept way `w`, as locate finds it: the same checks, the same place.
static int locate_in_way(fat_volume &vol, const kept_way &w, const char *name, size_t length,
                         fat_place *place) {
    if (w.length + 1 + length + 2 > DOS_PATH_MAX) return DOS_PATH_NOT_FOUND;
    int code = fat_read_dir(vol, w.id, &place->dir);
    if (code != 0) return code;
    place->dir.parent = w.parent;
    // parse_component upper-cases the name as the walk's normalized path has it.
    return locate_last(vol, std::string(name, length), place);
}

static int locate_walk(fat_volume &vol, const char *path, fat_place *place,
                       std::vector<uint32_t> *passed, size_t *length);

// A path whose way is the kept one's is looked up from the directory it
// names; any other is walked from the root, and its way kept.
static int locate(fat_volume &vol, const char *path, fat_place *place) {
    *place = fat_place();
    const char *text = path ? path : "";
    size_t prefix = 0, length = 0;
    bool keep = vol.writers == 0 && vol.drive >= 0 && vol.drive < DRIVE_COUNT &&
                last_name(text, &prefix, &length);
    if (keep) {
        const kept_way &w = kept_ways[vol.drive];
        if (w.valid && w.generation == vol.generation && w.prefix.size() == prefix &&
            memcmp(w.prefix.data(), text, prefix) == 0 &&
            w.current == machine_current_dir(vol.drive))
            return locate_in_way(vol, w, text + prefix, length, place);
    }
    std::vector<uint32_t> passed;
    size_t full = 0;
    int code = locate_walk(vol, path, place, &passed, &full);
    if (keep && code == 0 && !place->root) {
        kept_way &w = kept_ways[vol.drive];
        w.valid = true;
        w.generation = vol.generation;
        w.prefix.assign(text, prefix);
        w.current = machine_current_dir(vol.drive);
        w.length = full - 1 - length;
        w.id = place->dir.id;
        w.parent = place->dir.parent;
        w.passed = std::move(passed);
    }
    return code;
}

void fat_lookup_carry(fat_volume &vol, uint64_t before, const uint32_t *changed, size_t count) {
    if (vol.drive < 0 || vol.drive >= DRIVE_COUNT) return;
    kept_way &w = kept_ways[vol.drive];
    if (!w.valid || w.generation != before || vol.generation != before + 1) return;
    for (size_t k = 0; k < count; ++k)
        if (std::find(w.passed.begin(), w.passed.end(), changed[k]) != w.passed.end()) return;
    w.generation = vol.generation;
}

// Walks `path` from the root: the directories passed before the last one
// go to *passed, the normalized path's length to *length.
static int locate_walk(fat_volume &vol, const char *path, fat_place *place,
                       std::vector<uint32_t> *passed, size_t *length) {
    std::string full = dos_normalize(machine_current_dir(vol.drive), path ? path : "");
    *length = full.size();
    if (full.size() + 2 > DOS_PATH_MAX) return DOS_PATH_NOT_FOUND;
    std::vector<std::string> parts;
    for (size_t i = 1; i < full.size();) {
        size_t j = full.find('\\', i);
        if (j == std::string::npos) j = full.size();
        parts.push_back(full.substr(i, j - i));
        i = j + 1;
    }
    int code = fat_read_dir(vol, fat_root_id(vol), &place->dir);
    if (code != 0) return code;
    if (parts.empty()) {
        place->root = true;
        place->exists = true;
        memset(&place->entry, 0, sizeof place->entry);
        memset(place->entry.name, ' ', 11);
        place->entry.attrib = ATTR_DIRECTORY;
        place->entry.first_cluster = fat_root_id(vol);
        return 0;
    }
    for (size_t p = 0; p < parts.size(); ++p) {
        if (p + 1 == parts.size()) return locate_last(vol, parts[p], place);
        fcb_name name;
        if (!parse_component(parts[p], false, &name)) return DOS_PATH_NOT_FOUND;
        long index = fat_find(place->dir, name);
        if (index < 0) return DOS_PATH_NOT_FOUND;
        const unsigned char *slot = static_cast<const fat_dir &>(place->dir).slot((size_t)index);
        if (!(slot[DIRENT_ATTRIB] & ATTR_DIRECTORY)) return DOS_PATH_NOT_FOUND;
        // Only a ".." entry names the root by cluster 0, and paths hold none.
        uint32_t id = fat_dirent_cluster(slot, vol.bpb.fat_bits);
        if (id == 0) return DOS_INVALID_DATA;
        fat_dir next;
        code = fat_read_dir(vol, id, &next);
        if (code != 0) return code;
        next.parent = place->dir.id;
        passed->push_back(place->dir.id);
        place->dir = std::move(next);
    }
    return 0;
}
