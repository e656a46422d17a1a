// files.cpp - open files on volume drives: open, create, read, write and
// close. A handle keeps its entry's place and its chain, taken afresh when
// the volume changed since; a write puts the data first, then the new
// clusters chained, then linked to the file, then the entry's size.
#include <string.h>

#include <vector>

#include "machine/drives/machine.h"
#include "machine/fat/engine.h"
#include "machine/fat/services.h"
#include "machine/sectors/sectors.h"

namespace {

struct fat_file : backend_file {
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
    return chain->size() < needed ? DOS_INVALID_DATA : 0;
}

// Takes the file's entry and chain afresh when the volume changed since
// they were taken (another program, or another service of this one).
int refresh(const fat_volume &vol, fat_file *file) {
    if (file->generation == vol.generation) return 0;
    unsigned char slot[DIRENT_BYTES];
    int code = sectors_read_kept(vol.drive, file->slot_offset, slot, sizeof slot);
    if (code != 0) return code;
    if (memcmp(slot, file->entry.name, 11) != 0 || (slot[DIRENT_ATTRIB] & ATTR_DIRECTORY))
        return DOS_INVALID_HANDLE; // the entry went: the handle names nothing any more
    fat_dirent_get(slot, vol.bpb.fat_bits, &file->entry);
    code = file_chain(vol, file->entry, &file->chain);
    if (code != 0) return code;
    file->generation = vol.generation;
    return 0;
}

// Writes the handle's entry (size, first cluster, date and time of now).
int update_entry(const fat_volume &vol, fat_file *file) {
    fat_stamp_now(&file->entry);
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

} // namespace

int fat_open(int drive, const char *path, int access, backend_file **file) {
    if (access != DOS_READ && access != DOS_WRITE) return DOS_INVALID_ACCESS;
    fat_session s(drive, access == DOS_WRITE);
    if (s.code) return s.code;
    fat_place place;
    int code = fat_locate(*s.vol, path, &place);
    if (code != 0) return code;
    if (place.root) return DOS_ACCESS_DENIED;
    if (!place.exists) return DOS_FILE_NOT_FOUND;
    if (place.entry.attrib & ATTR_DIRECTORY) return DOS_ACCESS_DENIED;
    if (access == DOS_WRITE) {
        if (place.entry.attrib & ATTR_READONLY) return DOS_ACCESS_DENIED;
        if (!sectors_writable(drive)) return DOS_ACCESS_DENIED;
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
        code = fat_put_entry(*s.vol, &place.dir, (size_t)place.index, place.entry);
        if (code != 0) return code;
    }
    fat_file *f = new fat_file;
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
int fat_create(int drive, const char *path, backend_file **file) {
    fat_session s(drive, true);
    if (s.code) return s.code;
    fat_volume &vol = *s.vol;
    fat_place place;
    int code = fat_locate(vol, path, &place);
    if (code != 0) return code;
    if (place.root) return DOS_ACCESS_DENIED;
    if (!place.valid_name) return DOS_PATH_NOT_FOUND;
    size_t index, first;
    std::vector<uint32_t> old_chain;
    fat_dirent entry;
    if (place.exists) {
        if (place.entry.attrib & (ATTR_DIRECTORY | ATTR_READONLY)) return DOS_ACCESS_DENIED;
        if (!sectors_writable(drive)) return DOS_ACCESS_DENIED;
        code = fat_chain(vol, place.entry.first_cluster, &old_chain);
        if (code == 0) code = fat_dir_writable(vol, place.dir);
        if (code == 0) code = fat_chain_alone(vol, old_chain);
        if (code != 0) return code;
        index = first = (size_t)place.index;
        entry = place.entry;
        entry.attrib |= ATTR_ARCHIVE;
    } else {
        if (!sectors_writable(drive)) return DOS_ACCESS_DENIED;
        code = fat_dir_writable(vol, place.dir);
        if (code != 0) return code;
        code = fat_place_new_entry(s, &place.dir, place.name, &first, &index);
        if (code != 0) return code;
        memset(&entry, 0, sizeof entry);
        fat_store_name(entry.name, place.name);
        entry.attrib = ATTR_ARCHIVE;
    }
    s.written();
    entry.first_cluster = 0;
    entry.size = 0;
    fat_stamp_now(&entry);
    fat_dirent_put(place.dir.slot(index), vol.bpb.fat_bits, entry);
    code = fat_write_slots(vol, place.dir, first, index - first + 1);
    if (code != 0) return code;
    if (!old_chain.empty()) {
        fat_free_chain(vol, old_chain);
        code = fat_flush(vol);
        if (code != 0) return code;
    }
    fat_file *f = new fat_file;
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

int fat_close(backend_file *file) {
    delete static_cast<fat_file *>(file);
    return 0;
}

int fat_read_file(backend_file *handle, void *buffer, size_t count, size_t *done) {
    fat_file *file = static_cast<fat_file *>(handle);
    *done = 0;
    if (file->writing)
        return DOS_INVALID_HANDLE; // opened for writing only, as a host descriptor is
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

// Write: the clusters it needs past the chain taken lowest-free-first; the
// data written first, then the new clusters chained in every FAT copy, then
// linked to the file, then the entry's size and time. A full disk writes
// what fits and falls short (error number 28); nothing is left linked that
// holds no data of the file.
int fat_write_file(backend_file *handle, const void *buffer, size_t count, size_t *done) {
    fat_file *file = static_cast<fat_file *>(handle);
    *done = 0;
    if (!file->writing)
        return DOS_INVALID_HANDLE; // opened for reading only, as a host descriptor is
    fat_session s(file->drive, true);
    if (s.code) return s.code;
    fat_volume &vol = *s.vol;
    if (!sectors_writable(file->drive)) return DOS_ACCESS_DENIED;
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
        return DOS_INVALID_DATA;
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
