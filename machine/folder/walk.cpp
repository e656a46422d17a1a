// walk.cpp - the walker of folder drives: every host directory reached
// from the drive's root one component at a time, each opened relative to
// the one above it with O_NOFOLLOW | O_DIRECTORY (O_PATH: no read access is
// needed to pass a directory, as the kernel's own walk needs none).
//
// A component that is a symbolic link is never opened through the kernel's
// own following: its text is read (readlinkat) and walked in its place, so
// every directory on the way is judged as it is opened. A relative target
// goes on from the link's directory; an absolute one that names the drive's
// folder (as configured or as a real path) goes on from the root; ".." at
// the root, and an absolute target elsewhere, are judged by the real path
// of what they name: inside the drive's folder the walk goes on from the
// root along that real path, else the link leads outside and is refused.
// A drive of ORVANDEL_WIDE_LINKS follows every link, from "/" for an
// absolute target. At most WALK_LINKS_MAX links per walk, so a loop ends.
// A link as an entry (follow_entry) is first judged at once by the real
// path of the directory its target opens to, where that is the path the
// target names as text: the same judgement in a few calls.
#include "machine/folder/walk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <unordered_map>
#include <utility>

#include "machine/drives/machine.h"
#include "machine/folder/folder.h"
#include "machine/folder/memory.h"

open_dir::~open_dir() {
    if (fd >= 0) close(fd);
}

namespace {

const int PASS_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
const int READ_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
const size_t KEPT_DIRS_MAX = 64;

struct drive_root_state {
    std::string host; // the mapping the handle was opened for
    std::string real; // its real path ("" when it has none)
    dir_ref dir;
    struct stat st; // its identity, to know ".." at the root
};
drive_root_state roots[DRIVE_COUNT];

// Directories walked, by host path, while the kept views stay as they are.
// Each with the identity of the directory, to know that the name it was
// kept under still holds it.
struct kept_handle {
    dir_ref dir;
    dev_t dev;
    ino_t ino;
};
std::unordered_map<std::string, kept_handle> kept_dirs;
unsigned long kept_generation = 0;

dir_ref adopt(int fd, bool readable) {
    return std::make_shared<const open_dir>(fd, readable);
}

// `path` below `root` (both absolute): *below the rest, without its
// leading separator; false when `path` does not lie inside `root`.
bool below_root(const std::string &root, const std::string &path, std::string *below) {
    if (root.empty() || path.empty() || path[0] != '/') return false;
    if (root == "/") {
        *below = path.substr(1);
        return true;
    }
    if (path.compare(0, root.size(), root) != 0) return false;
    if (path.size() == root.size()) {
        below->clear();
        return true;
    }
    if (path[root.size()] != '/') return false;
    *below = path.substr(root.size() + 1);
    return true;
}

// Pushes the components of `path` onto `todo`, which is walked from its
// back, so that the first component comes next.
void push_components(std::vector<std::string> &todo, const std::string &path) {
    size_t end = path.size();
    while (end > 0) {
        size_t cut = path.rfind('/', end - 1);
        size_t begin = cut == std::string::npos ? 0 : cut + 1;
        if (end > begin) todo.push_back(path.substr(begin, end - begin));
        if (cut == std::string::npos) break;
        end = cut;
    }
}

// The rest of a walk as one relative path, in walking order.
std::string rest_of(const std::vector<std::string> &todo) {
    std::string rest;
    for (auto at = todo.rbegin(); at != todo.rend(); ++at) {
        rest += '/';
        rest += *at;
    }
    return rest;
}

struct walk_state {
    int drive;
    bool wide;
    int links = 0;
    dir_ref at;
    std::vector<std::string> todo; // walked from the back
};

// Goes on at the absolute host path `path`. `by_text`: a path that names
// the drive's folder as text goes on from the root without asking the
// host; anything else is judged by its real path.
int go_absolute(walk_state &s, const std::string &path, bool by_text) {
    if (++s.links > WALK_LINKS_MAX) return ELOOP;
    const drive_root_state &root = roots[s.drive];
    if (s.wide) {
        int fd = open("/", PASS_FLAGS);
        if (fd < 0) return errno;
        s.at = adopt(fd, false);
        push_components(s.todo, path);
        return 0;
    }
    std::string below;
    if (by_text && (below_root(root.real, path, &below) || below_root(root.host, path, &below))) {
        s.at = root.dir;
        push_components(s.todo, below);
        return 0;
    }
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) return errno;
    if (!below_root(root.real, real, &below)) return LEADS_OUTSIDE;
    s.at = root.dir;
    push_components(s.todo, below);
    return 0;
}

