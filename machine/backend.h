// backend.h - the seam between the DOS services and the kinds of drive.
//
// Every file service of frame/dos.h is carried out by the back end of the
// drive it names: folder drives (machine/folder/) and volume drives, the
// machine's own FAT engine (machine/fat/), listed with the kind each serves
// in machine/backends.cpp. The services layer (machine/services/) parses the
// drive of each path, refuses what every kind refuses alike (no drive, a
// path of more than 143 characters, a rename across drives), picks the
// drive's back end once (backend_of), and calls it; it keeps the handle
// table and routes a search by the drive letter in byte 0 of the search
// record. A back end never calls dos_fail: it returns the DOS code and the
// services layer records it.
//
// Paths handed to a back end are the caller's text without the drive
// ("\DOCS\A.TXT", "SUB\*.*", "..\X"): relative ones are relative to
// machine_current_dir(drive); "." and ".." resolve on the DOS path and stay
// at the root; each back end parses components with the rules of
// machine/names/dosname.h.
#ifndef MACHINE_BACKEND_H
#define MACHINE_BACKEND_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "frame/dos.h"

// A back end's open file, as its open or create made it: each back end
// derives its own record from this one and casts back to it. The services
// layer maps a DOS handle to one of these and hands it to the back end
// that made it.
struct backend_file {};

struct drive_backend {
    const char *kind; // "folder", "volume": for messages and tests

    // Searches. find_first fills `record` with the first match and keeps
    // what the search needs in record->reserved[1..20] (byte 0 is the drive
    // letter, set by the services layer); find_next continues the search
    // that `record` holds. The end of the matches is 12h.
    int (*find_first)(int drive, const char *spec, unsigned attrib, find_record *record);
    int (*find_next)(int drive, find_record *record);

    // Entries.
    int (*get_attr)(int drive, const char *path, unsigned *attrib);
    int (*set_attr)(int drive, const char *path, unsigned attrib);
    int (*remove)(int drive, const char *path);
    int (*make_dir)(int drive, const char *path);
    int (*remove_dir)(int drive, const char *path);
    int (*rename)(int drive, const char *from, const char *to); // both on `drive`
    // The identity of an entry: equal keys, same entry. Keys of different
    // back ends never compare equal.
    int (*entry_key)(int drive, const char *path, dos_entry_key *key);

    // Files. A write that falls short returns 0 with *done < count and sets
    // error_number to 28 itself (the one case a back end sets it).
    int (*open)(int drive, const char *path, int access, backend_file **file);
    int (*create)(int drive, const char *path, backend_file **file);
    int (*close)(backend_file *file);
    int (*read)(backend_file *file, void *buffer, size_t count, size_t *done);
    int (*write)(backend_file *file, const void *buffer, size_t count, size_t *done);

    // 0 when the absolute DOS directory `dos_dir` ("\" or "\A\B") exists on
    // `drive`, else the DOS code (03h). Used to check a current directory.
    int (*directory_exists)(int drive, const char *dos_dir);

    // Forgets everything kept about every drive of this kind (the tests'
    // machine_reset, a child of the command runner that may have changed
    // the drives).
    void (*forget)(void);

    // The long name of the entry that the last successful find first or
    // find next on `record` returned, or nullptr when it has none; the
    // string is the back end's and holds until its next search service.
    // *from_volume is set when it is a volume's long name (which a folder
    // drive's alias of it may not match; the services layer sets it false
    // before the call). The services layer notes every match through it
    // (longname_note, machine/names/longnames.h). Optional: nullptr, no
    // entry of the back end has a long name.
    const std::string *(*match_long_name)(int drive, const find_record *record,
                                          bool *from_volume) = nullptr;

    // Optional operations: a back end may leave each null, and the services
    // layer then does without it as described.

    // A names search (dos_find_first_names): as find_first, but a record
    // need only be exact in its name and its directory bit (frame/dos.h
    // says which fields may be left out). Null: find_first serves, whose
    // records are exact in every field. A back end that gives this gives
    // find_complete too.
    int (*find_first_names)(int drive, const char *spec, unsigned attrib,
                            find_record *record) = nullptr;
    // Fills the fields that a names search left out of the entry `record`
    // holds, as find_first would have filled them. Null: nothing was left out.
    int (*find_complete)(int drive, find_record *record) = nullptr;
    // The identity of the entry `record` holds, as entry_key gives it for
    // its path. Null: the services layer answers 01h and the caller takes
    // the entry's path to dos_entry_key_of.
    int (*find_entry_key)(int drive, const find_record *record, dos_entry_key *key) = nullptr;
    // Moves the rest of `source` to `target`, both files of this back end,
    // without the data passing through the machine (dos_copy_data). Returns
    // 0 at the end of `source`; -1 when a write fell short (error_number 28
    // set, as write sets it); 1 when it stopped for the services layer to go
    // on through the buffer with read and write from where it stands (it
    // cannot move these files so, or met a failure that read and write will
    // meet again and report). Null: every copy goes through the buffer.
    int (*copy)(backend_file *source, backend_file *target) = nullptr;
    // The first step of an open for reading (dos_open_begin): as open with
    // DOS_READ, but the file it gives may wait for open_finish to make the
    // host's open, which touches nothing of the back end but that file and
    // so may run beside its other services. open_finish returns 0, or
    // nonzero when the host's open failed (the services layer then closes
    // the file and reports nothing). Null: open serves, whole.
    int (*open_begin)(int drive, const char *path, backend_file **file) = nullptr;
    int (*open_finish)(backend_file *file) = nullptr;
};

// The back end of each kind of drive that has one (folder/backend.cpp,
// fat/backend.cpp). backends.cpp lists them with the kind each serves.
extern const drive_backend folder_backend;
extern const drive_backend volume_backend;

// The back end of `drive` (0 = A:), or nullptr when the letter maps to no
// usable drive (none, or a host path that does not exist).
const drive_backend *backend_of(int drive);

// Forgets what every back end kept (the forget of each): machine_reset, and
// the command runner after a child that may have changed the drives.
void machine_forget_backends(void);

#endif
