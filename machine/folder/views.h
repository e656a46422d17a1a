// views.h - the DOS view of a host directory on a folder drive: every host
// entry under its one DOS name, in DOS-name order, and the views kept
// between calls (trusted between searches, checked when a name is missing,
// brought up to date by the machine's own changes).
#ifndef MACHINE_FOLDER_VIEWS_H
#define MACHINE_FOLDER_VIEWS_H

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "machine/folder/walk.h"
#include "machine/names/dosname.h"

// One entry of a view as the directory read found it: its DOS name in
// the padded form, and its host name as a place in the view's text (no
// block of its own: views are read for every directory searched).
struct view_entry {
    char name[11]; // the DOS name, padded (the bytes of an fcb_name)
    // The entry's type as the directory read gave it (d_type: DT_REG,
    // DT_DIR, DT_LNK, ...); DT_UNKNOWN (0) when the host did not say.
    unsigned char type;
    bool natural : 1; // holds its natural DOS name (not a collision variant)
    // Removed by the machine since the read. The host name stays, so that
    // a search under way, which lists the entries of the view it read,
    // still names the entry it listed.
    bool gone : 1;
    // The host name is the DOS name as a search record shows it
    // ("README.TXT" behind README.TXT): it is no long name.
    bool plain : 1;
    uint16_t length; // of the host name (a host name has at most 255 bytes)
    uint32_t at;     // where the host name begins in the view's text
};

// An entry the machine added to a view since the read: under its natural
// DOS name (the key it is kept by), of type DT_UNKNOWN when it may be a
// link.
struct added_entry {
    std::string host;
    unsigned char type;
};

// An entry of a view as its users see it: where its names lie (they hold
// while the view does; an added entry's while it is not removed), and
// what the view knows of it.
struct view_item {
    const char *name; // 11 bytes, padded
    const char *host; // NUL-terminated
    size_t host_length;
    unsigned char type;
    bool natural;
    bool plain;
    bool added;              // one of the entries the machine added since the read
    const view_entry *entry; // the read's entry (nullptr for one added)
};

// The DOS view of one host directory: every entry but "." and "..", keyed
// and ordered by DOS name. What a read of the directory found is one sorted
// array over one block of host names (no node and no string per entry:
// views are read for every directory searched); the entries the machine
// adds itself afterwards go into a small map beside it, and an entry it
// removes is only marked gone, so that neither change moves the other
// entries (a search lists the entries of the view in place).
struct dir_view {
    std::string text;                      // the host names of the read, each NUL-terminated
    std::vector<view_entry> read;          // sorted by name; never resized once read
    std::map<fcb_name, added_entry> added; // added by the machine since the read
    size_t live = 0;                       // entries not removed, in both

    // The entry of DOS name `name` into *out; false when there is none.
    bool find(const fcb_name &name, view_item *out) const;
    bool holds(const fcb_name &name) const {
        view_item item;
        return find(name, &item);
    }
    // The DOS name of the entry of host name `host_name` into *out; false
    // when the view has no such entry.
    bool dos_name_of(const std::string &host_name, fcb_name *out) const;
    bool empty() const { return live == 0; }
    // Marks the entry of host name `host_name` (mostly under DOS name
    // `name`) removed; false when the view has no such entry.
    bool remove(const fcb_name &name, const std::string &host_name);
    view_item item_of(const view_entry &e) const {
        return {e.name, text.data() + e.at, e.length, e.type, e.natural, e.plain, false, &e};
    }
    static view_item item_of(const std::pair<const fcb_name, added_entry> &e) {
        return {e.first.data(),
                e.second.host.c_str(),
                e.second.host.size(),
                e.second.type,
                true,
                false,
                true,
                nullptr};
    }
    // Calls f(item) for every entry, in DOS-name order.
    template <class F> void each(F f) const {
        auto more = added.begin();
        for (const view_entry &e : read) {
            if (e.gone) continue;
            for (; more != added.end() && memcmp(more->first.data(), e.name, 11) < 0; ++more)
                f(item_of(*more));
            f(item_of(e));
        }
        for (; more != added.end(); ++more)
            f(item_of(*more));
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

// The view of host directory `host_dir`, open as `dir` (the walk's
// handle, which any read goes through). With `fresh`, read anew (a
// search); otherwise the kept view as it stands, or a fresh read when none
// is kept. Kept views are trusted between searches: a search reads its
// directory afresh, a lookup that misses looks at the directory again, a
// located entry that has gone on the host makes its directory be read
// again, and every view is dropped after the command runner ran a child.
// Returns nullptr with *err = errno when the directory cannot be read.
std::shared_ptr<dir_view> folder_view(const std::string &host_dir, const dir_ref &dir, bool fresh,
                                      int *err);

// The host entry of DOS name `name` in `host_dir`: its host name and its
// type as the directory read gave it (DT_UNKNOWN when the host did not say,
// or for an entry the machine moved there). A name missing from a kept view
// is looked for again when the directory changed since (one stat) or when
// the view is racy. Returns false when there is none (or the directory
// cannot be read: *err != 0).
bool folder_lookup(const std::string &host_dir, const dir_ref &dir, const fcb_name &name,
                   std::string *host_name, unsigned char *type, int *err);

// Replacing, dropping or forgetting a kept view moves the generation of
// memory.h (what was resolved through it is resolved afresh); the first view
// of a directory and the machine's own additions and removals
// (folder_note_added, folder_note_removed), which leave every other entry's
// name as it was, do not. These forget and note calls are memory.cpp's.

// Forgets the kept view of `host_dir`: it was found out of date (a name in
// it leads to a host entry that has gone).
void folder_drop_view(const std::string &host_dir);
// Forgets the kept views of `host_dir` and of every directory below it
// (renamed or removed).
void folder_drop_views_below(const std::string &host_dir);

// Keeps the kept views right after the machine itself changed `host_dir`
// (open as `dir`, whose new time stamps the view takes):
// an entry added (of type `type`, DT_*) under a host name whose natural DOS
// name no other entry has or holds (its upper-case DOS name, or a long name
// that folder_new_name_holds accepted; any other drops the view), or one
// removed.
void folder_note_added(const std::string &host_dir, const dir_ref &dir,
                       const std::string &host_name, unsigned char type);
void folder_note_removed(const std::string &host_dir, const dir_ref &dir,
                         const std::string &host_name);
// 1 when an entry of host name `host_name` that the machine adds to
// `host_dir` would be named `name` there, now and in the next fresh read:
// `name` is its natural DOS name, and no entry of the directory holds
// `name` or has it as its natural name (so neither can another entry have
// that host name). Reads the directory when no view of it is kept; false
// when it cannot be read.
bool folder_new_name_holds(const std::string &host_dir, const dir_ref &dir,
                           const std::string &host_name, const fcb_name &name);
// 1 when an entry of host name `host_name`, which `host_dir` does not hold,
// may be made there and given the DOS name `name` for the run (longnames.h)
// although its own natural name is another: no entry of the directory holds
// `name` or has it as its natural name.
bool folder_name_can_be_given(const std::string &host_dir, const dir_ref &dir,
                              const std::string &host_name, const fcb_name &name);
// Forgets every kept view (the machine was reset, or a tree moved).
void folder_forget_views(void);

#endif
