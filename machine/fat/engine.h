// engine.h - the FAT engine's model of a volume drive, shared by the files
// of machine/fat/: the volume as its boot sector describes it, the active
// allocation table read once and kept (changes written back to each copy
// before the lock goes), cluster chains walked within the volume's cluster count,
// directories read and written slot by slot, and DOS paths resolved on the
// 8.3 short names. Everything reaches the volume through the sector layer
// (sectors.h). While the program holds the image's lock, changes of the
// table and of directories stay in memory and are written back before it
// lets go (fat_write_back); file data goes to the disk at once. Functions return 0 or a DOS code:
// 0Dh (invalid data) for a damaged structure, 1Eh / 1Dh for the host's read and write faults.
#ifndef MACHINE_FAT_ENGINE_H
#define MACHINE_FAT_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "fatcodec/fatcodec.h"
#include "frame/dos.h"
#include "machine/names/dosname.h"

// The most entries a directory holds.
const uint32_t FAT_DIR_SLOTS_MAX = 65536;

struct fat_volume {
    int drive = -1;
    bool loaded = false;
    int refusal = 0; // 15h when the boot sector cannot be a FAT volume
    fat_bpb bpb;
    uint64_t sector_bytes = 512;
    unsigned active_copy = 0; // the copy read (FAT32 with mirroring off: the one in use)
    bool mirrored = true;     // every copy written
    // The active table (table_size bytes of the copy at byte table_start),
    // read in units of FAT_TABLE_UNIT bytes as their entries are first
    // needed (fat_table_need): per unit 0 (not read yet), 1 (read) or 2 (the
    // host could not read it: its entries read as bad clusters, so no chain
    // passes through it and none of its clusters is taken, and it is never
    // written). A FAT12 table is read whole at the load.
    std::unique_ptr<unsigned char[]> table;
    size_t table_size = 0;
    uint64_t table_start = 0;
    mutable std::vector<unsigned char> table_units;
    // The active table as the disk holds it, for the sectors of the table
    // changed since the last write-back only (disk_saved): a sector not
    // saved holds on the disk what `table` holds. Allocated at the first
    // change, never filled beyond the saved sectors.
    std::unique_ptr<unsigned char[]> disk_table;
    std::vector<bool> disk_saved;
    uint32_t low_free = 2; // no free cluster below this one
    // Free data clusters, counted from the table only when first needed
    // (FAT32's information sector after a change), then kept with it.
    bool free_known = false;
    uint32_t free_count = 0;
    // Bytes of the table changed since the last flush.
    size_t dirty_low = SIZE_MAX, dirty_high = 0;
    // Entries of the table changed since the load (a session that changed
    // one is a change of the volume).
    uint64_t table_changes = 0;
    bool free_count_changed = false;
    // Bumped on every change of the volume and every fresh load: a kept
    // directory or chain taken at another generation is read again.
    uint64_t generation = 1;
    // Sessions alive that changed the volume (they may change it further
    // at this generation): while one is, no lookup is kept (fat_locate).
    int writers = 0;
    // Sessions alive that may write: a lookup they make is not kept (their
    // own writes would drop it at once).
    int writing_sessions = 0;
    // Which clusters the volume's entries claim (see fat_claims_build):
    // per cluster 0 (none), 1 (one chain) or 2 (two chains meet there),
    // built at the first write after a load and kept with the table.
    std::vector<unsigned char> claims;
    bool claims_built = false;
};

// The volume of `drive` for one service: loaded (or reloaded when the image
// changed) under the sector layer's lock, exclusive for a service that may
// `write`. The constructor's `code` is 0, or the DOS code that fails the
// service (15h). The destructor writes the table's changes through (they
// are normally flushed already), FAT32's information sector after a change,
// and ends the service.
struct fat_session {
    fat_volume *vol = nullptr;
    int code = 0;
    bool wrote = false;
    bool writing = false;       // counted in vol->writing_sessions
    uint64_t table_changes = 0; // the volume's count when the service began
    fat_session(int drive, bool write);
    ~fat_session();
    // Records that the service changed the volume (once: the volume's
    // generation moves on, so kept directories and chains are read again).
    void written();
    fat_session(const fat_session &) = delete;
    fat_session &operator=(const fat_session &) = delete;
};

// Forgets what is kept of every volume drive.
void fat_forget_all(void);

// ---------------------------------------------------------------- table and chains

// The unit in which the table is read (a multiple of every sector size).
const size_t FAT_TABLE_UNIT = 4096;
// Reads the units of bytes [from, to) of the table that are not read yet,
// each run of them in one host read. Returns 0, or 1Eh when a unit could
// not be read (it is marked so, and its entries read as bad clusters).
int fat_table_need(const fat_volume &vol, size_t from, size_t to);

