// files.cpp - the file and directory services on folder drives: delete,
// make and remove directory, rename, attributes, open, create, close, read
// and write. The machine enforces the DOS rules itself, since the host (and
// root above all) would allow what DOS refuses: a read-only file is neither
// deleted nor opened for writing, rename and make-directory never replace
// an existing entry, a directory is removed only when it is empty and no
// drive's current directory, and nothing at all is written to a protected
// drive. A write to a protected drive fails as these services fail on a
// write-protected disk once the critical-error handler gives up: with
// access denied (05h), the code DOS hands back for a write-protect error
// through the file services.
//
// Only regular files are ever opened, never blocking: a FIFO, a socket or a
// device is refused (05h), and so is a symbolic link that leads outside the
// drive, which is otherwise taken as the link itself (deleted or moved as
// the link, never changed through).
//
// Every service acts relative to the handle of the directory that the walk
// opened (unlinkat, mkdirat, renameat2, openat with O_NOFOLLOW, and the
// attributes through a descriptor of the entry opened with O_NOFOLLOW), and
// what it acts through a link on is the link's target as follow_entry
// judges it at that moment: no host path string is acted on.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/dos.h"
#include "machine/backend.h"
#include "machine/drives/machine.h"
#include "machine/folder/entries.h"
#include "machine/folder/folder.h"
#include "machine/folder/memory.h"
#include "machine/folder/paths.h"
#include "machine/folder/services.h"
#include "machine/folder/views.h"
#include "machine/names/dosname.h"
#include "machine/names/longnames.h"

