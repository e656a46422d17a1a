// walk.h - the host directories of a folder drive, reached only by a walk
// from the drive's root: each component opened with O_NOFOLLOW relative to
// the directory above it, a link followed by walking its target the same
// way while it stays inside the drive's folder. A service acts relative to
// the directory handle the walk gave it, never on a host path string that
// another program could change between the check and the act.
#ifndef MACHINE_FOLDER_WALK_H
#define MACHINE_FOLDER_WALK_H

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

// A host directory, open (close-on-exec). `readable`: opened for reading
// its entries by its holder alone; otherwise an O_PATH handle that the
// machine shares, which a directory read opens afresh through.
struct open_dir {
    int fd;
    bool readable;
    // A readable handle whose entries have been read: the next read begins
    // with a rewind.
    mutable bool read_once = false;
    open_dir(int descriptor, bool for_reading) : fd(descriptor), readable(for_reading) {}
    ~open_dir();
    open_dir(const open_dir &) = delete;
    open_dir &operator=(const open_dir &) = delete;
};
typedef std::shared_ptr<const open_dir> dir_ref;

// What the walker gives besides 0 and an errno: a link that leads out of
// the drive's folder, which is never entered.
const int LEADS_OUTSIDE = -1;
// The links one walk follows at most: past them it fails with ELOOP.
const int WALK_LINKS_MAX = 40;

// The host path of the drive's root folder, as mapped.
std::string drive_root(int drive);

// The root folder of `drive`, open (kept until the machine forgets its
// views). 0, or the errno of the open.
int drive_root_dir(int drive, dir_ref *out);

// Walks `components` (host names, "." and ".." among them: ".." never
// climbs above the drive's root, a link is followed while it leads inside
// the drive) down from the directory `from` of `drive`, to the directory
// they lead to. 0; LEADS_OUTSIDE; or an errno (ENOENT, ENOTDIR, ELOOP for
// more than WALK_LINKS_MAX links, EACCES...).
int walk_dir(int drive, const dir_ref &from, const std::vector<std::string> &components,
             dir_ref *out);
// The entry `name` of `from` entered as a directory, one walk step; with
// `readable`, opened for reading its entries, for the caller alone.
int enter_dir(int drive, const dir_ref &from, const std::string &name, bool readable, dir_ref *out);

// Where the entry `name` of `dir` lies as it is now: the entry itself when
// it is no link; what a link leads to, walked as above, while that lies
// inside the drive; the link itself when it leads outside (LEADS_OUTSIDE
// is returned, *target_dir and *target_name are the link's) or nowhere (a
// dangling link or a loop, taken as itself as the host takes it: 0). *st
// gets the lstat of what *target_dir/*target_name name. An errno when the
// entry itself cannot be stat'ed (gone).
int follow_entry(int drive, const dir_ref &dir, const std::string &name, dir_ref *target_dir,
                 std::string *target_name, struct stat *st);

// The directory of host path `host_dir` (the drive's root followed by host
// names, as the views key directories), walked from the drive's root; the
// directories walked are kept while the kept views stay as they are.
int walk_host_dir(int drive, const std::string &host_dir, dir_ref *out);
// The kept handle of `host_dir` (nullptr when none), and keeping one.
// kept_dir_at checks first (one fstatat) that the entry `name` of `parent`
// is that very directory still, so that a directory another program
// renamed, removed or replaced since is walked afresh; a link, whose entry
// is not the directory it leads to, is walked afresh every time.
dir_ref kept_dir(const std::string &host_dir);
dir_ref kept_dir_at(const std::string &host_dir, const dir_ref &parent, const std::string &name);
// `known`: the directory's stat when the caller has it (else one fstat).
void keep_dir(const std::string &host_dir, const dir_ref &dir, const struct stat *known = nullptr);
// Forgets every handle kept (the machine was reset, or a child ran).
void folder_forget_dirs(void);

// The /proc name of the open descriptor `fd`, which reaches the very file
// it holds.
std::string proc_fd_path(int fd);

// Opens the regular file `name` of the directory `dir_fd` with `flags`,
// never blocking and without following a link (O_NOFOLLOW: a link fails
// with ELOOP), and checks that what it reached is a regular file (EACCES
// otherwise). The descriptor is close-on-exec and blocking; -1 with errno.
int open_regular_at(int dir_fd, const char *name, int flags);

// 1 when `drive` is listed in ORVANDEL_WIDE_LINKS: its links are followed
// wherever they lead.
bool wide_links(int drive);

#endif