bool fat_cluster_valid(const fat_volume &vol, uint32_t cluster);
uint32_t fat_get(const fat_volume &vol, uint32_t cluster);
// Changes an entry in the kept table; fat_write_back writes the changes to
// every copy. fat_flush marks where the caller's changes are whole (they
// stay kept until the write-back) and returns 0.
void fat_set(fat_volume &vol, uint32_t cluster, uint32_t value);
int fat_flush(fat_volume &vol);

// Writes back what the volume keeps that the disk does not hold: clusters
// newly taken, chains linked on, the kept directory sectors, clusters freed,
// FAT32's information sector, each step to every copy before the next, so
// a cut leaves at worst lost clusters. Returns 0 or the DOS code.
int fat_write_back(fat_volume &vol);

// The clusters of the chain that begins at `first` (none for 0), walked to
// its end mark: 0Dh for a link out of the data area, a free or bad cluster
// inside it, or more links than the volume has clusters (a loop).
int fat_chain(const fat_volume &vol, uint32_t first, std::vector<uint32_t> *out);

// Takes the lowest free cluster (marked as an end of chain in the kept
// table, not yet written back); a cluster freed since the last write-back
// is taken only after one. 0 when none is free, or when the lowest free one
// lies past the end of an image shorter than its volume. A free cluster that
// an entry's broken chain still names is passed over once the claims are
// built: taking it would give two entries one cluster.
uint32_t fat_take_cluster(fat_volume &vol);
// Frees the clusters of `chain` in the kept table.
void fat_free_chain(fat_volume &vol, const std::vector<uint32_t> &chain);

uint64_t fat_cluster_offset(const fat_volume &vol, uint32_t cluster);

// Moves `count` bytes at byte `from` of the data held by `chain` (whose
// clusters must cover them), in runs of consecutive clusters: one host read
// or write per run.
int fat_chain_read(const fat_volume &vol, const std::vector<uint32_t> &chain, uint64_t from,
                   void *buffer, size_t count);
int fat_chain_write(const fat_volume &vol, const std::vector<uint32_t> &chain, uint64_t from,
                    const void *buffer, size_t count);

// Writes FAT32's information sector with the free count and next-free hint
// kept true (nothing on FAT12/16, or without a valid one).
int fat_write_fsinfo(fat_volume &vol);

// ---------------------------------------------------------------- directories

// The directory id: its first cluster; 0 for the FAT12/16 root region (the
// FAT32 root is its own first cluster).
uint32_t fat_root_id(const fat_volume &vol);
// The directory an entry's first-cluster field names (0 is the root).
uint32_t fat_dir_id_of(const fat_volume &vol, uint32_t cluster);

// The bytes of a directory, shared by its copies until one of them is
// changed through a non-const access (copy on write), so a lookup or a
// search copies nothing. shared_data() changes them in place for every copy
// that shares them: for what the disk now holds (fat_put_slots).
class dir_bytes {
  public:
    size_t size() const { return data_ ? data_->size() : 0; }
    bool empty() const { return size() == 0; }
    const unsigned char *data() const { return data_ ? data_->data() : nullptr; }
    unsigned char *data() { return own().data(); }
    unsigned char *end() {
        std::vector<unsigned char> &v = own();
        return v.data() + v.size();
    }
    void assign(size_t count, unsigned char value) {
        data_ = std::make_shared<std::vector<unsigned char>>(count, value);
    }
    void resize(size_t count) { own().resize(count); }
    void clear() { data_.reset(); }
    template <typename It> void insert(unsigned char *at, It first, It last) {
        std::vector<unsigned char> &v = own();
        v.insert(v.begin() + (at - v.data()), first, last);
    }
    bool same_as(const dir_bytes &other) const { return data_ == other.data_; }
    unsigned char *shared_data() const { return data_ ? data_->data() : nullptr; }

  private:
    std::vector<unsigned char> &own() {
        if (!data_)
            data_ = std::make_shared<std::vector<unsigned char>>();
        else if (data_.use_count() > 1)
            data_ = std::make_shared<std::vector<unsigned char>>(*data_);
        return *data_;
    }
    std::shared_ptr<std::vector<unsigned char>> data_;
};

struct fat_dir {
    uint32_t id = 0;
    uint32_t parent = 0; // the directory it was reached from (fat_locate; 0 for the root's)
    std::vector<uint32_t> clusters; // empty for the FAT12/16 root region
    dir_bytes bytes;
    // No two file entries share a name (found when read from the disk; the
    // engine's writes keep it so): a lookup may start where the last ended.
    bool unique_names = false;
    size_t slots() const { return bytes.size() / DIRENT_BYTES; }
    unsigned char *slot(size_t index) { return bytes.data() + index * DIRENT_BYTES; }
    const unsigned char *slot(size_t index) const { return bytes.data() + index * DIRENT_BYTES; }
};