bool at_root(const walk_state &s) {
    const struct stat &root = roots[s.drive].st;
    struct stat st;
    return fstat(s.at->fd, &st) == 0 && st.st_dev == root.st_dev && st.st_ino == root.st_ino;
}

// Walks what `s` holds to do. `readable`: the last directory is opened for
// reading, for the caller alone.
int run_walk(walk_state &s, bool readable) {
    while (!s.todo.empty()) {
        std::string part = std::move(s.todo.back());
        s.todo.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!s.wide && at_root(s)) {
                // ".." never climbs above the drive's root: what follows is
                // judged by the real path it names.
                if (roots[s.drive].real == "/") continue;
                std::string path = roots[s.drive].real + "/.." + rest_of(s.todo);
                s.todo.clear();
                int r = go_absolute(s, path, false);
                if (r != 0) return r;
                continue;
            }
            int fd = openat(s.at->fd, "..", PASS_FLAGS);
            if (fd < 0) return errno;
            s.at = adopt(fd, false);
            continue;
        }
        bool for_reading = readable && s.todo.empty();
        int fd = openat(s.at->fd, part.c_str(), for_reading ? READ_FLAGS : PASS_FLAGS);
        if (fd >= 0) {
            s.at = adopt(fd, for_reading);
            continue;
        }
        int failure = errno;
        if (failure != ENOTDIR && failure != ELOOP) return failure;
        char target[PATH_MAX];
        ssize_t n = readlinkat(s.at->fd, part.c_str(), target, sizeof target - 1);
        if (n < 0) return errno == EINVAL ? failure : errno;
        target[n] = '\0';
        if (target[0] == '/') {
            int r = go_absolute(s, target, true);
            if (r != 0) return r;
            continue;
        }
        if (++s.links > WALK_LINKS_MAX) return ELOOP;
        push_components(s.todo, target);
    }
    if (readable && !s.at->readable) {
        // Ends on a directory reached otherwise ("..", a link's target that
        // is the root): opened for reading for the caller alone.
        int fd = openat(s.at->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno;
        s.at = adopt(fd, true);
    }
    return 0;
}

// The /proc name of the open descriptor `fd`, written into `out`.
void proc_fd_text(int fd, char (&out)[32]) {
    static const char prefix[] = "/proc/self/fd/";
    memcpy(out, prefix, sizeof prefix - 1);
    char digits[12];
    size_t count = 0, at = sizeof prefix - 1;
    unsigned value = (unsigned)fd;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        out[at++] = digits[--count];
    out[at] = '\0';
}

// The real path of the directory `dir` (its /proc name read), kept for
// the directory last asked about while the generation of memory.h stays
// the same (a directory renamed moves it); nullptr where there is no /proc.
dir_ref real_path_dir;
std::string real_path_text;
unsigned long real_path_generation = 0;

const std::string *real_path_of(const dir_ref &dir) {
    if (dir != real_path_dir || real_path_generation != folder_generation()) {
        char name[32], text[PATH_MAX];
        proc_fd_text(dir->fd, name);
        ssize_t n = readlink(name, text, sizeof text - 1);
        if (n <= 0 || text[0] != '/') return nullptr;
        real_path_dir = dir;
        real_path_generation = folder_generation();
        real_path_text.assign(text, (size_t)n);
    }
    return &real_path_text;
}

// A bounded text: what has been written of `out` (size bytes, kept
// NUL-terminated) and whether all of it fitted.
struct path_text {
    char *out;
    size_t size, length = 0;
    bool fits = true;
    path_text(char *buffer, size_t bytes) : out(buffer), size(bytes) { out[0] = '\0'; }
    void append(const char *text, size_t count) {
        if (!fits || length + count >= size) {
            fits = false;
            return;
        }
        memcpy(out + length, text, count);
        length += count;
        out[length] = '\0';
    }
    // Cuts the last component off (none above "/").
    void drop_last() {
        while (length > 0 && out[length - 1] != '/')
            --length;
        if (length > 0) --length;
        out[length] = '\0';
    }
};

