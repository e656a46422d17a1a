// services.h - the services of the folder back end, gathered into
// folder_backend (machine/backend.h) by backend.cpp; search.cpp holds the
// searches, files.cpp the entries and open files. Their contract is that
// of struct drive_backend.
#ifndef MACHINE_FOLDER_SERVICES_H
#define MACHINE_FOLDER_SERVICES_H

#include <stddef.h>

#include <sys/stat.h>

#include <string>

#include "machine/backend.h"
#include "machine/folder/walk.h"

int folder_find_first(int drive, const char *spec, unsigned attrib, find_record *record);
int folder_find_next(int drive, find_record *record);
// Ends every search (folder_forget_all, memory.h).
void folder_forget_searches(void);
// The host name of the entry that the last successful find first or find
// next on `record` returned (the string holds until the next call), when it is
// not the name the record shows ("readme.txt" behind README.TXT, "My
// Letter.txt" behind an alias); nullptr when it is, for "." and ".." and
// for a search that is no longer kept.
const std::string *folder_match_long_name(const find_record *record);
// The names search, the fields it left out, the identity of an entry found.
int folder_find_first_names(int drive, const char *spec, unsigned attrib, find_record *record);
int folder_find_complete(int drive, find_record *record);
int folder_find_entry_key(int drive, const find_record *record, dos_entry_key *key);
// The attribute byte of the host entry `host_name` of `host_dir` as the
// search that returned an entry last has read it a moment ago (that very
// entry), or reads it through that search's open directory (another entry
// of the same directory); false when no search under way stands for it.
bool folder_found_attrib(const std::string &host_dir, const std::string &host_name,
                         unsigned *attrib);
// The same for a path that names the entry the search returned last by the
// directory part of the search's spec and its DOS name, found without
// resolving the path; false when the path is any other.
bool folder_found_attrib_of_path(int drive, const char *path, unsigned *attrib);
// Opens for reading, through that search's open directory, the regular
// file that such a path names (the search's entry, as it is now); -1 when
// the path is any other, or when the entry is not plainly a regular file
// any more: the caller then opens it by the full way, which finds every
// refusal and its code.
int folder_found_open(int drive, const char *path);
// What such an open opens: the search's open directory and the host name
// of the regular file the path names; false where folder_found_open gives -1
// without an open.
bool folder_found_regular(int drive, const char *path, dir_ref *dir, std::string *host_name);
// The entry that the search returned last, as that search has just read it,
// when `path` names it as above and it is plainly a regular file or a
// directory (no link): the search's open directory, the host names, its
// stat and attribute byte. False when the path is any other, or when the
// entry must be judged on the full way.
struct found_entry {
    int drive;
    dir_ref dir;           // the directory the search read, open
    std::string host_dir;  // its host path
    std::string host_name; // the entry's
    struct stat st;        // the search's stat of it
    unsigned attrib;       // the attribute byte the search read
};
bool folder_found_entry(int drive, const char *path, found_entry *out);
// The identity of the entry such a path names, from the search's stat
// (what a link inside the drive leads to, as entry keys are).
bool folder_found_key(int drive, const char *path, dos_entry_key *key);
// Ends that: the machine has changed an entry (memory.h calls it).
void folder_forget_found(void);

// The entries. Set attributes and delete of the entry that
// folder_found_entry gives act on the search's read of it, with no second
// look; every change made is announced to memory.h.
int folder_get_attr(int drive, const char *path, unsigned *attrib);
int folder_set_attr(int drive, const char *path, unsigned attrib);
int folder_remove(int drive, const char *path);
int folder_make_dir(int drive, const char *path);
int folder_remove_dir(int drive, const char *path);
int folder_rename(int drive, const char *from, const char *to);
int folder_entry_key(int drive, const char *path, dos_entry_key *key);

int folder_open(int drive, const char *path, int access, backend_file **file);
int folder_create(int drive, const char *path, backend_file **file);
int folder_close(backend_file *file);
// The two steps of an open for reading (backend.h): the second only opens
// the host file the first judged.
int folder_open_begin(int drive, const char *path, backend_file **file);
int folder_open_finish(backend_file *file);
int folder_read(backend_file *file, void *buffer, size_t count, size_t *done);
int folder_write(backend_file *file, const void *buffer, size_t count, size_t *done);
int folder_copy(backend_file *source, backend_file *target);

#endif
