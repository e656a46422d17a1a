// paths.cpp - the services of frame/dos.h on paths, over the drive back
// ends. Each service parses the drive of its path (or takes the current
// drive), refuses what every kind of drive refuses alike (no path, a path of
// more than 143 characters, a letter that maps to no drive or to a host path
// that does not exist: 03h, with the drive's warning the first time; a
// rename across drives: 11h), hands the rest of the path to the drive's
// back end and records a failure with dos_fail. It also keeps the transfer
// record of the searches, routing find next by the drive letter in byte 0
// of the record, and resets the machine for the tests (machine_reset).
// The services on open files are in handles.cpp.
#include <string.h>

#include "frame/dos.h"
#include "machine/backend.h"
#include "machine/drives/machine.h"
#include "machine/names/dosname.h"
#include "machine/names/longnames.h"
#include "machine/services/route.h"

namespace {

find_record default_record;
find_record *transfer = &default_record;

// The drive a path names, by its letter "X:" (either case), or the current
// drive; -1 for anything else before a colon. *rest is the path after it.
int drive_of(const char *path, const char **rest) {
    *rest = path;
    if (path[0] == '\0' || path[1] != ':') return machine_current_drive();
    *rest = path + 2;
    char c = path[0];
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
}

} // namespace

int route(const char *path, int *drive, const char **rest, const drive_backend **backend) {
    if (!path || strlen(path) > DOS_PATH_MAX) return DOS_PATH_NOT_FOUND;
    *drive = drive_of(path, rest);
    *backend = backend_of(*drive);
    if (*backend) return 0;
    const drive_entry &entry = drive_at(*drive);
    if (entry.kind == DRIVE_MISSING)
        machine_warn_drive(*drive, machine_missing_reason(entry.host));
    else
        machine_warn_drive(*drive, "");
    return DOS_PATH_NOT_FOUND;
}

namespace {

// Cleared by a program that makes no entries: nothing would ask for a
// long name noted.
bool long_names_wanted = true;

// Remembers the long name of the entry a search just returned in `record`
// (machine/names/longnames.h), as the back end's match_long_name gives it.
void note_match(const drive_backend *backend, int drive, const find_record *record) {
    if (!long_names_wanted) return;
    if (record->attrib & ATTR_VOLUME) return; // a label names no entry
    bool from_volume = false;
    const std::string *long_name =
        backend->match_long_name ? backend->match_long_name(drive, record, &from_volume) : nullptr;
    static const std::string none;
    if (!long_name) long_name = &none;
    // An entry without a long name, while none is kept, would only forget
    // what is not there (the common case of a walk: no name to parse, no
    // note to make).
    if (long_name->empty() && longname_none_kept()) return;
    fcb_name name;
    if (!parse_record_name(record->name, &name)) return; // "." and ".." too
    longname_note(name, *long_name, from_volume);
}

} // namespace

void machine_reset(void) {
    machine_release_volumes();
    machine_forget_drives();
    machine_forget_backends();
    longname_forget();
    long_names_wanted = true;
    transfer = &default_record;
}

void dos_begin_program(void) {
    machine_keep_volumes();
    console_guard_stdout();
}

void dos_makes_no_entries(void) {
    long_names_wanted = false;
}

// ---------------------------------------------------------------- searches

void dos_set_dta(find_record *record) {
    transfer = record ? record : &default_record;
}

// Starts a search on the transfer record: a full one, or with `names_only`
// a names search where the back end has one (its records exact in name
// and directory bit). A search that find_first serves (every full one) notes
// the long name of what it found.
static int start_search(const char *spec, unsigned attrib, bool names_only) {
    find_record *record = transfer;
    int drive;
    const char *rest;
    const drive_backend *backend;
    int code = route(spec, &drive, &rest, &backend);
    if (code != 0) {
        record->reserved[0] = 0; // no search: find next ends at once
        return dos_fail(code);
    }
    bool names = names_only && backend->find_first_names;
    code = names ? backend->find_first_names(drive, rest, attrib, record)
                 : backend->find_first(drive, rest, attrib, record);
    record->reserved[0] = (unsigned char)('A' + drive);
    if (code != 0) return dos_fail(code);
    if (!names) note_match(backend, drive, record);
    return 0;
}

int dos_find_first(const char *spec, unsigned attrib) {
    return start_search(spec, attrib, false);
}

