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
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "frame/dos.h"
#include "machine/dosname.h"
#include "machine/folder/entries.h"
#include "machine/folder/paths.h"
#include "machine/folder/services.h"
#include "machine/folder/views.h"
#include "machine/machine.h"

namespace {

const size_t SEARCHES_MAX = 1024;
// Searches that hold their directory open (the rest reach their entries by
// full path), so that abandoned searches cannot use up the descriptors.
const int OPEN_DIRECTORIES_MAX = 64;
int open_directories = 0;

// The directory of a search, open so that each entry is reached by its
// name alone rather than by the whole host path. Closed with the search.
struct dir_handle {
    int fd = -1;
    dir_handle() = default;
    dir_handle(const dir_handle &) = delete;
    dir_handle &operator=(const dir_handle &) = delete;
    dir_handle(dir_handle &&other) noexcept : fd(other.fd) { other.fd = -1; }
    dir_handle &operator=(dir_handle &&other) noexcept {
        if (this != &other) {
            release();
            fd = other.fd;
            other.fd = -1;
        }
        return *this;
    }
    ~dir_handle() { release(); }
    void open_dir(const std::string &host_dir) {
        if (open_directories >= OPEN_DIRECTORIES_MAX) return;
        fd = open(host_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) ++open_directories;
    }
    void release() {
        if (fd < 0) return;
        close(fd);
        --open_directories;
        fd = -1;
    }
};

enum entry_kind { PLAIN, DOT, DOTDOT };

struct search_entry {
    entry_kind kind;
    fcb_name name;
    std::string host_name;
    unsigned char type; // as the directory read gave it (DT_*)
};

struct search_state {
    const find_record *owner; // the record the search was started on
    int drive;
    std::string dir_host;    // the directory searched
    std::string parent_host; // what its ".." names
    time_t dir_mtime;        // the directory's last write when it was read, for "."
    dir_handle dir;          // the directory open (fd -1: not open)
    std::vector<search_entry> list;
    fcb_name pattern;
    unsigned mask;
};

std::map<uint32_t, search_state> searches;
uint32_t next_search = 1;

void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}

uint32_t get32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool data_of(const search_state &s, const search_entry &e, entry_data *data) {
    if (e.kind == PLAIN) {
        // Only a link (or an entry of a type the host did not tell) can lead out.
        bool follow = (e.type != DT_LNK && e.type != DT_UNKNOWN) ||
                      !leads_outside(s.drive, host_join(s.dir_host, e.host_name), e.type);
        return entry_data_at(s.dir.fd, s.dir_host, e.host_name, follow, data);
    }
    // "." and ".." are plain directory entries, as in a FAT directory: "."
    // has the time the directory had when the search read it.
    time_t when = s.dir_mtime;
    if (e.kind == DOTDOT) {
        struct stat st;
        if (stat(s.parent_host.c_str(), &st) != 0) return false;
        when = st.st_mtime;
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
    fcb_put_record_name(e.name.data(), out);
}

// Fills `record` with the first entry at or after the record's position
// that matches; false when there is none.
bool advance(const search_state &s, find_record *record) {
    for (uint32_t at = get32(record->reserved + 13); at < s.list.size(); ++at) {
        const search_entry &e = s.list[at];
        entry_data data;
        if (!fcb_matches(s.pattern, e.name)) continue;
        // "." and ".." are directories: a mask without that bit passes them by unread.
        if (e.kind != PLAIN && !mask_admits(s.mask, ATTR_DIRECTORY)) continue;
        if (!data_of(s, e, &data) || !mask_admits(s.mask, data.attrib)) continue;
        put32(record->reserved + 13, at + 1);
        record->attrib = (unsigned char)data.attrib;
        record->time = data.time;
        record->date = data.date;
        record->size = data.size;
        put_name(e, record->name);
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
    auto old = searches.find(get32(record->reserved + 17));
    if (old != searches.end() && old->second.owner == record) searches.erase(old);
}

} // namespace

int folder_find_first(int drive, const char *spec, unsigned attrib, find_record *record) {
    forget_search_of(record);

    // The directory part and the name part after it.
    size_t length = strlen(spec), cut = 0;
    for (size_t i = 0; i < length; ++i)
        if (spec[i] == '\\' || spec[i] == '/') cut = i + 1;
    std::string dir_text(spec, cut), name_text(spec + cut);
    if (name_text.empty()) return 0x03;

    // The directory itself is found as the entry "." inside it; reading it
    // below shows that it is a directory.
    dos_place place;
    int code = locate(drive, (dir_text + ".").c_str(), &place);
    if (code != 0) return code;
    if (!place.exists) return 0x03;
    if (place.outside) return 0x05; // a link leading out of the drive is never entered

    search_state s;
    s.drive = drive;
    s.owner = record;
    s.mask = attrib & 0xFF;
    bool valid_pattern = pattern_of(name_text, &s.pattern);
    if (!valid_pattern || s.mask == ATTR_VOLUME) { // labels only: a folder has none
        // A directory that is none fails first, as on every other path.
        struct stat st;
        if (stat(place.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0x03;
        return valid_pattern ? 0x12 : 0x02;
    }

    // Found through a kept view, the directory may have been removed or
    // renamed by another program since, and another may have its name now:
    // the view that named it is dropped and the directory located again.
    int err;
    std::shared_ptr<dir_view> view = folder_view(place.host, true, &err);
    if (!view && (err == ENOENT || err == ENOTDIR) && !place.root) {
        folder_drop_view(place.parent);
        code = locate(drive, (dir_text + ".").c_str(), &place);
        if (code != 0) return code;
        if (!place.exists) return 0x03;
        if (place.outside) return 0x05;
        view = folder_view(place.host, true, &err);
    }
    if (!view) return host_error_to_dos(err, true);
    s.dir_host = place.host;
    s.parent_host = place.root ? place.host : place.parent;
    s.dir_mtime = view->mtime.tv_sec;
    s.dir.open_dir(s.dir_host);
    if (!place.root) {
        s.list.push_back({DOT, fcb_name(".          "), "", DT_DIR});
        s.list.push_back({DOTDOT, fcb_name("..         "), "", DT_DIR});
    }
    s.list.reserve(s.list.size() + view->live);
    view->each([&s](const fcb_name &name, const view_entry &entry) {
        s.list.push_back({PLAIN, name, entry.host, entry.type});
    });

    memset(record->reserved, 0, sizeof record->reserved);
    record->reserved[0] = (unsigned char)('A' + place.drive);
    memcpy(record->reserved + 1, s.pattern.data(), 11);
    record->reserved[12] = (unsigned char)s.mask;
    if (!advance(s, record)) return 0x12;

    if (searches.size() >= SEARCHES_MAX) searches.erase(searches.begin()); // the oldest
    uint32_t id = next_search++;
    if (next_search == 0) next_search = 1;
    put32(record->reserved + 17, id);
    searches[id] = std::move(s);
    return 0;
}

int folder_find_next(int, find_record *record) {
    auto found = searches.find(get32(record->reserved + 17));
    if (found == searches.end()) return 0x12;
    if (advance(found->second, record)) return 0;
    searches.erase(found);
    return 0x12;
}

void folder_forget_searches(void) {
    searches.clear();
}

bool folder_match_host_name(const find_record *record, std::string *host_name) {
    auto found = searches.find(get32(record->reserved + 17));
    if (found == searches.end()) return false;
    uint32_t at = get32(record->reserved + 13);
    if (at == 0 || at > found->second.list.size()) return false;
    const search_entry &e = found->second.list[at - 1];
    if (e.kind != PLAIN) return false;
    *host_name = e.host_name;
    return true;
}