// Reads the directory `id` (from the disk once while the volume is loaded,
// then from the kept copy).
int fat_read_dir(const fat_volume &vol, uint32_t id, fat_dir *dir);
// The kept copy of directory `id`, or null: valid until the volume is
// loaded again or the directory's first cluster is freed or taken.
const fat_dir *fat_kept_dir(const fat_volume &vol, uint32_t id);
// Keeps `dir` as the copy of its directory; fat_forget_dir drops it.
void fat_keep_dir(const fat_volume &vol, const fat_dir &dir);
void fat_forget_dir(const fat_volume &vol, uint32_t id);
// A slot written to the kept sectors directly: its kept copy takes it too.
void fat_kept_slot_changed(const fat_volume &vol, uint32_t id, size_t index,
                           const unsigned char *slot);
// Writes slots [first, first + count) of `dir` from its bytes.
int fat_write_slots(const fat_volume &vol, const fat_dir &dir, size_t first, size_t count);
// Writes `count` slots from `bytes` at slot `first` of `dir`: into the bytes
// `dir` shares with its other copies (the kept one among them), and to the
// kept sectors, with no copy of the directory.
int fat_put_slots(const fat_volume &vol, const fat_dir &dir, size_t first,
                  const unsigned char *bytes, size_t count);
// The byte offset of slot `index` in the volume.
uint64_t fat_slot_offset(const fat_volume &vol, const fat_dir &dir, size_t index);

// The padded 11-byte name of a short entry as DOS compares it: a first
// byte 05h stands for E5h.
fcb_name fat_entry_name(const unsigned char *slot);
// 1 for a slot that holds a file or directory a lookup can find: not free,
// not deleted, not a long-name piece, not the volume label.
bool fat_slot_is_file(const unsigned char *slot);
// 1 when a short entry's stored name holds what DOS forbids in a name: a
// control character (a first byte 05h stands for E5h), DEL, one of
// " * + , . / : ; < = > ? [ \ ] |, or a blank as its first byte (an empty
// base). A blank inside the base or the extension is kept, as DOS pads
// with blanks and fsck.fat accepts it; bytes of 80h and above are valid.
// The entries "." and ".." are not forbidden, nor is the volume label
// (no file's name). Searches and lookups pass
// such an entry over, so no program is handed a name that would steer a
// path somewhere else ("..\KEEP", a line feed).
bool fat_name_forbidden(const unsigned char *slot);

// Finds the short entry named `name` (case-insensitive on a-z) in `dir`:
// its slot index, or -1.
long fat_find(const fat_dir &dir, const fcb_name &name);

// ---------------------------------------------------------------- what a write may touch

// 0 when `dir` is a directory the engine may write entries into: the root,
// or a chain whose first cluster begins with "." naming that cluster and
// ".." naming the directory it was reached from (0 for the root); 0Dh
// otherwise (an entry that names a file's data as a directory).
int fat_dir_is_real(const fat_volume &vol, const fat_dir &dir);

// Builds the claims of the volume once per load: every directory reached
// from the root (each one checked as fat_dir_is_real checks it, and read
// once), every live entry's chain marked, a cluster reached by two chains
// marked as shared. Damaged directories and chains are marked as far as
// they go. Returns 0, or the host's read fault.
int fat_claims_build(fat_volume &vol);
// 0 when no cluster of `chain` is shared with another entry's chain; 0Dh
// when one is (freeing, extending or writing it would change another
// file); the host's read fault of building the claims.
int fat_chain_alone(fat_volume &vol, const std::vector<uint32_t> &chain);
// 0 when the engine may write into `dir`: a real directory whose clusters
// no other entry claims; 0Dh otherwise.
int fat_dir_writable(fat_volume &vol, const fat_dir &dir);

// ---------------------------------------------------------------- paths

struct fat_place {
    bool root = false;      // the path is the root itself
    bool exists = false;    // the entry exists (or the root)
    bool valid_name = true; // the last component is a valid DOS name
    fcb_name name;          // the last component, padded
    fat_dir dir;            // the directory holding the entry (the root for the root)
    long index = -1;        // the entry's slot in `dir`
    fat_dirent entry;       // its fields (a directory for the root)
};

// Resolves `path` (no drive; relative to the drive's current directory) on
// the volume. The last lookup of each drive is kept while the volume is
// not changed (a program that reads an entry's attributes and then sets
// them finds it once), and so is the way to the directory it ended in: a
// path that goes on from the same way with one more name is looked up in
// that directory alone (a program deletes a directory's files one after
// another). Returns 0 with *place filled when every directory on the way
// exists (the last component may not), 03h when one does not or the path
// is too long, or the code of a damaged directory.
int fat_locate(fat_volume &vol, const char *path, fat_place *place);
// After a service's change that wrote slots of the directories `changed`
// (or dropped their kept copies) and nothing else a lookup reads, with the
// volume at generation `before` just ahead of its one move on: the way to
// the directory of the last lookup stays kept unless it passes one of
// them (a lookup re-reads the directory it ends in).
void fat_lookup_carry(fat_volume &vol, uint64_t before, const uint32_t *changed, size_t count);

#endif
