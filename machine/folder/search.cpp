// search.cpp - find first / find next on folder drives.
//
// A search reads its directory's DOS view once, at find first, into a list
// of its own ("." and ".." first below the root, then the entries in DOS-name
// order), kept by the machine under a search number. The record holds what
// DOS keeps in its reserved bytes: the drive letter (byte 0), the padded
// search pattern (1-11), the attribute mask (12), the position of the next
// entry in the list (13-16) and the search number (17-20). So several
// records can search at once, each continuing where it stands (a copy of a
// record goes on from its own position while the search lives). A search
// that reaches its end frees its list; a search restarted on the same
// record frees the old one; and only the most recent searches are kept, so
// abandoned ones cannot pile up.
//
// A names search (folder_find_first_names) reads the data of an entry only
// where its record needs it to be exact in name and directory bit: an entry
// that the directory read shows to be a regular file cannot be a
// directory, and ".." is one; the data of those is read when asked for
// (folder_find_complete). The search keeps the identity of the entry it
// last returned, from the stat it made.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <vector>

#include "fatcodec/fatcodec.h"
#include "frame/dos.h"
#include "machine/drives/machine.h"
#include "machine/folder/entries.h"
#include "machine/folder/memory.h"
#include "machine/folder/paths.h"
#include "machine/folder/services.h"
#include "machine/folder/views.h"
#include "machine/names/dosname.h"

