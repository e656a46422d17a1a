// paths.h - DOS paths on a folder drive: where a DOS path leads among the
// host entries of the drive's folder, and the DOS path of a host directory.
#ifndef MACHINE_FOLDER_PATHS_H
#define MACHINE_FOLDER_PATHS_H

#include <string>

#include "machine/folder/folder.h"
#include "machine/folder/walk.h"
#include "machine/names/dosname.h"

// Where a DOS path leads on a folder drive.
struct dos_place {
    int drive = -1;
    std::string dos;       // absolute, upper case, no drive: "\" or "\A\B"
    bool root = false;     // the drive's root itself (no entry of its own)
    std::string parent;    // host path of the directory holding the entry
    dir_ref dir;           // that directory as the walk opened it (the root's own for the root)
    std::string host;      // host path of the entry ("" when it does not exist)
    std::string host_name; // its host name ("" when it does not exist)
    fcb_name name;         // its DOS name (valid_name only)
    bool valid_name = false;
    bool exists = false;
    // The entry is a symbolic link that leads outside the drive's folder:
    // it is reported and acted on as the link itself, never followed (as it
    // was judged during the resolution; every service that acts through an
    // entry judges it again by follow_entry).
    bool outside = false;
};

// Resolves `path` (no drive; relative to the drive's current directory
// when it does not begin with a separator) on the folder drive `drive` up
// to its last component. Returns 0 when the directory that holds the last
// component exists (place->exists then tells whether the entry does), else
// the DOS code: 03h (no such directory, a path whose full form passes 143
// characters), 05h (a directory on the way is a link leading outside the
// drive's folder: it is never entered).
int locate(int drive, const char *path, dos_place *place);

// Locates the entry `name` (one component as given) of the host directory
// `host_dir`, open as `dir`, on `drive`: fills every field of *place but
// `dos` and `root`, as locate does for a path's last component (`exists`
// false when there is no such entry). 0, or the errno when the directory
// cannot be read.
int locate_in_dir(int drive, const std::string &host_dir, const dir_ref &dir,
                  const std::string &name, dos_place *place);

// The DOS path ("\" or "\A\B~1XY") of a host directory `host_dir` (a real
// path) that lies inside the folder of `drive`; "\" when it cannot be named.
std::string folder_dos_dir_of_host(int drive, const std::string &host_dir);

#endif
