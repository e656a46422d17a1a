// services.h - the file services of volume drives, as backend.cpp gathers
// them into volume_backend: searches (search.cpp), entries and directories
// (entries.cpp) and open files (files.cpp), each one session on the volume
// (engine.h); and the entry-slot routines those files share. Services
// return 0 or a DOS code and never call dos_fail.
#ifndef MACHINE_FAT_SERVICES_H
#define MACHINE_FAT_SERVICES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "machine/backend.h"
#include "machine/fat/engine.h"

// ---------------------------------------------------------------- searches (search.cpp)

int fat_find_first(int drive, const char *spec, unsigned attrib, find_record *record);
int fat_find_next(int drive, find_record *record);
int fat_entry_key(int drive, const char *path, dos_entry_key *key);
// The long name of the entry that the last find first or find next on
// `record` returned (its long-name entries, else its short name in the
// case its entry gives it), with *from_volume set; nullptr when it has
// none. The string holds until the drive's next search.
const std::string *fat_match_long_name(int drive, const find_record *record, bool *from_volume);
// Forgets the long names the searches returned.
void fat_forget_searches(void);

// ---------------------------------------------------------------- entries (entries.cpp)

int fat_get_attr(int drive, const char *path, unsigned *attrib);
int fat_set_attr(int drive, const char *path, unsigned attrib);
int fat_remove(int drive, const char *path);
int fat_make_dir(int drive, const char *path);
int fat_remove_dir(int drive, const char *path);
int fat_rename(int drive, const char *from, const char *to);
int fat_directory_exists(int drive, const char *dos_dir);

// ---------------------------------------------------------------- files (files.cpp)

int fat_open(int drive, const char *path, int access, backend_file **file);
int fat_create(int drive, const char *path, backend_file **file);
int fat_close(backend_file *file);
int fat_read_file(backend_file *file, void *buffer, size_t count, size_t *done);
int fat_write_file(backend_file *file, const void *buffer, size_t count, size_t *done);

// ---------------------------------------------------------------- entry slots (entries.cpp)

// 1 for an unused or deleted slot.
bool fat_slot_free(const unsigned char *slot);
// The long-name pieces that belong to the short entry at `index`: the
// slots just before it, as many as run back with its checksum.
size_t fat_long_name_slots(const fat_dir &dir, size_t index);
// Locates the entry `path` names (the root among them): 0, 02h when it
// does not exist, or the code of fat_locate.
int fat_locate_entry(fat_volume &vol, const char *path, fat_place *place);
// The directory id of a located directory; 03h when the place is none.
int fat_located_dir(const fat_volume &vol, const fat_place &place, uint32_t *id);
// An entry's date and time set to now.
void fat_stamp_now(fat_dirent *entry);
// The 11 bytes a name is stored as: a first byte E5h as 05h.
void fat_store_name(unsigned char *slot, const fcb_name &name);
// Writes `entry` into slot `index` of `dir`.
int fat_put_entry(const fat_volume &vol, fat_dir *dir, size_t index, const fat_dirent &entry);
// Finds the slots of a new entry named `name` in `dir`: the long-name
// entries that the run last returned under that name (see longnames.h),
// filled in directly before the entry, and the entry's own slot, zeroed.
// *index is the entry's slot and *first the first slot to write.
int fat_place_new_entry(fat_session &s, fat_dir *dir, const fcb_name &name, size_t *first,
                        size_t *index);

#endif