// Appends the components of `path` (length bytes) to `into` with "." and
// ".." resolved as text, each after a separator, none doubled.
void append_lexical(path_text &into, const char *path, size_t length) {
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && path[end] != '/')
            ++end;
        size_t count = end - at;
        bool dot = count == 1 && path[at] == '.';
        bool dotdot = count == 2 && path[at] == '.' && path[at + 1] == '.';
        if (dotdot) {
            into.drop_last();
        } else if (count > 0 && !dot) {
            into.append("/", 1);
            into.append(path + at, count);
        }
        at = end + 1;
    }
}

// The absolute path that the directory part `part` (length bytes) of a
// link of `dir` names as text: from the real path of `dir` when it is
// relative, with "." and ".." resolved as text, no separator doubled or
// trailing, into `out` (PATH_MAX bytes). False when it cannot be told.
bool named_path(const dir_ref &dir, const char *part, size_t length, char *out) {
    path_text named(out, PATH_MAX);
    if (part[0] != '/') {
        const std::string *from = real_path_of(dir);
        if (!from) return false;
        append_lexical(named, from->data(), from->size());
    }
    append_lexical(named, part, length);
    if (named.length == 0) named.append("/", 1);
    return named.fits;
}

// 1 when the real path of the open directory `fd` is `named`.
bool real_path_is(int fd, const char *named) {
    char name[32], real[PATH_MAX];
    proc_fd_text(fd, name);
    ssize_t n = readlink(name, real, sizeof real - 1);
    return n > 0 && strlen(named) == (size_t)n && memcmp(real, named, (size_t)n) == 0;
}

// 1 when the absolute path `path` lies inside `root` (or is it).
bool inside_root(const std::string &root, const char *path) {
    if (root.empty() || path[0] != '/') return false;
    if (root == "/") return true;
    return strncmp(path, root.c_str(), root.size()) == 0 &&
           (path[root.size()] == '\0' || path[root.size()] == '/');
}

