// backend.cpp - the file services of volume drives: the back end that the
// services layer calls for a drive mapped to a FAT image or device. Each
// service is one session on the volume (engine.h): the image locked for its
// duration, what was kept of it checked against the image, the table read
// once and kept. Names are the 8.3 short names; long-name entries are
// passed over, so an entry made with a long name shows its short name.
#include <string.h>

#include "machine/backend.h"
#include "machine/fat/engine.h"
#include "machine/fat/sectors.h"
#include "machine/machine.h"

namespace {

const int ACCESS_DENIED = 0x05;

void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}

uint32_t get32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// ---------------------------------------------------------------- searches

// The directories that searches read lately, by drive, directory and the
// volume's generation: find next reads its directory again only when the
// volume changed since.
struct dir_snapshot {
    int drive = -1;
    uint64_t generation = 0;
    fat_dir dir;
};
const size_t SNAPSHOTS = 8;
dir_snapshot snapshots[SNAPSHOTS];
size_t next_snapshot = 0;

const fat_dir *kept_dir(const fat_volume &vol, uint32_t id) {
    for (const dir_snapshot &s : snapshots)
        if (s.drive == vol.drive && s.generation == vol.generation && s.dir.id == id) return &s.dir;
    return nullptr;
}

const fat_dir &keep_dir(const fat_volume &vol, fat_dir &&dir) {
    dir_snapshot &s = snapshots[next_snapshot];
    next_snapshot = (next_snapshot + 1) % SNAPSHOTS;
    s.drive = vol.drive;
    s.generation = vol.generation;
    s.dir = std::move(dir);
    return s.dir;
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

// Fills `record` with the first entry at or after the record's position
// that matches; false at the directory's end. The record holds the pattern
// (1-11), the mask (12), the next slot (13-16) and the directory (17-20).
bool advance(const fat_volume &vol, const fat_dir &dir, find_record *record) {
    fcb_name pattern(reinterpret_cast<const char *>(record->reserved + 1), 11);
    unsigned mask = record->reserved[12];
    for (size_t i = get32(record->reserved + 13); i < dir.slots(); ++i) {
        const unsigned char *slot = dir.slot(i);
        if (slot[0] == DIRENT_END) break;
        if (slot[0] == DIRENT_DELETED || slot[DIRENT_ATTRIB] == ATTRIB_LONG_NAME) continue;
        if (!search_admits(mask, slot[DIRENT_ATTRIB])) continue;
        fcb_name name = fat_entry_name(slot);
        if (!fcb_matches(pattern, name)) continue;
        fat_dirent entry;
        fat_dirent_get(slot, vol.bpb.fat_bits, &entry);
        put32(record->reserved + 13, (uint32_t)(i + 1));
        record->attrib = entry.attrib;
        record->time = entry.time;
        record->date = entry.date;
        record->size = entry.size;
        fcb_put_record_name(name.data(), record->name);
        return true;
    }
    put32(record->reserved + 13, (uint32_t)dir.slots());
    return false;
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
    put32(record->reserved + 17, id);
    return advance(*s.vol, *dir, record) ? 0 : 0x12;
}

int volume_find_next(int drive, find_record *record) {
    fat_session s(drive, false);
    if (s.code) return s.code;
    uint32_t id = get32(record->reserved + 17);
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
    key->dev = (1ull << 63) | (volume_identity(drive) >> 1);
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

// The writing services, until the engine writes: access denied, after the
// checks that any service makes of the volume.
int writing_refused(int drive) {
    fat_session s(drive, false);
    return s.code ? s.code : ACCESS_DENIED;
}

int volume_set_attr(int drive, const char *, unsigned) {
    return writing_refused(drive);
}

int volume_remove(int drive, const char *) {
    return writing_refused(drive);
}

int volume_make_dir(int drive, const char *) {
    return writing_refused(drive);
}

int volume_remove_dir(int drive, const char *) {
    return writing_refused(drive);
}

int volume_rename(int drive, const char *, const char *) {
    return writing_refused(drive);
}

// ---------------------------------------------------------------- files

struct volume_file : backend_file {
    int drive = -1;
    bool writing = false;
    uint64_t slot_offset = 0; // where its entry lies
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
    int code = volume_read(vol.drive, file->slot_offset, slot, sizeof slot);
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
    fat_session s(drive, false);
    if (s.code) return s.code;
    fat_place place;
    int code = fat_locate(*s.vol, path, &place);
    if (code != 0) return code;
    if (place.root) return ACCESS_DENIED;
    if (!place.exists) return 0x02;
    if (place.entry.attrib & ATTR_DIRECTORY) return ACCESS_DENIED;
    if (access == DOS_WRITE) return ACCESS_DENIED; // until the engine writes
    volume_file *f = new volume_file;
    f->drive = drive;
    f->entry = place.entry;
    f->slot_offset = fat_slot_offset(*s.vol, place.dir, (size_t)place.index);
    code = file_chain(*s.vol, f->entry, &f->chain);
    if (code != 0) {
        delete f;
        return code;
    }
    f->generation = s.vol->generation;
    *file = f;
    return 0;
}

int volume_create(int drive, const char *, backend_file **) {
    return writing_refused(drive);
}

int volume_close(backend_file *file) {
    delete static_cast<volume_file *>(file);
    return 0;
}

int volume_read_file(backend_file *handle, void *buffer, size_t count, size_t *done) {
    volume_file *file = static_cast<volume_file *>(handle);
    *done = 0;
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

int volume_write_file(backend_file *, const void *, size_t, size_t *done) {
    *done = 0;
    return ACCESS_DENIED;
}

void volume_forget(void) {
    fat_forget_all();
    for (dir_snapshot &s : snapshots)
        s = dir_snapshot();
}

} // namespace

const drive_backend volume_backend = {
    "volume",        volume_find_first, volume_find_next,  volume_get_attr,
    volume_set_attr, volume_remove,     volume_make_dir,   volume_remove_dir,
    volume_rename,   volume_entry_key,  volume_open,       volume_create,
    volume_close,    volume_read_file,  volume_write_file, volume_directory_exists,
    volume_forget,
};