int dos_find_first_names(const char *spec, unsigned attrib) {
    return start_search(spec, attrib, true);
}

// The back end of the search that the transfer record holds, or nullptr.
static const drive_backend *search_backend(const find_record *record, int *drive) {
    unsigned char letter = record->reserved[0];
    if (letter < 'A' || letter > 'Z') return nullptr;
    *drive = letter - 'A';
    return backend_of(*drive);
}

int dos_find_complete(void) {
    int drive;
    const drive_backend *backend = search_backend(transfer, &drive);
    if (!backend) return dos_fail(DOS_NO_MORE_FILES);
    if (!backend->find_complete) return 0; // its records are complete
    int code = backend->find_complete(drive, transfer);
    return code == 0 ? 0 : dos_fail(code);
}

int dos_find_entry_key(dos_entry_key *key) {
    int drive;
    const drive_backend *backend = search_backend(transfer, &drive);
    if (!backend) return dos_fail(DOS_NO_MORE_FILES);
    int code = backend->find_entry_key ? backend->find_entry_key(drive, transfer, key)
                                       : DOS_INVALID_FUNCTION;
    return code == 0 ? 0 : dos_fail(code);
}

int dos_find_next(void) {
    find_record *record = transfer;
    unsigned char letter = record->reserved[0];
    if (letter < 'A' || letter > 'Z') return dos_fail(DOS_NO_MORE_FILES);
    int drive = letter - 'A';
    const drive_backend *backend = backend_of(drive);
    if (!backend) return dos_fail(DOS_NO_MORE_FILES);
    int code = backend->find_next(drive, record);
    if (code != 0) return dos_fail(code);
    note_match(backend, drive, record);
    return 0;
}

// ---------------------------------------------------------------- entries

// A service on the entry a path names: routes the path to its drive's
// back end, calls `service` there with the rest of the arguments, and
// records a failure.
template <class... Params, class... Args>
int on_path(const char *path, int (*drive_backend::*service)(int, const char *, Params...),
            Args... args) {
    int drive;
    const char *rest;
    const drive_backend *backend;
    int code = route(path, &drive, &rest, &backend);
    if (code == 0) code = (backend->*service)(drive, rest, args...);
    return code == 0 ? 0 : dos_fail(code);
}

int dos_get_attr(const char *path, unsigned *attrib) {
    return on_path(path, &drive_backend::get_attr, attrib);
}

int dos_set_attr(const char *path, unsigned attrib) {
    return on_path(path, &drive_backend::set_attr, attrib);
}

int dos_delete(const char *path) {
    return on_path(path, &drive_backend::remove);
}

int dos_mkdir(const char *path) {
    return on_path(path, &drive_backend::make_dir);
}

int dos_rmdir(const char *path) {
    return on_path(path, &drive_backend::remove_dir);
}

int dos_rename(const char *from, const char *to) {
    if (!from || !to) return dos_fail(DOS_PATH_NOT_FOUND);
    const char *from_rest, *to_rest;
    int from_drive = drive_of(from, &from_rest), to_drive = drive_of(to, &to_rest);
    if (from_drive != to_drive) return dos_fail(DOS_NOT_SAME_DEVICE);
    int drive;
    const drive_backend *backend;
    int code = route(from, &drive, &from_rest, &backend);
    if (code == 0 && strlen(to) > DOS_PATH_MAX) code = DOS_PATH_NOT_FOUND;
    if (code == 0) code = backend->rename(drive, from_rest, to_rest);
    return code == 0 ? 0 : dos_fail(code);
}

int dos_entry_key_of(const char *path, dos_entry_key *key) {
    return on_path(path, &drive_backend::entry_key, key);
}

int dos_same_entry(const char *path_a, const char *path_b) {
    // Compares without recording a failure: "not the same" is no error.
    int drive_a, drive_b;
    const char *rest_a, *rest_b;
    const drive_backend *backend_a, *backend_b;
    dos_entry_key a, b;
    if (route(path_a, &drive_a, &rest_a, &backend_a) != 0 ||
        route(path_b, &drive_b, &rest_b, &backend_b) != 0 || backend_a != backend_b)
        return 0;
    if (backend_a->entry_key(drive_a, rest_a, &a) != 0 ||
        backend_b->entry_key(drive_b, rest_b, &b) != 0)
        return 0;
    return a.dev == b.dev && a.ino == b.ino;
}
