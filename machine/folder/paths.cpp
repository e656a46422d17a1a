// paths.cpp - DOS paths on folder drives: the resolution of a DOS path to a
// host path by looking each component up by DOS name in its host directory,
// and the DOS path of a host directory (the working directory named as the
// current directory of the drive that holds it).
//
// ".." is resolved on the DOS path before anything reaches the host, and
// stays at the root there; every component is then found by its DOS name
// among the entries of the host directory above it. So a DOS path only ever
// names entries inside the drive's folder. The host directories on the way
// are opened one by one from the drive's root by the walker (walk.h), which
// follows a symbolic link only while it leads inside the folder (a drive of
// ORVANDEL_WIDE_LINKS follows every link); ".." after one goes back up the
// DOS path, not the link's target. The place found carries the handle of
// the directory that holds the entry, which the services act relative to.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <unordered_map>
#include <vector>

#include "machine/folder/paths.h"

#include "frame/dos.h"
#include "machine/drives/machine.h"
#include "machine/folder/memory.h"
#include "machine/folder/views.h"

namespace {

std::vector<std::string> dos_components(const std::string &dos) {
    std::vector<std::string> parts;
    size_t i = 1;
    while (i < dos.size()) {
        size_t j = dos.find('\\', i);
        if (j == std::string::npos) j = dos.size();
        parts.push_back(dos.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

} // namespace

// 1 when the entry `name` of `dir`, of readdir type `type` (DT_*), is a
// symbolic link whose target lies outside the folder of `drive`, unless
// `drive` is listed in ORVANDEL_WIDE_LINKS (follow_entry judges it). A link
// that leads nowhere (dangling, a loop) counts as inside: it reaches no
// host file and is taken as itself.
static bool leads_outside(int drive, const dir_ref &dir, const std::string &name,
                          unsigned char type) {
    if (type != DT_LNK && type != DT_UNKNOWN) return false;
    dir_ref target_dir;
    std::string target_name;
    struct stat st;
    return follow_entry(drive, dir, name, &target_dir, &target_name, &st) == LEADS_OUTSIDE;
}

int locate_in_dir(int drive, const std::string &host_dir, const dir_ref &dir,
                  const std::string &name, dos_place *place) {
    place->drive = drive;
    place->parent = host_dir;
    place->dir = dir;
    place->valid_name = parse_component(name, false, &place->name);
    int err = 0;
    unsigned char type = DT_UNKNOWN;
    if (place->valid_name)
        place->exists = folder_lookup(host_dir, dir, place->name, &place->host_name, &type, &err);
    else
        folder_view(host_dir, dir, false, &err); // the directory must be readable all the same
    if (err != 0) return err;
    if (place->exists) {
        place->host = host_join(host_dir, place->host_name);
        place->outside = leads_outside(drive, dir, place->host_name, type);
    }
    return 0;
}

// The host directories are found through kept views, which are trusted
// between searches: a name in one may lead to a directory that another
// program has removed or renamed since. Such a walk stops with *stale = the
// host directory whose view held the name; the caller drops that view and
// walks again.
// Each directory is entered by the walker from the one above it (a handle
// kept from an earlier walk while the kept views stay as they are), so what
// the place names is what was judged.
static int walk_components(const std::vector<std::string> &parts, dos_place *place,
                           std::string *stale) {
    std::string host = drive_root(place->drive), above;
    dir_ref dir;
    int err = drive_root_dir(place->drive, &dir);
    if (err != 0) return host_error_to_dos(err, true);
    unsigned char type;
    for (size_t i = 0; i + 1 < parts.size() && err == 0; ++i) {
        fcb_name name;
        std::string host_name;
        if (!parse_component(parts[i], false, &name)) return DOS_PATH_NOT_FOUND;
        if (!folder_lookup(host, dir, name, &host_name, &type, &err)) {
            if (err == 0) return DOS_PATH_NOT_FOUND;
            break;
        }
        std::string below = host_join(host, host_name);
        dir_ref next = kept_dir_at(below, dir, host_name);
        if (!next) {
            err = enter_dir(place->drive, dir, host_name, false, &next);
            if (err == LEADS_OUTSIDE) return DOS_ACCESS_DENIED; // never entered
            if (err != 0) {
                // Gone, or no directory: the view that named it is out of date.
                if (err == ENOENT || err == ENOTDIR) *stale = host;
                return host_error_to_dos(err, true);
            }
            keep_dir(below, next);
        }
        above = host;
        host = below;
        dir = next;
    }
    if (err == 0) err = locate_in_dir(place->drive, host, dir, parts.back(), place);
    if (err == 0) return 0;
    // `host` cannot be read (removed since it was entered): the view above
    // it is out of date.
    if ((err == ENOENT || err == ENOTDIR) && !above.empty()) *stale = above;
    return host_error_to_dos(err, true);
}

namespace {

// The directory parts of the last few paths located, as given, with what
// they resolved to: a run of calls on the entries of one directory (a
// file-spec expansion getting or setting each match's attributes, deleting
// each), or of two (a copy from one into another), resolves each directory
// once. Each holds while the drive's current directory and every kept view
// stay as they were. The handle is the directory as it was judged: another
// program's rename of it meanwhile leaves the calls acting in it.
struct resolved_dir {
    bool valid = false;
    unsigned long generation = 0;
    int drive = -1;
    std::string current; // the drive's current directory then
    std::string text;    // the directory part as given, up to its last separator
    std::string dos;     // its absolute DOS path
    std::string host;    // its host path
    dir_ref dir;         // its handle
};
const size_t RESOLVED_DIRS = 4;
resolved_dir last_dirs[RESOLVED_DIRS];
size_t next_resolved = 0; // the slot the next directory resolved takes

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// The name after the last separator of `rest`, when it is a plain name
// (not empty, "." or ".."), so that the path is that directory's entry.
// "X\Y\" and "X\Y\." are taken as "X\Y": they normalize to the same DOS
// path (so a directory searched as "X\Y\*.*" is the entry Y of X).
// *length is the length of `rest` up to the end of the name.
bool split_plain_name(const char *rest, size_t *dir_length, size_t *length) {
    size_t end = strlen(rest);
    if (end >= 2 && rest[end - 1] == '.' && is_separator(rest[end - 2])) --end;
    if (end >= 1 && is_separator(rest[end - 1])) --end;
    size_t cut = 0;
    for (size_t i = 0; i < end; ++i)
        if (is_separator(rest[i])) cut = i + 1;
    size_t name_length = end - cut;
    if (name_length == 0 || (rest[cut] == '.' && name_length == 1) ||
        (rest[cut] == '.' && rest[cut + 1] == '.' && name_length == 2))
        return false;
    *dir_length = cut;
    *length = end;
    return true;
}

// Locates the entry `name` of the directory that `last_dir` resolved.
// Returns false when the directory cannot be read any more (the caller
// then resolves the whole path).
bool locate_in_last_dir(const resolved_dir &last_dir, const char *name, size_t name_length,
                        dos_place *place, int *code) {
    // The DOS path: the directory's, a separator below the root, the name
    // upper-cased (a-z only); the name is parsed as given, as parsing
    // upper-cases it the same way.
    std::string &dos = place->dos;
    dos.reserve(last_dir.dos.size() + 1 + name_length);
    dos = last_dir.dos;
    if (dos != "\\") dos += '\\';
    size_t at = dos.size();
    dos.append(name, name_length);
    for (size_t i = at; i < dos.size(); ++i)
        if (dos[i] >= 'a' && dos[i] <= 'z') dos[i] = (char)(dos[i] - 'a' + 'A');
    place->drive = last_dir.drive;
    if (2 + dos.size() > DOS_PATH_MAX) {
        *code = DOS_PATH_NOT_FOUND;
        return true;
    }
    if (locate_in_dir(last_dir.drive, last_dir.host, last_dir.dir, std::string(name, name_length),
                      place) != 0)
        return false;
    *code = 0;
    return true;
}

int locate_path(int drive, const char *rest, dos_place *place);

} // namespace

int locate(int drive, const char *rest, dos_place *place) {
    *place = dos_place();
    if (!rest || strlen(rest) > DOS_PATH_MAX) return DOS_PATH_NOT_FOUND;
    size_t dir_length = 0, length = 0;
    bool plain = split_plain_name(rest, &dir_length, &length);
    resolved_dir *same = nullptr;
    for (resolved_dir &d : last_dirs) {
        if (!d.valid || d.generation != folder_generation()) {
            d.valid = false;
            d.dir.reset();
        } else if (plain && d.drive == drive &&
                   d.text.compare(0, std::string::npos, rest, dir_length) == 0) {
            same = &d;
        }
    }
    if (same && same->current == machine_current_dir(drive)) {
        int code;
        if (locate_in_last_dir(*same, rest + dir_length, length - dir_length, place, &code))
            return code;
        *place = dos_place();
    }
    int code = locate_path(drive, rest, place);
    if (same) {
        same->valid = false;
        same->dir.reset();
    }
    if (code == 0 && plain && !place->root) {
        resolved_dir &last_dir = same ? *same : last_dirs[next_resolved++ % RESOLVED_DIRS];
        last_dir.valid = true;
        last_dir.generation = folder_generation();
        last_dir.drive = drive;
        last_dir.current = machine_current_dir(drive);
        last_dir.text.assign(rest, dir_length);
        last_dir.dos = place->dos.substr(0, place->dos.rfind('\\'));
        if (last_dir.dos.empty()) last_dir.dos = "\\";
        last_dir.host = place->parent;
        last_dir.dir = place->dir;
    }
    return code;
}

namespace {

int locate_path(int drive, const char *rest, dos_place *place) {
    *place = dos_place();
    std::string dos = dos_normalize(machine_current_dir(drive), rest);
    if (2 + dos.size() > DOS_PATH_MAX) return DOS_PATH_NOT_FOUND;

    std::vector<std::string> parts = dos_components(dos);
    if (parts.empty()) {
        place->drive = drive;
        place->dos = dos;
        place->root = place->exists = place->valid_name = true;
        place->host = place->parent = drive_root(drive);
        int err = drive_root_dir(drive, &place->dir);
        return err == 0 ? 0 : host_error_to_dos(err, true);
    }
    // Each retry reads one more directory afresh, so the walk ends.
    for (size_t attempt = 0;; ++attempt) {
        *place = dos_place();
        place->drive = drive;
        place->dos = dos;
        std::string stale;
        int code = walk_components(parts, place, &stale);
        if (code == 0 || stale.empty() || attempt >= parts.size()) return code;
        folder_found_stale(stale);
    }
}

} // namespace

// ---------------------------------------------------------------- directories

std::string folder_dos_dir_of_host(int drive, const std::string &host_dir) {
    char real[PATH_MAX];
    if (drive_at(drive).kind != DRIVE_FOLDER || !realpath(drive_root(drive).c_str(), real))
        return "\\";
    std::string root = real;
    std::string inside;
    if (host_dir == root) return "\\";
    if (root == "/" && host_dir.size() > 1 && host_dir[0] == '/')
        inside = host_dir.substr(1);
    else if (host_dir.compare(0, root.size() + 1, root + "/") == 0)
        inside = host_dir.substr(root.size() + 1);
    else
        return "\\";

    std::string dos, host = drive_root(drive);
    dir_ref dir;
    if (drive_root_dir(drive, &dir) != 0) return "\\";
    size_t i = 0;
    while (i < inside.size()) {
        size_t j = inside.find('/', i);
        if (j == std::string::npos) j = inside.size();
        std::string part = inside.substr(i, j - i);
        i = j + 1;
        if (part.empty()) continue;
        int err;
        std::shared_ptr<dir_view> view = folder_view(host, dir, false, &err);
        if (!view) return "\\";
        fcb_name found;
        if (!view->dos_name_of(part, &found)) return "\\";
        dos += "\\" + fcb_to_text(found);
        host = host_join(host, part);
        dir_ref next = kept_dir_at(host, dir, part);
        if (!next) {
            if (enter_dir(drive, dir, part, false, &next) != 0) return "\\";
            keep_dir(host, next);
        }
        dir = next;
    }
    return dos.empty() ? "\\" : dos;
}

std::string folder_host_dir(int drive, const std::string &dos_dir) {
    if (drive < 0 || drive >= DRIVE_COUNT) return "";
    dos_place place;
    if (locate(drive, dos_dir.c_str(), &place) != 0 || !place.exists || place.outside) return "";
    if (place.root) return place.host;
    dir_ref dir;
    if (enter_dir(drive, place.dir, place.host_name, false, &dir) != 0) return "";
    return place.host;
}