namespace {

const size_t SEARCHES_MAX = 1024;
// Searches that hold their directory open (the rest reach their entries by
// full path), so that abandoned searches cannot use up the descriptors.
const int OPEN_DIRECTORIES_MAX = 64;
int open_directories = 0;

// The directory of a search, open for reading as the walk reached it, so
// that each entry is reached by its name alone relative to the very
// directory that was read. Released with the search.
struct dir_handle {
    dir_ref dir;
    dir_handle() = default;
    dir_handle(const dir_handle &) = delete;
    dir_handle &operator=(const dir_handle &) = delete;
    dir_handle(dir_handle &&other) noexcept : dir(std::move(other.dir)) {}
    dir_handle &operator=(dir_handle &&other) noexcept {
        if (this != &other) {
            release();
            dir = std::move(other.dir);
        }
        return *this;
    }
    ~dir_handle() { release(); }
    // Keeps `opened` (the directory the search read), or lets it go when
    // too many searches hold theirs.
    void adopt(const dir_ref &opened) {
        if (!opened || open_directories >= OPEN_DIRECTORIES_MAX) return;
        dir = opened;
        ++open_directories;
    }
    void release() {
        if (!dir) return;
        dir.reset();
        --open_directories;
    }
};

enum entry_kind { PLAIN, DOT, DOTDOT };

// An entry of a search's list as entry_at gives it: its names point into
// the view the search read (which the search holds, and whose read entries
// stay in place).
struct search_entry {
    entry_kind kind;
    unsigned char type; // as the directory read gave it (DT_UNKNOWN: not known)
    bool plain;         // the host name is the DOS name as the record shows it
    uint16_t host_length;
    const char *name; // the padded DOS name (11 bytes)
    const char *host; // the host name, NUL-terminated
};

view_entry special_entry(const char (&name)[12]) {
    view_entry e{};
    memcpy(e.name, name, 11);
    e.type = DT_DIR;
    return e;
}

// What the list of a search holds for "." and "..".
const view_entry dot_entry = special_entry(".          ");
const view_entry dotdot_entry = special_entry("..         ");

// The host name of `e` is `name`.
bool host_is(const search_entry &e, const std::string &name) {
    return e.host_length == name.size() && memcmp(e.host, name.data(), name.size()) == 0;
}

// The host name of `e` as a string, in one string kept for it (no block of
// its own for each entry a search reads); it holds until the next call.
const std::string &host_text(const search_entry &e) {
    static std::string text;
    text.assign(e.host, e.host_length);
    return text;
}

// The padded name `name` (11 bytes) matches the padded search `pattern`
// ("?" matches any byte), as fcb_matches tells.
bool name_matches(const fcb_name &pattern, const char *name) {
    for (size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

struct search_state {
    const find_record *owner;             // the record the search was started on
    std::string dir_host;                 // the directory searched
    std::string parent_host;              // what its ".." names
    time_t dir_mtime;                     // the directory's last write when it was read, for "."
    dir_handle dir;                       // the directory open (none: walked again when needed)
    std::shared_ptr<const dir_view> view; // what the list points into
    // The entries listed: the view's read ones, and dot_entry and
    // dotdot_entry first below the root.
    std::vector<const view_entry *> list;
    fcb_name pattern;
    unsigned mask;
    bool names_only = false; // a names search
    // The entry last returned: its position in `list`, whether its record
    // has every field, and its identity when its stat was made.
    uint32_t last = UINT32_MAX;
    bool last_complete = false;
    bool last_keyed = false;
    dos_entry_key last_key = {0, 0};
    unsigned last_attrib = 0; // its attribute byte, when complete
    struct stat last_st;      // its stat, when keyed
    // How the directory was named, to know a path of one of its entries
    // without resolving it: the drive, the directory part of the spec as
    // given, the drive's current directory then, and the generation of the
    // kept views after the directory was read.
    int drive = -1;
    std::string dir_text;
    std::string dos; // the DOS path of the directory searched
    std::string current;
    unsigned long generation = 0;
};

// The entry at place `at` of the list of `s`.
search_entry entry_at(const search_state &s, size_t at) {
    const view_entry *e = s.list[at];
    if (e == &dot_entry || e == &dotdot_entry)
        return {e == &dot_entry ? DOT : DOTDOT, DT_DIR, false, 0, e->name, ""};
    return {PLAIN, e->type, e->plain, e->length, e->name, s.view->text.data() + e->at};
}

std::map<uint32_t, search_state> searches;
uint32_t next_search = 1;

// The search asked for last, kept at hand: a walk asks for the same one
// at every entry, twice (find next, then its long name).
uint32_t at_hand_id = 0;
search_state *at_hand = nullptr;

// The search of number `id`, or nullptr.
search_state *search_numbered(uint32_t id) {
    if (at_hand && id == at_hand_id) return at_hand;
    auto found = searches.find(id);
    if (found == searches.end()) return nullptr;
    at_hand_id = id;
    at_hand = &found->second;
    return at_hand;
}

void end_search(std::map<uint32_t, search_state>::iterator at) {
    if (&at->second == at_hand) at_hand = nullptr;
    searches.erase(at);
}

// The search that returned an entry last, and when: get attributes of that
// very entry right after it takes the attribute byte the search has just
// read, rather than reading it again. Any change the machine makes ends
// that (memory.h tells it, folder_forget_found), and so does time: only what was read a
// moment ago stands in for a read.
uint32_t last_search = 0;
struct timespec last_found_at;
const long long FOUND_FRESH_NANOSECONDS = 100000000LL; // 0.1 s

void note_found(uint32_t id) {
    last_search = id;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &last_found_at);
}

bool found_is_fresh(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    long long elapsed = (long long)(now.tv_sec - last_found_at.tv_sec) * 1000000000LL +
                        (now.tv_nsec - last_found_at.tv_nsec);
    return elapsed >= 0 && elapsed <= FOUND_FRESH_NANOSECONDS;
}

// The directory the search read: its own handle, or (a search past the
// ones that hold theirs) the walk's handle of its host path; nullptr when
// it cannot be reached any more.
dir_ref searched_dir(const search_state &s) {
    if (s.dir.dir) return s.dir.dir;
    dir_ref dir;
    return walk_host_dir(s.drive, s.dir_host, &dir) == 0 ? dir : nullptr;
}

// The stat of the directory that ".." names, reached by the walk.
bool stat_parent(const search_state &s, struct stat *st) {
    dir_ref parent;
    return walk_host_dir(s.drive, s.parent_host, &parent) == 0 && fstat(parent->fd, st) == 0;
}

// The entry's data; *keyed tells whether *st holds its stat.
bool data_of(const search_state &s, const search_entry &e, entry_data *data, struct stat *st,
             bool *keyed) {
    *keyed = e.kind != DOT;
    if (e.kind == PLAIN) {
        dir_ref dir = searched_dir(s);
        return dir && entry_data_at(s.drive, dir, host_text(e), data, st);
    }
    // "." and ".." are plain directory entries, as in a FAT directory: "."
    // has the time the directory had when the search read it.
    time_t when = s.dir_mtime;
    if (e.kind == DOTDOT) {
        if (!stat_parent(s, st)) return false;
        when = st->st_mtime;
    }
    data->attrib = ATTR_DIRECTORY;
    data->size = 0;
    dos_pack_time(when, &data->date, &data->time);
    return true;
}

// The record's name: "NAME.EXT" (no dot without an extension), "." or
// "..", NUL-padded, written straight from the padded form.
void put_name(const search_entry &e, char (&out)[13]) {
    memset(out, 0, sizeof out);
    if (e.kind != PLAIN) {
        memcpy(out, e.kind == DOT ? "." : "..", e.kind == DOT ? 1 : 2);
        return;
    }
    fcb_put_record_name(e.name, out);
}

// True when a names search may leave the data of `e` unread: its mask
// admits every entry (no attribute is needed to pass it), and the directory
// read shows the entry to be a regular file, which is never a directory;
// or it is "..", a directory whose date alone would need a stat. Links,
// entries of unknown type and every other kind are read as find first
// reads them.
bool may_defer(const search_state &s, const search_entry &e) {
    if (!s.names_only || !mask_admits(s.mask, ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY))
        return false;
    if (e.kind == DOTDOT) return true;
    return e.kind == PLAIN && e.type == DT_REG;
}

void put_data(const entry_data &data, find_record *record) {
    record->attrib = (unsigned char)data.attrib;
    record->time = data.time;
    record->date = data.date;
    record->size = data.size;
}

// Fills `record` with the first entry at or after the record's position
// that matches; false when there is none.
bool advance(search_state &s, find_record *record) {
    for (uint32_t at = le32(record->reserved + 13); at < s.list.size(); ++at) {
        search_entry e = entry_at(s, at);
        entry_data data;
        struct stat st;
        bool keyed = false;
        if (!name_matches(s.pattern, e.name)) continue;
        // "." and ".." are directories: a mask without that bit passes them by unread.
        if (e.kind != PLAIN && !mask_admits(s.mask, ATTR_DIRECTORY)) continue;
        bool complete = !may_defer(s, e);
        if (!complete)
            data = {e.kind == DOTDOT ? (unsigned)ATTR_DIRECTORY : 0u, 0, 0, 0};
        else if (!data_of(s, e, &data, &st, &keyed) || !mask_admits(s.mask, data.attrib))
            continue;
        put_le32(record->reserved + 13, at + 1);
        put_data(data, record);
        put_name(e, record->name);
        s.last = at;
        s.last_complete = complete;
        s.last_keyed = keyed;
        s.last_attrib = data.attrib;
        if (keyed) {
            s.last_key = {(uint64_t)st.st_dev, (uint64_t)st.st_ino};
            s.last_st = st;
        }
        return true;
    }
    return false;
}

// The search pattern of the name part of a spec: "." and ".." name those
// entries; anything else is parsed as DOS parses a name, with wildcards.
bool pattern_of(const std::string &name, fcb_name *pattern) {
    if (name == "." || name == "..") {
        *pattern = fcb_name(11, ' ');
        pattern->replace(0, name.size(), name);
        return true;
    }
    return parse_component(name, true, pattern);
}

void forget_search_of(const find_record *record) {
    auto old = searches.find(le32(record->reserved + 17));
    if (old != searches.end() && old->second.owner == record) end_search(old);
}

// The search that `record` holds and the position of the entry in it;
// false when the search has ended.
bool search_of(const find_record *record, search_state **s, uint32_t *at) {
    search_state *found = search_numbered(le32(record->reserved + 17));
    uint32_t next = le32(record->reserved + 13);
    if (!found || next == 0 || next > found->list.size()) return false;
    *s = found;
    *at = next - 1;
    return true;
}

// A walk searches a subdirectory of the directory it searched last: when
// `dir_text` is the directory part of that search's spec, as given, and one
// plain name more, and the kept views and the drive's current directory
// are as they were, the directory is that search's entry of that name,
// found in the view it read and entered from its handle, with no walk from
// the root. False when that does not hold (the caller locates the path).
bool locate_below_last_search(int drive, const std::string &dir_text, dos_place *place) {
    auto found = searches.find(last_search);
    if (found == searches.end()) return false;
    const search_state &s = found->second;
    if (!s.dir.dir || s.drive != drive || s.generation != folder_generation() ||
        s.current != machine_current_dir(drive) || dir_text.size() < s.dir_text.size() + 2 ||
        dir_text.compare(0, s.dir_text.size(), s.dir_text) != 0)
        return false;
    std::string name = dir_text.substr(s.dir_text.size(), dir_text.size() - s.dir_text.size() - 1);
    if (name == "." || name == ".." || name.find_first_of("\\/") != std::string::npos) return false;
    *place = dos_place();
    if (!parse_component(name, false, &place->name)) return false;
    place->dos = dos_normalize(machine_current_dir(drive), (dir_text + ".").c_str());
    if (2 + place->dos.size() > DOS_PATH_MAX) return false; // the caller's locate refuses it
    return locate_in_dir(drive, s.dir_host, s.dir.dir, name, place) == 0 && place->exists;
}

int find_first(int drive, const char *spec, unsigned attrib, bool names_only, find_record *record) {
    forget_search_of(record);

    // The directory part and the name part after it.
    size_t length = strlen(spec), cut = 0;
    for (size_t i = 0; i < length; ++i)
        if (spec[i] == '\\' || spec[i] == '/') cut = i + 1;
    std::string dir_text(spec, cut), name_text(spec + cut);
    if (name_text.empty()) return DOS_PATH_NOT_FOUND;

    // The directory itself is found as the entry "." inside it; reading it
    // below shows that it is a directory.
    dos_place place;
    int code = locate_below_last_search(drive, dir_text, &place)
                   ? 0
                   : locate(drive, (dir_text + ".").c_str(), &place);
    if (code != 0) return code;
    if (!place.exists) return DOS_PATH_NOT_FOUND;
    if (place.outside) return DOS_ACCESS_DENIED; // a link leading out of the drive is never entered

    search_state s;
    s.drive = drive;
    s.owner = record;
    s.mask = attrib & 0xFF;
    s.names_only = names_only;
    bool valid_pattern = pattern_of(name_text, &s.pattern);
    if (!valid_pattern || s.mask == ATTR_VOLUME) { // labels only: a folder has none
        // A directory that is none fails first, as on every other path.
        dir_ref dir;
        int err = place.root ? 0 : enter_dir(drive, place.dir, place.host_name, false, &dir);
        if (err == LEADS_OUTSIDE) return DOS_ACCESS_DENIED;
        if (err != 0) return DOS_PATH_NOT_FOUND;
        return valid_pattern ? DOS_NO_MORE_FILES : DOS_FILE_NOT_FOUND;
    }

    // Found through a kept view, the directory may have been removed or
    // renamed by another program since, and another may have its name now:
    // the view that named it is dropped and the directory located again.
    // The directory is entered from the one above it, as the walk judged
    // it, and read through the handle that entering it gave.
    dir_ref dir;
    int err = enter_dir(drive, place.dir, place.root ? "." : place.host_name, true, &dir);
    if ((err == ENOENT || err == ENOTDIR) && !place.root) {
        folder_found_stale(place.parent);
        code = locate(drive, (dir_text + ".").c_str(), &place);
        if (code != 0) return code;
        if (!place.exists) return DOS_PATH_NOT_FOUND;
        if (place.outside) return DOS_ACCESS_DENIED;
        err = enter_dir(drive, place.dir, place.host_name, true, &dir);
    }
    if (err == LEADS_OUTSIDE) return DOS_ACCESS_DENIED;
    std::shared_ptr<dir_view> view;
    if (err == 0) view = folder_view(place.host, dir, true, &err);
    if (!view) return host_error_to_dos(err, true);
    s.dir_host = place.host;
    s.parent_host = place.root ? place.host : place.parent;
    s.dir_mtime = view->mtime.tv_sec;
    s.dir.adopt(dir);
    // The walks below it (a walker's next search) go on from this handle.
    struct stat identity;
    identity.st_dev = view->dev;
    identity.st_ino = view->ino;
    keep_dir(place.host, dir, &identity);
    s.drive = drive;
    s.dir_text = dir_text;
    s.dos = place.dos;
    s.current = machine_current_dir(drive);
    s.generation = folder_generation();
    s.list.reserve(view->live + 2);
    if (!place.root) {
        s.list.push_back(&dot_entry);
        s.list.push_back(&dotdot_entry);
    }
    // The view was read just now: its entries are the read ones, in DOS-name
    // order, none gone and none added by the machine yet, and they stay in
    // place (the machine's later changes mark them or go beside them).
    for (const view_entry &e : view->read)
        s.list.push_back(&e);
    s.view = view;

    memset(record->reserved, 0, sizeof record->reserved);
    record->reserved[0] = (unsigned char)('A' + place.drive);
    memcpy(record->reserved + 1, s.pattern.data(), 11);
    record->reserved[12] = (unsigned char)s.mask;
    if (!advance(s, record)) return DOS_NO_MORE_FILES;

    if (searches.size() >= SEARCHES_MAX) end_search(searches.begin()); // the oldest
    uint32_t id = next_search++;
    if (next_search == 0) next_search = 1;
    put_le32(record->reserved + 17, id);
    searches[id] = std::move(s);
    note_found(id);
    return 0;
}

} // namespace

int folder_find_first(int drive, const char *spec, unsigned attrib, find_record *record) {
    return find_first(drive, spec, attrib, false, record);
}

int folder_find_first_names(int drive, const char *spec, unsigned attrib, find_record *record) {
    return find_first(drive, spec, attrib, true, record);
}

int folder_find_complete(int, find_record *record) {
    search_state *s;
    uint32_t at;
    if (!search_of(record, &s, &at)) return DOS_NO_MORE_FILES;
    if (s->last == at && s->last_complete) return 0;
    entry_data data;
    struct stat st;
    bool keyed;
    if (!data_of(*s, entry_at(*s, at), &data, &st, &keyed)) return DOS_FILE_NOT_FOUND;
    put_data(data, record);
    if (s->last == at) {
        s->last_complete = true;
        s->last_keyed = keyed;
        s->last_attrib = data.attrib;
        if (keyed) {
            s->last_key = {(uint64_t)st.st_dev, (uint64_t)st.st_ino};
            s->last_st = st;
        }
    }
    return 0;
}

int folder_find_entry_key(int, const find_record *record, dos_entry_key *key) {
    search_state *s;
    uint32_t at;
    if (!search_of(record, &s, &at)) return DOS_NO_MORE_FILES;
    if (s->last == at && s->last_keyed) {
        *key = s->last_key;
        return 0;
    }
    search_entry e = entry_at(*s, at);
    struct stat st;
    bool found;
    dir_ref dir = e.kind == DOTDOT ? nullptr : searched_dir(*s), target_dir;
    std::string target_name;
    if (e.kind == DOTDOT)
        found = stat_parent(*s, &st);
    else if (!dir)
        found = false;
    else if (e.kind == DOT)
        found = fstat(dir->fd, &st) == 0;
    else {
        int r = follow_entry(s->drive, dir, host_text(e), &target_dir, &target_name, &st);
        found = r == 0 || r == LEADS_OUTSIDE;
    }
    if (!found) return DOS_FILE_NOT_FOUND;
    key->dev = (uint64_t)st.st_dev;
    key->ino = (uint64_t)st.st_ino;
    return 0;
}

int folder_find_next(int, find_record *record) {
    uint32_t id = le32(record->reserved + 17);
    search_state *found = search_numbered(id);
    if (!found) return DOS_NO_MORE_FILES;
    if (advance(*found, record)) {
        note_found(id);
        return 0;
    }
    end_search(searches.find(id));
    return DOS_NO_MORE_FILES;
}

namespace {

// The search that returned an entry last, when `path` names that entry by
// the directory part of the search's spec and its DOS name (found without
// resolving the path) and the search's read of it is a moment ago;
// nullptr when the path is any other.
const search_state *found_of_path(int drive, const char *path) {
    auto found = searches.find(last_search);
    if (found == searches.end()) return nullptr;
    const search_state &s = found->second;
    if (s.last >= s.list.size() || entry_at(s, s.last).kind != PLAIN) return nullptr;
    // The path is the directory part of the search's spec, as given, and a
    // name: while the kept views and the current directory are as they
    // were, that directory is the one searched, and the name is the entry's
    // when it parses to the entry's DOS name.
    size_t length = strlen(path), cut = 0;
    for (size_t i = 0; i < length; ++i)
        if (path[i] == '\\' || path[i] == '/') cut = i + 1;
    if (s.drive != drive || cut != s.dir_text.size() ||
        s.dir_text.compare(0, cut, path, cut) != 0 || s.current != machine_current_dir(drive))
        return nullptr;
    if (!component_names(path + cut, s.list[s.last]->name) || !found_is_fresh()) return nullptr;
    if (s.generation == folder_generation()) return &s;
    // A kept view has changed since the search read its directory (a copy
    // into a directory written a moment ago reads that one afresh): the
    // path stands for the entry when it still resolves to it, which the
    // kept views tell without a look at the host once resolved.
    dos_place place;
    if (locate(drive, path, &place) != 0 || !place.exists || place.root ||
        place.parent != s.dir_host || !host_is(entry_at(s, s.last), place.host_name))
        return nullptr;
    return &s;
}

} // namespace

bool folder_found_attrib_of_path(int drive, const char *path, unsigned *attrib) {
    const search_state *s = found_of_path(drive, path);
    if (!s || !s->last_complete) return false;
    *attrib = s->last_attrib;
    return true;
}

bool folder_found_regular(int drive, const char *path, dir_ref *dir, std::string *host_name) {
    const search_state *s = found_of_path(drive, path);
    if (!s || !s->dir.dir) return false;
    // An entry that the directory read showed to be a regular file is
    // opened by its name without following a link: whatever regular file
    // holds the name now is the one the path names, inside the directory.
    // A link (and an entry of a type the host did not tell) is judged
    // afresh on the full way.
    search_entry e = entry_at(*s, s->last);
    if (e.type != DT_REG) return false;
    *dir = s->dir.dir;
    host_name->assign(e.host, e.host_length);
    return true;
}

int folder_found_open(int drive, const char *path) {
    dir_ref dir;
    std::string name;
    if (!folder_found_regular(drive, path, &dir, &name)) return -1;
    return open_regular_at(dir->fd, name.c_str(), O_RDONLY);
}

bool folder_found_entry(int drive, const char *path, found_entry *out) {
    const search_state *s = found_of_path(drive, path);
    if (!s || !s->dir.dir || !s->last_complete || !s->last_keyed) return false;
    // Only an entry that the directory read showed to be a regular file or
    // a directory, and that the search's stat (never following a link)
    // found so: a link is judged afresh on the full way, each time. The
    // search's descriptor is the directory the walk judged, so what is
    // done relative to it stays inside it, whatever another program has
    // made of the path since.
    search_entry e = entry_at(*s, s->last);
    if (!(e.type == DT_REG && S_ISREG(s->last_st.st_mode)) &&
        !(e.type == DT_DIR && S_ISDIR(s->last_st.st_mode)))
        return false;
    out->drive = s->drive;
    out->dir = s->dir.dir;
    out->host_dir = s->dir_host;
    out->host_name.assign(e.host, e.host_length);
    out->st = s->last_st;
    out->attrib = s->last_attrib;
    return true;
}

bool folder_found_key(int drive, const char *path, dos_entry_key *key) {
    const search_state *s = found_of_path(drive, path);
    if (!s || !s->last_keyed) return false;
    *key = s->last_key;
    return true;
}

bool folder_found_attrib(const std::string &host_dir, const std::string &host_name,
                         unsigned *attrib) {
    auto found = searches.find(last_search);
    if (found == searches.end() || !found_is_fresh()) return false;
    const search_state &s = found->second;
    if (s.dir_host != host_dir) return false;
    if (s.last < s.list.size() && s.last_complete && entry_at(s, s.last).kind == PLAIN &&
        host_is(entry_at(s, s.last), host_name)) {
        *attrib = s.last_attrib;
        return true;
    }
    // Another entry of the directory searched: reached through the
    // search's descriptor, by its name alone.
    entry_data data;
    if (!s.dir.dir || !entry_data_at(s.drive, s.dir.dir, host_name, &data)) return false;
    *attrib = data.attrib;
    return true;
}

void folder_forget_found(void) {
    last_search = 0;
}

void folder_forget_searches(void) {
    searches.clear();
    at_hand = nullptr;
}

const std::string *folder_match_long_name(const find_record *record) {
    search_state *s;
    uint32_t at;
    if (!search_of(record, &s, &at)) return nullptr;
    search_entry e = entry_at(*s, at);
    if (e.kind != PLAIN || e.plain) return nullptr;
    size_t length = strnlen(record->name, sizeof record->name);
    if (e.host_length == length && memcmp(e.host, record->name, length) == 0) return nullptr;
    static std::string long_name; // holds until the next call
    long_name.assign(e.host, e.host_length);
    return &long_name;
}
