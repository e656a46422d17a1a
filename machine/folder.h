// folder.h - the folder drives inside the machine: the DOS names of host
// entries (upper-cased 8.3 names and hashed aliases), the DOS view of a host
// directory, the entry data DOS reports (attribute byte, packed date and
// time, size), and the resolution of DOS paths to host paths. Shared by
// paths.cpp, search.cpp and files.cpp; frame/ and tools/ never see it.
#ifndef MACHINE_FOLDER_H
#define MACHINE_FOLDER_H

#include <stdint.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "machine/dosname.h"

// ---------------------------------------------------------------- names

// The DOS name a host name takes when nothing collides with it: the name
// itself upper-cased when that is a valid 8.3 name, otherwise its alias
// with salt 0.
fcb_name natural_dos_name(const std::string &host_name, bool *is_alias);

// The hashed alias BASE~XYZ.EXT of `host_name`; salts 1, 2, ... give the
// further variants taken when an alias is already in use.
fcb_name alias_dos_name(const std::string &host_name, unsigned salt);

// ---------------------------------------------------------------- views

struct view_entry {
    std::string host; // the host name in its directory
    bool natural;     // holds its natural DOS name (not a collision variant)
};

// The DOS view of one host directory: every entry but "." and "..", keyed
// and ordered by DOS name. What a read of the directory found is one sorted
// array (no node per entry: views are read for every directory searched);
// the entries the machine adds itself afterwards go into a small map beside
// it, and an entry it removes is only marked gone (its host name emptied),
// so that neither change moves the other entries.
struct dir_view {
    typedef std::pair<fcb_name, view_entry> named_entry;
    std::vector<named_entry> read;        // sorted by name; host "" = removed
    std::map<fcb_name, view_entry> added; // added by the machine since the read
    size_t live = 0;                      // entries not removed, in both

    // The entry of DOS name `name`, or nullptr.
    const view_entry *find(const fcb_name &name) const;
    bool empty() const { return live == 0; }
    // Marks the entry of host name `host_name` (mostly under DOS name
    // `name`) removed; false when the view has no such entry.
    bool remove(const fcb_name &name, const std::string &host_name);
    // Calls f(name, entry) for every entry, in DOS-name order.
    template <class F> void each(F f) const {
        auto more = added.begin();
        for (const named_entry &e : read) {
            if (e.second.host.empty()) continue;
            for (; more != added.end() && more->first < e.first; ++more)
                f(more->first, more->second);
            f(e.first, e.second);
        }
        for (; more != added.end(); ++more)
            f(more->first, more->second);
    }
    // Entries per natural name, counted when the machine first changes the
    // view itself (`counted`).
    std::unordered_map<std::string, int> natural_count;
    bool counted = false;
    // What the view was read from, to tell when the directory changed.
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {0, 0}, ctime = {0, 0};
    // The directory was changed so shortly before it was read that a
    // change in the same clock tick might not show in its time stamps: a
    // name missing from such a view is looked for again.
    bool racy = false;
};

// The view of host directory `host_dir`. With `fresh`, read anew (a
// search); otherwise the kept view as it stands, or a fresh read when none
// is kept. Kept views are trusted between searches: a search reads its
// directory afresh, a lookup that misses looks at the directory again, a
// located entry that has gone on the host makes its directory be read
// again, and every view is dropped after the command runner ran a child.
// Returns nullptr with *err = errno when the directory cannot be read.
std::shared_ptr<dir_view> folder_view(const std::string &host_dir, bool fresh, int *err);

// The host entry of DOS name `name` in `host_dir`. A name missing from a
// kept view is looked for again when the directory changed since (one stat)
// or when the view is racy. Returns false when there is none (or the
// directory cannot be read: *err != 0).
bool folder_lookup(const std::string &host_dir, const fcb_name &name, std::string *host_name,
                   int *err);

// Changes whenever a kept view is replaced, dropped or forgotten, so that
// what was resolved through the kept views holds while it stays the same.
// The first view of a directory does not change it: no walk went through a
// view that was not kept. The machine's own additions and removals (folder_note_added,
// folder_note_removed), which leave every other entry's name as it was, do
// not change it.
unsigned long folder_views_generation(void);

// Forgets the kept view of `host_dir`: it was found out of date (a name in
// it leads to a host entry that has gone).
void folder_drop_view(const std::string &host_dir);

// Keeps the kept views right after the machine itself changed `host_dir`:
// an entry added under its upper-case DOS name, or one removed.
void folder_note_added(const std::string &host_dir, const std::string &host_name);
void folder_note_removed(const std::string &host_dir, const std::string &host_name);
// Forgets every kept view (the machine was reset, or a tree moved).
void folder_forget_views(void);

// ---------------------------------------------------------------- entries

// The data DOS reports for one entry.
struct entry_data {
    unsigned attrib;
    uint16_t time, date;
    uint32_t size;
};

// The entry data of the host entry `host_name` in the host directory
// `host_dir`, open as `dir_fd` (-1: not open; the entry is then reached by
// its full path). Dot names are hidden without user.DOSATTRIB. Symbolic
// links are followed; a dangling one reports itself. Returns false when the
// entry is gone.
bool entry_data_at(int dir_fd, const std::string &host_dir, const std::string &host_name,
                   entry_data *data);

// The attribute byte alone (same rules); false when the entry is gone.
bool attrib_of(const std::string &host_path, const std::string &host_name, const struct stat &st,
               unsigned *attrib);

// Reads user.DOSATTRIB of `host_path` (hex text or the binary form).
// Returns false when there is none or it cannot be read.
bool read_dosattrib(const std::string &host_path, unsigned *bits);

// ---------------------------------------------------------------- paths

// Where a DOS path leads on a folder drive.
struct dos_place {
    int drive = -1;
    std::string dos;       // absolute, upper case, no drive: "\" or "\A\B"
    bool root = false;     // the drive's root itself (no entry of its own)
    std::string parent;    // host path of the directory holding the entry
    std::string host;      // host path of the entry ("" when it does not exist)
    std::string host_name; // its host name ("" when it does not exist)
    fcb_name name;         // its DOS name (valid_name only)
    bool valid_name = false;
    bool exists = false;
};

// Resolves `path` up to its last component. Returns 0 when the directory
// that holds the last component exists (place->exists then tells whether
// the entry does), else the DOS code: 03h (no such directory, no drive, a
// path of more than 143 characters), 15h (a volume drive: not ready).
int locate(const char *path, dos_place *place);

// The host path of the drive's root folder.
std::string drive_root(int drive);

#endif