// The directory `fd` that the directory part of a link's target opened to,
// judged: 1 when its real path is `named` inside the drive (*st then the
// lstat of its entry `last`), LEADS_OUTSIDE when it is `named` outside, 0
// otherwise (the full walk judges the link).
int judge_opened(int drive, int fd, const char *named, const char *last, struct stat *st) {
    if (!real_path_is(fd, named)) return 0;
    if (!inside_root(roots[drive].real, named)) return LEADS_OUTSIDE;
    return fstatat(fd, last, st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
}

// A link of `dir` whose text is `target` (length bytes, NUL-terminated),
// judged at once: the directory part of the target opened by the kernel
// relative to `dir` and judged by the real path of what it opened, with no
// walk one component at a time. That stands for the walk only when the
// real path is the one the target names as text from the real path of
// `dir` (no link on the way, whose own target the walk would judge): 1
// then (*target_dir and *target_name the entry it leads to, *st its lstat:
// a link again, or not), or LEADS_OUTSIDE; 0 when the full walk must judge
// the link.
int judge_link_at_once(int drive, const dir_ref &dir, const char *target, size_t length,
                       dir_ref *target_dir, std::string *target_name, struct stat *st) {
    const char *slash = (const char *)memrchr(target, '/', length);
    const char *last = slash ? slash + 1 : target;
    size_t last_length = (size_t)(target + length - last);
    if (last_length == 0 || strcmp(last, ".") == 0 || strcmp(last, "..") == 0) return 0;
    if (!slash) {
        // The link's own directory, which the walk has judged.
        if (fstatat(dir->fd, last, st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
        *target_dir = dir;
        target_name->assign(last, last_length);
        return 1;
    }
    if (roots[drive].real.empty()) return 0;
    char part[PATH_MAX], named[PATH_MAX];
    size_t part_length = slash == target ? 1 : (size_t)(slash - target);
    memcpy(part, target, part_length);
    part[part_length] = '\0';
    if (!named_path(dir, part, part_length, named)) return 0;
    int fd = openat(dir->fd, part, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int r = judge_opened(drive, fd, named, last, st);
    if (r != 1) {
        close(fd);
        return r;
    }
    *target_dir = adopt(fd, false);
    target_name->assign(last, last_length);
    return 1;
}

// The link `name` of `dir` (and the links it leads to) judged at once, as
// above: 1 with the entry it leads to, LEADS_OUTSIDE, or 0 when the full
// walk must judge it.
int follow_at_once(int drive, const dir_ref &dir, const std::string &name, dir_ref *target_dir,
                   std::string *target_name, struct stat *st) {
    dir_ref at = dir;
    std::string entry = name;
    for (int links = 0; links < WALK_LINKS_MAX; ++links) {
        char target[PATH_MAX];
        ssize_t n = readlinkat(at->fd, entry.c_str(), target, sizeof target - 1);
        if (n <= 0) return 0;
        target[n] = '\0';
        dir_ref next;
        std::string next_name;
        int r = judge_link_at_once(drive, at, target, (size_t)n, &next, &next_name, st);
        if (r != 1) return r;
        if (!S_ISLNK(st->st_mode)) {
            *target_dir = std::move(next);
            *target_name = std::move(next_name);
            return 1;
        }
        at = std::move(next);
        entry = std::move(next_name);
    }
    return 0;
}

// The handles kept by host path hold while the generation of what was
// resolved (memory.h) stays the same.
void check_kept_dirs(void) {
    if (kept_generation != folder_generation()) {
        kept_dirs.clear();
        kept_generation = folder_generation();
    }
}

} // namespace

std::string host_join(const std::string &dir, const std::string &name) {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    if (dir != "/") path = dir;
    path += '/';
    path += name;
    return path;
}

std::string drive_root(int drive) {
    return drive_at(drive).host;
}

int open_regular_at(int dir_fd, const char *name, int flags) {
    int fd = openat(dir_fd, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    // Of the open's flags only O_NONBLOCK is a status flag: this clears it.
    fcntl(fd, F_SETFL, 0);
    return fd;
}

std::string proc_fd_path(int fd) {
    char name[32];
    proc_fd_text(fd, name);
    return name;
}

bool wide_links(int drive) {
    const char *letters = getenv("ORVANDEL_WIDE_LINKS");
    return letters && (strchr(letters, 'A' + drive) || strchr(letters, 'a' + drive));
}

int drive_root_dir(int drive, dir_ref *out) {
    drive_root_state &root = roots[drive];
    const std::string &host = drive_root(drive);
    if (!root.dir || root.host != host) {
        // The mapping itself is followed: the user named that folder.
        int fd = open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno;
        root.dir = adopt(fd, false);
        root.host = host;
        char real[PATH_MAX];
        root.real = realpath(host.c_str(), real) ? real : "";
        if (fstat(fd, &root.st) != 0) memset(&root.st, 0, sizeof root.st);
    }
    *out = root.dir;
    return 0;
}

// Walks `todo` (components, the next one last) from `from` on `drive`.
static int walk_from(int drive, const dir_ref &from, std::vector<std::string> todo, bool readable,
                     dir_ref *out) {
    dir_ref root;
    int r = drive_root_dir(drive, &root);
    if (r != 0) return r;
    walk_state s;
    s.drive = drive;
    s.wide = wide_links(drive);
    s.at = from;
    s.todo = std::move(todo);
    r = run_walk(s, readable);
    if (r == 0) *out = s.at;
    return r;
}

int walk_dir(int drive, const dir_ref &from, const std::vector<std::string> &components,
             dir_ref *out) {
    return walk_from(drive, from, std::vector<std::string>(components.rbegin(), components.rend()),
                     false, out);
}

int enter_dir(int drive, const dir_ref &from, const std::string &name, bool readable,
              dir_ref *out) {
    return walk_from(drive, from, {name}, readable, out);
}

int follow_entry(int drive, const dir_ref &dir, const std::string &name, dir_ref *target_dir,
                 std::string *target_name, struct stat *st) {
    if (fstatat(dir->fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    *target_dir = dir;
    *target_name = name;
    if (!S_ISLNK(st->st_mode)) return 0;
    const struct stat link = *st;
    dir_ref at = dir, root;
    std::string entry = name;
    if (drive_root_dir(drive, &root) != 0) return 0;
    walk_state s;
    s.drive = drive;
    s.wide = wide_links(drive);
    if (!s.wide) {
        // Most links are judged at once; a link that the kernel's own
        // following would judge otherwise than this walk is walked below.
        int r = follow_at_once(drive, dir, name, target_dir, target_name, st);
        if (r == 1) return 0;
        *st = link;
        if (r == LEADS_OUTSIDE) return r;
    }
    // Each round reads one link and walks the directory part of its
    // target; the last component is the next entry, a link again or not.
    for (;;) {
        if (++s.links > WALK_LINKS_MAX) return 0; // a loop: the link itself
        char target[PATH_MAX];
        ssize_t n = readlinkat(at->fd, entry.c_str(), target, sizeof target - 1);
        if (n < 0) return 0; // replaced meanwhile: taken as it was
        target[n] = '\0';
        s.at = at;
        s.todo.clear();
        int r;
        if (target[0] == '/') {
            r = go_absolute(s, target, true);
        } else {
            push_components(s.todo, target);
            r = 0;
        }
        // The last plain name of the target is the entry reached; a target
        // that ends in "." or ".." (or a separator) is a directory, reached
        // whole.
        std::string last;
        if (r == 0 && !s.todo.empty() && s.todo.front() != "." && s.todo.front() != "..") {
            last = s.todo.front();
            s.todo.erase(s.todo.begin());
        }
        if (r == 0) r = run_walk(s, false);
        if (r == LEADS_OUTSIDE) {
            *st = link;
            return LEADS_OUTSIDE;
        }
        if (r != 0) break; // leads nowhere
        if (last.empty()) last = ".";
        struct stat now;
        if (fstatat(s.at->fd, last.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) break;
        if (!S_ISLNK(now.st_mode)) {
            *target_dir = s.at;
            *target_name = last;
            *st = now;
            return 0;
        }
        at = s.at;
        entry = last;
    }
    *st = link;
    return 0;
}

dir_ref kept_dir(const std::string &host_dir) {
    check_kept_dirs();
    auto kept = kept_dirs.find(host_dir);
    return kept == kept_dirs.end() ? nullptr : kept->second.dir;
}

dir_ref kept_dir_at(const std::string &host_dir, const dir_ref &parent, const std::string &name) {
    check_kept_dirs();
    auto kept = kept_dirs.find(host_dir);
    if (kept == kept_dirs.end()) return nullptr;
    struct stat st;
    if (fstatat(parent->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == kept->second.dev && st.st_ino == kept->second.ino)
        return kept->second.dir;
    kept_dirs.erase(kept); // renamed, removed or replaced since
    return nullptr;
}

void keep_dir(const std::string &host_dir, const dir_ref &dir, const struct stat *known) {
    check_kept_dirs();
    struct stat st;
    if (known)
        st = *known;
    else if (fstat(dir->fd, &st) != 0)
        return;
    if (kept_dirs.size() >= KEPT_DIRS_MAX) kept_dirs.clear();
    kept_dirs[host_dir] = {dir, st.st_dev, st.st_ino};
}

int walk_host_dir(int drive, const std::string &host_dir, dir_ref *out) {
    dir_ref at = kept_dir(host_dir);
    if (at) {
        *out = at;
        return 0;
    }
    int r = drive_root_dir(drive, &at);
    if (r != 0) return r;
    std::string below;
    if (!below_root(drive_root(drive), host_dir, &below)) return ENOENT;
    std::string host = drive_root(drive);
    std::vector<std::string> parts;
    push_components(parts, below);
    while (!parts.empty()) {
        const std::string part = parts.back();
        parts.pop_back();
        host = host_join(host, part);
        dir_ref next = kept_dir(host);
        if (!next) {
            r = enter_dir(drive, at, part, false, &next);
            if (r != 0) return r;
            keep_dir(host, next);
        }
        at = next;
    }
    *out = at;
    return 0;
}

void folder_forget_dirs(void) {
    kept_dirs.clear();
    real_path_dir.reset();
    for (drive_root_state &root : roots)
        root = drive_root_state();
}
