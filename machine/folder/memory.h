// memory.h - the one owner of what the folder back end remembers between
// calls: the kept views of directories (views.h), the kept directory
// handles and the last real path read (walk.h), the last directories
// resolved (paths.cpp) and what a search has just read (search.cpp).
//
// One generation stands for every resolution made through the kept views:
// it moves on whenever a kept view is replaced, dropped or forgotten, or a
// directory is renamed or removed, and whatever was kept at another
// generation (a directory resolved, a handle kept by host path, a search's
// way of naming its entries) is resolved afresh.
//
// A service that changes entries announces each change exactly once, after
// making it: folder_changed for one entry, folder_changed_below for a
// directory whose whole tree moved or went. Nothing else is needed of it.
// An entry changed keeps every other entry's DOS name: the kept view of its
// directory is brought up to date in place (or dropped, that directory
// alone), so a loop of deletes or creates in one directory keeps what was
// resolved; and what a search has just read no longer stands in for a read.
#ifndef MACHINE_FOLDER_MEMORY_H
#define MACHINE_FOLDER_MEMORY_H

#include <string>

#include "machine/folder/walk.h"

// What happened to an entry.
enum entry_change {
    ENTRY_ADDED,   // made (created, a directory made, the target of a rename)
    ENTRY_REMOVED, // gone (deleted, a directory removed, the source of a rename)
    ENTRY_ALTERED, // the same entry with other attributes or data
};

// The entry `host_name` of the host directory `parent` (open as `dir`, the
// handle the service acted in) was changed by the machine. `type` (DT_*)
// is the type of an entry added: DT_UNKNOWN when it may be a link.
void folder_changed(const std::string &parent, const dir_ref &dir, const std::string &host_name,
                    entry_change change, unsigned char type = 0);

// The directory `host_dir` was renamed or removed by the machine: what was
// kept of it and of everything below it goes. Its entry in its parent is
// announced with folder_changed.
void folder_changed_below(const std::string &host_dir);

// What is kept of `host_dir` was found out of date: another program
// changed the directory (a name in its view leads to an entry gone).
void folder_found_stale(const std::string &host_dir);

// Forgets everything kept, on every folder drive (folder_backend.forget:
// the machine was reset, or a child of the command runner ran).
void folder_forget_all(void);

// The generation of what was resolved through the kept views, and its
// move on: the views layer moves it when it replaces, drops or forgets a
// kept view (the first view of a directory moves nothing: no walk went
// through a view that was not kept).
unsigned long folder_generation(void);
void folder_generation_moves(void);

#endif
