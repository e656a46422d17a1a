// backend.cpp - the folder back end: the services of folder drives gathered
// into one table, and the naming of the working directory that the drive
// table asks of it.
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "machine/backend.h"
#include "machine/folder/folder.h"
#include "machine/folder/paths.h"
#include "machine/folder/services.h"
#include "machine/folder/views.h"
#include "machine/folder/walk.h"
#include "machine/machine.h"

namespace {

int directory_exists(int drive, const char *dos_dir) {
    return folder_host_dir(drive, dos_dir).empty() ? 0x03 : 0;
}

void forget(void) {
    folder_forget_found();
    folder_forget_searches();
    folder_forget_views();
    folder_forget_dirs();
}

// The long name of a search's match: its host name when that is not its
// DOS name ("readme.txt" behind README.TXT, "My Letter.txt" behind an alias).
bool match_long_name(int, const find_record *record, std::string *long_name, bool *) {
    const std::string *host = folder_match_host_name(record);
    if (!host || host->compare(0, std::string::npos, record->name,
                               strnlen(record->name, sizeof record->name)) == 0)
        return false;
    *long_name = *host;
    return true;
}

// The services that change entries: what a search has just read of an
// entry no longer stands in for a read once one of them is called. Set
// attributes and delete of the very entry it has just read act on that
// read (a file-spec expansion that changes each match looks at each once).
int set_attr(int drive, const char *path, unsigned attrib) {
    found_entry found;
    bool known = folder_found_entry(drive, path, &found);
    folder_forget_found();
    return known ? folder_set_found_attr(found, attrib) : folder_set_attr(drive, path, attrib);
}
int remove(int drive, const char *path) {
    found_entry found;
    bool known = folder_found_entry(drive, path, &found);
    folder_forget_found();
    return known ? folder_remove_found(found) : folder_remove(drive, path);
}
int make_dir(int drive, const char *path) {
    folder_forget_found();
    return folder_make_dir(drive, path);
}
int remove_dir(int drive, const char *path) {
    folder_forget_found();
    return folder_remove_dir(drive, path);
}
int rename(int drive, const char *from, const char *to) {
    folder_forget_found();
    return folder_rename(drive, from, to);
}
int open(int drive, const char *path, int access, backend_file **file) {
    // Opening for writing marks the file for backup; opening for reading
    // changes nothing, and the file a search has just returned is opened
    // through what that search read (folder_found_open).
    if (access != DOS_READ) folder_forget_found();
    return folder_open(drive, path, access, file);
}
int create(int drive, const char *path, backend_file **file) {
    folder_forget_found();
    return folder_create(drive, path, file);
}

// The drive table keeps the host working directory of the folder drive
// that holds it, and asks for its DOS name only when the drive's current
// directory is first wanted: the names come from this back end's views.
struct namer_registration {
    namer_registration() { machine_set_working_dir_namer(folder_dos_dir_of_host); }
} registration;

} // namespace

const drive_backend folder_backend = {
    "folder",
    folder_find_first,
    folder_find_next,
    folder_get_attr,
    set_attr,
    remove,
    make_dir,
    remove_dir,
    rename,
    folder_entry_key,
    open,
    create,
    folder_close,
    folder_read,
    folder_write,
    directory_exists,
    forget,
    match_long_name,
    folder_find_first_names,
    folder_find_complete,
    folder_find_entry_key,
    folder_copy,
};
