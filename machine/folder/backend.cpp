// backend.cpp - the folder back end: the services of folder drives gathered
// into one table, and the naming of the working directory that the drive
// table asks of it.

#include <string>

#include "machine/backend.h"
#include "machine/drives/machine.h"
#include "machine/folder/folder.h"
#include "machine/folder/memory.h"
#include "machine/folder/paths.h"
#include "machine/folder/services.h"

namespace {

int directory_exists(int drive, const char *dos_dir) {
    return folder_host_dir(drive, dos_dir).empty() ? DOS_PATH_NOT_FOUND : 0;
}

// The long name of a search's match: its host name when that is not its
// DOS name ("readme.txt" behind README.TXT, "My Letter.txt" behind an alias).
const std::string *match_long_name(int, const find_record *record, bool *) {
    return folder_match_long_name(record);
}

// The drive table keeps the host working directory of the folder drive
// that holds it, and asks for its DOS name only when the drive's current
// directory is first wanted: the names come from this back end's views.
struct namer_registration {
    namer_registration() { machine_set_working_dir_namer(folder_dos_dir_of_host); }
} registration;

} // namespace

// Filled by member name. Nothing reads the table while statics are being
// initialized: backend_of hands it out when a service is first called.
const drive_backend folder_backend = [] {
    drive_backend b{};
    b.kind = "folder";
    b.find_first = folder_find_first;
    b.find_next = folder_find_next;
    b.get_attr = folder_get_attr;
    b.set_attr = folder_set_attr;
    b.remove = folder_remove;
    b.make_dir = folder_make_dir;
    b.remove_dir = folder_remove_dir;
    b.rename = folder_rename;
    b.entry_key = folder_entry_key;
    b.open = folder_open;
    b.create = folder_create;
    b.close = folder_close;
    b.read = folder_read;
    b.write = folder_write;
    b.directory_exists = directory_exists;
    b.forget = folder_forget_all;
    b.match_long_name = match_long_name;
    b.find_first_names = folder_find_first_names;
    b.find_complete = folder_find_complete;
    b.find_entry_key = folder_find_entry_key;
    b.copy = folder_copy;
    b.open_begin = folder_open_begin;
    b.open_finish = folder_open_finish;
    return b;
}();