namespace {

const unsigned CHANGEABLE = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;

// What the entry of a place is now: where its data lies (the entry itself,
// or what an inside link leads to; the link itself when it leads outside or
// nowhere), and that entry's lstat.
struct entry_now {
    dir_ref dir;
    std::string name;
    struct stat st;
    bool outside = false;
};

// Judges the entry of `place` afresh. The root is its own directory.
// False with errno when the entry cannot be reached (gone).
bool entry_now_of(const dos_place &place, entry_now *e) {
    if (place.root) {
        e->dir = place.dir;
        e->name = ".";
        return fstat(place.dir->fd, &e->st) == 0;
    }
    int r = follow_entry(place.drive, place.dir, place.host_name, &e->dir, &e->name, &e->st);
    if (r > 0) {
        errno = r;
        return false;
    }
    e->outside = r == LEADS_OUTSIDE;
    return true;
}

unsigned attrib_at(const dos_place &place, const entry_now &e) {
    return attrib_of(e.dir, e.name, place.root ? std::string() : place.host_name, e.st);
}

// Opens the existing regular file `e` with `flags`, never blocking: a link
// that leads outside the drive and anything but a regular file (a FIFO, a
// socket, a device, a dangling link) are refused (05h) before any open,
// and what the open reaches is checked again, so an entry replaced in
// between is refused too. Opened without following a link: `e` is already
// what a link leads to. Returns the descriptor, or -1 with *code set.
int open_regular(const entry_now &e, int flags, int *code) {
    if (e.outside || !S_ISREG(e.st.st_mode)) {
        *code = DOS_ACCESS_DENIED;
        return -1;
    }
    int fd = open_regular_at(e.dir->fd, e.name.c_str(), flags);
    if (fd < 0) *code = errno == ELOOP ? DOS_ACCESS_DENIED : host_error_to_dos(errno, false);
    return fd;
}

// An open file of a folder drive: a host descriptor (close-on-exec) of a
// regular file, as every open checks and every create makes. The first step
// of a two-step open leaves the descriptor -1 and keeps what the host's
// open needs: the directory the search read (held open by the reference)
// and the entry's host name in it.
struct folder_file : backend_file {
    int fd;
    dir_ref pending_dir;
    std::string pending_name;
    explicit folder_file(int descriptor) : fd(descriptor) {}
};

bool protected_drive(const dos_place &place) {
    return drive_at(place.drive).write_protected;
}

// Locates `path` and, when the entry exists, judges it into *e. Kept views
// are trusted between searches, so a name in one may lead to an entry that
// another program removed or renamed since: then the view is dropped and
// the path located once more in the directory as it is now. Returns
// locate's code, or -1 (errno set) when the entry cannot be reached.
int locate_entry(int drive, const char *path, dos_place *place, entry_now *e) {
    for (int attempt = 0;; ++attempt) {
        int code = locate(drive, path, place);
        if (code != 0 || !place->exists) return code;
        if (entry_now_of(*place, e)) return 0;
        if (attempt > 0 || place->root || (errno != ENOENT && errno != ENOTDIR)) return -1;
        folder_found_stale(place->parent);
    }
}

// Locates an existing entry that is not the root and stats it. Returns 0,
// the DOS code (`missing_code` when the entry does not exist, `root_code`
// for the root), or -1 (errno set) when its stat fails.
int existing(int drive, const char *path, dos_place *place, int missing_code, int root_code,
             entry_now *e) {
    int code = locate_entry(drive, path, place, e);
    if (code > 0) return code;
    if (place->root) return root_code;
    if (!place->exists) return missing_code;
    return code;
}

// The failure of existing() or locate_entry(): a DOS code, or the host's.
int failure(int code) {
    return code == -1 ? host_error_to_dos(errno, false) : code;
}

// Locates the place of a new entry: its directory exists, its name is a
// valid DOS name and no entry has it yet. A name that a kept view still
// holds may belong to an entry that another program has removed since: its
// view is dropped and the path located once more before the name counts as
// taken.
int new_entry(int drive, const char *path, dos_place *place) {
    for (int attempt = 0;; ++attempt) {
        int code = locate(drive, path, place);
        if (code != 0) return code;
        if (place->root) return DOS_ACCESS_DENIED;
        if (!place->valid_name) return DOS_PATH_NOT_FOUND;
        if (!place->exists) return 0;
        struct stat st;
        if (attempt > 0 ||
            fstatat(place->dir->fd, place->host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
            errno != ENOENT)
            return DOS_ACCESS_DENIED;
        folder_found_stale(place->parent);
    }
}

int host_failure(bool is_path) {
    return host_error_to_dos(errno, is_path);
}

// 1 when the directory stat'ed as `target` is the current directory of
// some folder drive (each reached by the walk, as any directory).
bool is_current_directory(const struct stat &target) {
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        if (drive_at(d).kind != DRIVE_FOLDER) continue;
        std::string current = folder_host_dir(d, machine_current_dir(d));
        dir_ref dir;
        struct stat st;
        if (!current.empty() && walk_host_dir(d, current, &dir) == 0 && fstat(dir->fd, &st) == 0 &&
            st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            return true;
    }
    return false;
}

// A file opened for writing (as `fd`) is marked for backup, as DOS marks
// it: an attribute that lacks the archive bit gets it (without one the
// file shows archive anyway).
void mark_archive(int fd) {
    unsigned bits;
    if (read_dosattrib_fd(fd, &bits) && !(bits & ATTR_ARCHIVE))
        write_dosattrib_fd(fd, (bits & (CHANGEABLE | ATTR_DIRECTORY)) | ATTR_ARCHIVE);
}

// 1 when `name` can name a host entry that shows as a plain file or
// directory: not empty, no "/" or NUL, within the host's name length, and
// not beginning with "." (the host's hidden names: such an entry would show
// as hidden, which its DOS name did not say).
bool usable_host_name(const std::string &name) {
    return !name.empty() && name.size() <= NAME_MAX && name[0] != '.' &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// The DOS name itself as the host name of a new entry. A DOS name holding
// bytes of 80h and above (a name in the code page of the program that made
// it) is no natural name of a host entry, since such a host name gets an
// ASCII alias; the run gives the entry the DOS name it was made under, so
// the program that made it finds it again by that name.
std::string own_host_name(const std::string &host_dir, const dir_ref &dir, const fcb_name &name) {
    std::string host_name = fcb_to_text(name);
    bool high = false;
    for (unsigned char c : host_name)
        high = high || c >= 0x80;
    if (high && folder_name_can_be_given(host_dir, dir, host_name, name))
        longname_give(host_dir + "/" + host_name, name);
    return host_name;
}

// The host name of a new entry of DOS name `name` in `host_dir`. The long
// name that the run last returned under that DOS name (from any drive: a
// copy keeps the name of what it copies), when the entry would show under
// exactly that DOS name in this directory, so every path the program builds
// and prints still names it. A volume's long name whose alias here is
// another DOS name ("Holiday Photo.jpg" behind HOLIDA~1.JPG) is taken too
// when no entry here holds or claims that DOS name: the run gives the entry
// the DOS name it was made under (longnames.h). Otherwise the DOS name
// itself.
std::string new_host_name(const std::string &host_dir, const dir_ref &dir, const fcb_name &name) {
    const std::string *long_name = longname_for(name);
    if (!long_name || !usable_host_name(*long_name)) return own_host_name(host_dir, dir, name);
    if (folder_new_name_holds(host_dir, dir, *long_name, name)) return *long_name;
    if (longname_from_volume(name) && folder_name_can_be_given(host_dir, dir, *long_name, name)) {
        longname_give(host_dir + "/" + *long_name, name);
        return *long_name;
    }
    return own_host_name(host_dir, dir, name);
}

} // namespace

int folder_get_attr(int drive, const char *path, unsigned *attrib) {
    dos_place place;
    entry_now e;
    // An entry of the directory a search has just read is had from it.
    if (folder_found_attrib_of_path(drive, path, attrib)) return 0;
    if (locate(drive, path, &place) == 0 && place.exists && !place.root &&
        folder_found_attrib(place.parent, place.host_name, attrib))
        return 0;
    int code = locate_entry(drive, path, &place, &e);
    if (code == 0 && !place.exists) code = DOS_FILE_NOT_FOUND;
    if (code != 0) return failure(code);
    *attrib = attrib_at(place, e);
    return 0;
}

namespace {

// An entry as a path names it: the host path and handle of its directory,
// its host name there. What a service changed is announced of it.
struct named_entry {
    const std::string &parent;
    const dir_ref &dir;
    const std::string &host_name;
};

// Changes the attributes of the entry `name` of `dir` on `drive` (no link
// leading outside; what `entry` names, or leads to), whose lstat is `st`
// and attribute byte `old`.
int change_attr(int drive, const named_entry &entry, const dir_ref &dir, const std::string &name,
                const struct stat &st, unsigned old, unsigned attrib) {
    // Only read-only, hidden, system and archive can change; the directory
    // bit may only be given as it is.
    if ((attrib & ~(CHANGEABLE | ATTR_DIRECTORY)) ||
        (attrib & ATTR_DIRECTORY) != (old & ATTR_DIRECTORY))
        return DOS_ACCESS_DENIED;
    if (drive_at(drive).write_protected) return DOS_ACCESS_DENIED;

    // user.DOSATTRIB first: where the host keeps no extended attributes a
    // change of hidden, system or archive fails before anything changed;
    // read-only alone still works through the permissions. A dangling link
    // (taken as itself) has neither.
    const unsigned kept = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = (attrib & ATTR_READONLY) ? (mode & ~(mode_t)0222)
                                             : (mode_t)(mode | ((mode & S_IWUSR) ? 0 : S_IWUSR));
    if (S_ISLNK(st.st_mode)) {
        if ((attrib & kept) != (old & kept)) return DOS_ACCESS_DENIED;
        return wanted != mode ? DOS_FILE_NOT_FOUND : 0;
    }
    // Neither call follows a link nor opens the entry: one put in its
    // place meanwhile is refused, never acted through.
    bool written = write_dosattrib_at(dir->fd, name, attrib);
    if (!written && (attrib & kept) != (old & kept)) return DOS_ACCESS_DENIED;
    int code = 0;
    if (wanted != mode && chmod_at(dir->fd, name, wanted) != 0) code = host_failure(false);
    if (written || code == 0)
        folder_changed(entry.parent, entry.dir, entry.host_name, ENTRY_ALTERED);
    return code;
}

// Deletes the entry `host_name` of `dir` (host path `host_dir`) on `drive`,
// whose attribute byte is `attrib`.
int remove_at(int drive, const std::string &host_dir, const dir_ref &dir,
              const std::string &host_name, unsigned attrib) {
    if (attrib & (ATTR_DIRECTORY | ATTR_READONLY)) return DOS_ACCESS_DENIED;
    if (drive_at(drive).write_protected) return DOS_ACCESS_DENIED;
    // The entry itself, never what a link leads to; a directory put in its
    // place meanwhile is refused by the host (EISDIR).
    if (unlinkat(dir->fd, host_name.c_str(), 0) != 0) return host_failure(false);
    folder_changed(host_dir, dir, host_name, ENTRY_REMOVED);
    return 0;
}

} // namespace

// Set attributes and delete of the entry that a search has just returned
// (folder_found_entry) act on what the search read of it: the change alone,
// relative to the search's directory, with no second look at the entry. A
// file-spec expansion that changes each match looks at each once.
int folder_set_attr(int drive, const char *path, unsigned attrib) {
    found_entry found;
    if (folder_found_entry(drive, path, &found))
        return change_attr(found.drive, {found.host_dir, found.dir, found.host_name}, found.dir,
                           found.host_name, found.st, found.attrib, attrib);
    dos_place place;
    entry_now e;
    int code = existing(drive, path, &place, DOS_FILE_NOT_FOUND, DOS_ACCESS_DENIED, &e);
    if (code != 0) return failure(code);
    // The attributes would change the target of a link leading outside.
    if (e.outside) return DOS_ACCESS_DENIED;
    return change_attr(place.drive, {place.parent, place.dir, place.host_name}, e.dir, e.name, e.st,
                       attrib_at(place, e), attrib);
}

int folder_remove(int drive, const char *path) {
    found_entry found;
    if (folder_found_entry(drive, path, &found))
        return remove_at(found.drive, found.host_dir, found.dir, found.host_name, found.attrib);
    dos_place place;
    entry_now e;
    int code = existing(drive, path, &place, DOS_FILE_NOT_FOUND, DOS_ACCESS_DENIED, &e);
    if (code != 0) return failure(code);
    // A link leading outside is the link itself: deleting it removes the link.
    return remove_at(place.drive, place.parent, place.dir, place.host_name, attrib_at(place, e));
}

int folder_make_dir(int drive, const char *path) {
    dos_place place;
    int code = new_entry(drive, path, &place);
    if (code != 0) return code;
    if (protected_drive(place)) return DOS_ACCESS_DENIED;
    std::string name = new_host_name(place.parent, place.dir, place.name);
    if (mkdirat(place.dir->fd, name.c_str(), 0777) != 0) return host_failure(true);
    folder_changed(place.parent, place.dir, name, ENTRY_ADDED, DT_DIR);
    return 0;
}

int folder_remove_dir(int drive, const char *path) {
    dos_place place;
    entry_now e;
    int code = existing(drive, path, &place, DOS_PATH_NOT_FOUND, DOS_ACCESS_DENIED, &e);
    if (code == -1) code = DOS_PATH_NOT_FOUND;
    if (code != 0) return code;
    if (!S_ISDIR(e.st.st_mode)) return DOS_PATH_NOT_FOUND;
    if (is_current_directory(e.st)) return DOS_CURRENT_DIRECTORY;
    // Its entries are read through the directory the walk enters.
    dir_ref dir;
    int err = enter_dir(drive, place.dir, place.host_name, false, &dir);
    if (err == LEADS_OUTSIDE) return DOS_PATH_NOT_FOUND;
    std::shared_ptr<dir_view> view;
    if (err == 0) view = folder_view(place.host, dir, true, &err);
    if (!view) return host_error_to_dos(err, true);
    if (!view->empty()) return DOS_ACCESS_DENIED;
    if (protected_drive(place)) return DOS_ACCESS_DENIED;
    // The entry itself: a link there (even one to a directory) is no
    // directory to remove (ENOTDIR).
    if (unlinkat(place.dir->fd, place.host_name.c_str(), AT_REMOVEDIR) != 0)
        return host_failure(true);
    folder_changed_below(place.host);
    folder_changed(place.parent, place.dir, place.host_name, ENTRY_REMOVED);
    return 0;
}

// The host name a renamed entry takes. An entry moved to another directory
// under its own DOS name keeps its host name there (a long or lower-case
// name is not lost when a directory's files are moved), unless the target
// directory holds that host name already; any other rename names the entry
// as a new one (new_host_name): the long name last returned under its new
// DOS name where that holds, else the DOS name.
static std::string moved_host_name(const dos_place &source, const dos_place &target) {
    std::string dos_name = fcb_to_text(target.name);
    if (target.name != source.name || source.host_name == dos_name)
        return new_host_name(target.parent, target.dir, target.name);
    struct stat st;
    if (fstatat(target.dir->fd, source.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return dos_name;
    return source.host_name;
}

int folder_rename(int drive, const char *from, const char *to) {
    dos_place source, target;
    entry_now e;
    int code = existing(drive, from, &source, DOS_FILE_NOT_FOUND, DOS_ACCESS_DENIED, &e);
    if (code == 0) code = new_entry(drive, to, &target);
    if (code != 0) return failure(code);
    if (protected_drive(source)) return DOS_ACCESS_DENIED;
    // A link leading outside moves as the link itself, a file.
    bool directory = S_ISDIR(e.st.st_mode) && !e.outside;
    // A directory takes a new name in its own directory; it is not moved.
    if (directory && target.parent != source.parent) return DOS_ACCESS_DENIED;

    std::string name = moved_host_name(source, target);
    const int from_dir = source.dir->fd, to_dir = target.dir->fd;
    if (renameat2(from_dir, source.host_name.c_str(), to_dir, name.c_str(), RENAME_NOREPLACE) !=
        0) {
        if (errno != EINVAL && errno != ENOSYS) return host_failure(false);
        // A host file system without the no-replace rename.
        struct stat st;
        if (fstatat(to_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return DOS_ACCESS_DENIED;
        if (renameat(from_dir, source.host_name.c_str(), to_dir, name.c_str()) != 0)
            return host_failure(false);
    }
    // The kept views below a renamed directory name host paths that are gone.
    if (directory) folder_changed_below(source.host);
    folder_changed(source.parent, source.dir, source.host_name, ENTRY_REMOVED);
    folder_changed(target.parent, target.dir, name, ENTRY_ADDED, DT_UNKNOWN); // a link, maybe
    return 0;
}

int folder_entry_key(int drive, const char *path, dos_entry_key *key) {
    if (folder_found_key(drive, path, key)) return 0;
    dos_place place;
    entry_now e;
    int code = locate_entry(drive, path, &place, &e);
    if (code == 0 && !place.exists) code = DOS_FILE_NOT_FOUND;
    if (code != 0) return failure(code);
    key->dev = (uint64_t)e.st.st_dev;
    key->ino = (uint64_t)e.st.st_ino;
    return 0;
}

// ---------------------------------------------------------------- open files

// Opens `path` with `access` the full way: located and judged afresh,
// every refusal found with its code.
static int open_the_full_way(int drive, const char *path, int access, backend_file **file) {
    dos_place place;
    entry_now e;
    int code = existing(drive, path, &place, DOS_FILE_NOT_FOUND, DOS_ACCESS_DENIED, &e);
    if (code != 0) return failure(code);
    unsigned attrib = attrib_at(place, e);
    if (attrib & ATTR_DIRECTORY) return DOS_ACCESS_DENIED;
    if (access == DOS_WRITE) {
        if (attrib & ATTR_READONLY) return DOS_ACCESS_DENIED;
        if (protected_drive(place)) return DOS_ACCESS_DENIED;
    }
    int fd = open_regular(e, access == DOS_WRITE ? O_WRONLY : O_RDONLY, &code);
    if (fd < 0) return code;
    if (access == DOS_WRITE) mark_archive(fd);
    // Opened for writing, its data and archive bit change; opening for
    // reading changes nothing.
    if (access != DOS_READ) folder_changed(place.parent, place.dir, place.host_name, ENTRY_ALTERED);
    *file = new folder_file(fd);
    return 0;
}

int folder_open(int drive, const char *path, int access, backend_file **file) {
    // A file that a search has just returned is opened through its directory.
    int found = access == DOS_READ ? folder_found_open(drive, path) : -1;
    if (found >= 0) {
        *file = new folder_file(found);
        return 0;
    }
    return open_the_full_way(drive, path, access, file);
}

// The entry a search has just returned, known a regular file, waits for
// folder_open_finish; any other path is opened whole, the full way.
int folder_open_begin(int drive, const char *path, backend_file **file) {
    dir_ref dir;
    std::string name;
    if (!folder_found_regular(drive, path, &dir, &name))
        return open_the_full_way(drive, path, DOS_READ, file);
    folder_file *pending = new folder_file(-1);
    pending->pending_dir = std::move(dir);
    pending->pending_name = std::move(name);
    *file = pending;
    return 0;
}

// The open folder_found_open makes, on this file alone: a failure (the entry
// gone, or no longer a regular file) leaves the answer to the full way.
int folder_open_finish(backend_file *file) {
    folder_file *f = static_cast<folder_file *>(file);
    if (f->fd >= 0) return 0;
    f->fd = open_regular_at(f->pending_dir->fd, f->pending_name.c_str(), O_RDONLY);
    f->pending_dir.reset();
    return f->fd >= 0 ? 0 : 1;
}

static int create_file(int drive, const char *path, backend_file **file, bool again);

int folder_create(int drive, const char *path, backend_file **file) {
    return create_file(drive, path, file, true);
}

// `again`: when the host holds the new name after all (made since the
// directory was read), read the directory again and treat it as existing.
static int create_file(int drive, const char *path, backend_file **file, bool again) {
    dos_place place;
    entry_now e;
    int code = locate_entry(drive, path, &place, &e);
    if (code > 0) return code;
    if (place.root) return DOS_ACCESS_DENIED;
    if (!place.valid_name) return DOS_PATH_NOT_FOUND;
    if (code != 0) return failure(code);
    int fd;
    if (place.exists) {
        unsigned attrib = attrib_at(place, e);
        if (attrib & (ATTR_DIRECTORY | ATTR_READONLY)) return DOS_ACCESS_DENIED;
        if (protected_drive(place)) return DOS_ACCESS_DENIED;
        fd = open_regular(e, O_WRONLY | O_TRUNC, &code);
        if (fd < 0) return code;
        mark_archive(fd);
        folder_changed(place.parent, place.dir, place.host_name, ENTRY_ALTERED);
    } else {
        if (protected_drive(place)) return DOS_ACCESS_DENIED;
        std::string name = new_host_name(place.parent, place.dir, place.name);
        // O_EXCL makes the file or fails, never following a link put there.
        fd = openat(place.dir->fd, name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST && again) {
            int err;
            folder_view(place.parent, place.dir, true, &err);
            return create_file(drive, path, file, false);
        }
        if (fd < 0) return host_failure(false);
        folder_changed(place.parent, place.dir, name, ENTRY_ADDED, DT_REG);
    }
    *file = new folder_file(fd);
    return 0;
}

int folder_close(backend_file *file) {
    folder_file *open_file = static_cast<folder_file *>(file);
    int result = open_file->fd >= 0 ? close(open_file->fd) : 0;
    delete open_file;
    return result != 0 ? DOS_INVALID_HANDLE : 0;
}

int folder_read(backend_file *file, void *buffer, size_t count, size_t *done) {
    int fd = static_cast<folder_file *>(file)->fd;
    *done = 0;
    ssize_t n;
    do
        n = read(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    if (n < 0) return host_failure(false);
    *done = (size_t)n;
    return 0;
}

// Between two regular host files the kernel moves the data of a small file
// itself (copy_file_range): no pass through the machine's buffer, no copy
// into and out of user memory. Anything else, and every failure but a full disk,
// goes back to read and write, which meet and report the failure on the
// side where it lies. A first call that moves nothing hands over too: an
// empty file then costs one read more, and a file whose size the host does
// not know (those of /proc) is read as any other.
// The kernel copy takes a file's first MiB, a small file whole in two
// calls; the rest of a larger file goes through the caller's buffer (256
// KiB in TOVA): a loop of reads and writes measured faster than the kernel
// copy for a large file (bench/ANALYSIS.md).
const size_t KERNEL_COPY_BYTES = (size_t)1 << 20;

int folder_copy(backend_file *source, backend_file *target) {
    // Both are regular host files: every open and create of a folder drive
    // checked what it reached (or made it), so no stat is needed here.
    int in = static_cast<folder_file *>(source)->fd, out = static_cast<folder_file *>(target)->fd;
    posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL); // a hint: read ahead the more
    size_t moved = 0;
    while (moved < KERNEL_COPY_BYTES) {
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, KERNEL_COPY_BYTES - moved, 0);
        if (n > 0) {
            moved += (size_t)n;
            continue;
        }
        if (n == 0) return moved ? 0 : 1;
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
            error_number = 28;
            return -1;
        }
        return 1;
    }
    return 1; // a large file: the rest through the caller's buffer
}

int folder_write(backend_file *file, const void *buffer, size_t count, size_t *done) {
    int fd = static_cast<folder_file *>(file)->fd;
    const char *bytes = (const char *)buffer;
    *done = 0;
    while (*done < count) {
        ssize_t n = write(fd, bytes + *done, count - *done);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            *done += (size_t)n;
            continue;
        }
        // Nothing more went: a disk that is full, or a failure after part
        // of the data went, is a short write; any other failure is an error.
        if (n == 0 || *done > 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
            error_number = 28;
            return 0;
        }
        return host_failure(false);
    }
    return 0;
}
