// folder.cpp - the DOS view of a host folder: the DOS name of every host
// entry, the kept views of directories, and the data DOS reports for an
// entry (attribute byte from the permissions and user.DOSATTRIB, packed
// date and time, size).
#include "machine/folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "frame/dos.h"

// ---------------------------------------------------------------- names

// A host name that is a valid 8.3 name as it stands (once upper-cased):
// a base of 1 to 8 valid characters and, after one dot, 1 to 3 more.
static bool is_plain_83(const std::string &name) {
    size_t dot = name.find('.');
    size_t base_length = dot == std::string::npos ? name.size() : dot;
    if (base_length < 1 || base_length > 8) return false;
    if (dot != std::string::npos) {
        size_t ext_length = name.size() - dot - 1;
        if (ext_length < 1 || ext_length > 3) return false;
    }
    for (size_t i = 0; i < name.size(); ++i)
        if (i != dot && !dos_name_char((unsigned char)name[i])) return false;
    return true;
}

// 32-bit FNV-1a of the name, the salt mixed in, then a final avalanche so
// that names differing in one byte spread over all three characters.
static uint32_t name_hash(const std::string &name, unsigned salt) {
    uint32_t h = 2166136261u;
    for (unsigned char c : name) {
        h ^= c;
        h *= 16777619u;
    }
    h ^= salt * 0x9E3779B9u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// Up to `limit` valid characters of `text`, upper-cased, invalid ones left out.
static std::string valid_chars(const std::string &text, size_t limit) {
    std::string out;
    for (unsigned char c : text) {
        if (out.size() == limit) break;
        if (dos_name_char(c)) out += (char)dos_upper(c);
    }
    return out;
}

fcb_name alias_dos_name(const std::string &host_name, unsigned salt) {
    // Leading dots (".profile") begin no extension: the base comes from
    // what follows them.
    size_t start = host_name.find_first_not_of('.');
    std::string body = start == std::string::npos ? "" : host_name.substr(start);
    size_t dot = body.rfind('.');
    std::string stem = dot == std::string::npos ? body : body.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : body.substr(dot + 1);

    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    uint32_t h = name_hash(host_name, salt) % (36u * 36u * 36u);
    std::string tag = "~";
    tag += digits[h / (36 * 36)];
    tag += digits[h / 36 % 36];
    tag += digits[h % 36];

    fcb_name out(11, ' ');
    std::string base = valid_chars(stem, 4) + tag;
    std::string extension = valid_chars(ext, 3);
    out.replace(0, base.size(), base);
    out.replace(8, extension.size(), extension);
    return out;
}

fcb_name natural_dos_name(const std::string &host_name, bool *is_alias) {
    *is_alias = !is_plain_83(host_name);
    if (*is_alias) return alias_dos_name(host_name, 0);
    // A valid 8.3 name as it stands: its base and extension upper-cased
    // into the padded form.
    fcb_name out(11, ' ');
    size_t dot = host_name.find('.');
    size_t base_length = dot == std::string::npos ? host_name.size() : dot;
    for (size_t i = 0; i < base_length; ++i)
        out[i] = (char)dos_upper((unsigned char)host_name[i]);
    for (size_t i = base_length + 1, at = 8; i < host_name.size(); ++i, ++at)
        out[at] = (char)dos_upper((unsigned char)host_name[i]);
    return out;
}

// ---------------------------------------------------------------- views

namespace {

const size_t KEPT_VIEWS_MAX = 512;
// A directory changed less than this before it was read may have changed
// again in the same tick of its file system's clock (2 s on FAT hosts).
const long RACY_NANOSECONDS = 3000000000L;

std::unordered_map<std::string, std::shared_ptr<dir_view>> kept_views;
// Counts every change that can alter what a kept view says of an entry
// already in it: a view read, replaced, dropped or forgotten.
unsigned long views_generation = 0;

long long nanoseconds(const struct timespec &t) {
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void stamp(dir_view &view, const struct stat &st) {
    view.dev = st.st_dev;
    view.ino = st.st_ino;
    view.mtime = st.st_mtim;
    view.ctime = st.st_ctim;
}

bool stamp_matches(const dir_view &view, const struct stat &st) {
    return view.dev == st.st_dev && view.ino == st.st_ino && same_time(view.mtime, st.st_mtim) &&
           same_time(view.ctime, st.st_ctim);
}

// Sorts host names in byte order. Names are compared by their first eight
// bytes as one number, and as text only where those are the same: a
// directory's names are sorted every time it is read.
void sort_host_names(std::vector<std::string> &names) {
    struct keyed {
        uint64_t key;
        size_t index;
    };
    std::vector<keyed> keys(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        keys[i] = {name_prefix_key(names[i].data(), names[i].size()), i};
    std::sort(keys.begin(), keys.end(), [&names](const keyed &a, const keyed &b) {
        if (a.key != b.key) return a.key < b.key;
        return names[a.index] < names[b.index];
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const keyed &k : keys)
        sorted.push_back(std::move(names[k.index]));
    names.swap(sorted);
}

// Gives every host name its DOS name. Names are taken in host-name order;
// the first entry whose natural name is X keeps X, every later one takes
// the first of its alias variants (salt 0, 1, 2, ... for a name that is not
// an alias itself, 1, 2, ... for an alias) that is no entry's natural name
// and not yet taken. So an entry that holds its natural name never loses it
// to another's variant, and a variant depends only on the names it collides
// with.
void assign_names(std::vector<std::string> &names, dir_view &view) {
    sort_host_names(names);
    std::vector<fcb_name> natural(names.size());
    std::vector<bool> is_alias(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        bool alias;
        natural[i] = natural_dos_name(names[i], &alias);
        is_alias[i] = alias;
    }
    // Mostly no two natural names are the same: then each entry has its
    // own, and the entries go into the view in DOS-name order.
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto by_name = [&natural](size_t a, size_t b) { return fcb_less(natural[a], natural[b]); };
    if (!std::is_sorted(order.begin(), order.end(), by_name))
        std::sort(order.begin(), order.end(), by_name);
    bool distinct = true;
    for (size_t k = 1; k < order.size() && distinct; ++k)
        distinct = natural[order[k - 1]] != natural[order[k]];
    view.read.reserve(names.size());
    view.live = names.size();
    if (distinct) {
        for (size_t i : order)
            view.read.emplace_back(std::move(natural[i]), view_entry{std::move(names[i]), true});
        return;
    }
    std::map<fcb_name, view_entry> entries;
    std::set<fcb_name> taken(natural.begin(), natural.end());
    for (size_t i = 0; i < names.size(); ++i) {
        if (entries.find(natural[i]) == entries.end()) {
            entries[natural[i]] = {names[i], true};
            continue;
        }
        for (unsigned salt = is_alias[i] ? 1 : 0;; ++salt) {
            fcb_name variant = alias_dos_name(names[i], salt);
            if (taken.insert(variant).second) {
                entries[variant] = {names[i], false};
                break;
            }
        }
    }
    for (auto &entry : entries)
        view.read.emplace_back(entry.first, std::move(entry.second));
}

std::shared_ptr<dir_view> read_view(const std::string &host_dir, int *err) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    DIR *dir = opendir(host_dir.c_str());
    if (!dir) {
        *err = errno;
        return nullptr;
    }
    auto view = std::make_shared<dir_view>();
    struct stat st;
    if (fstat(dirfd(dir), &st) == 0) stamp(*view, st);
    view->racy = nanoseconds(now) - nanoseconds(view->mtime) < RACY_NANOSECONDS;
    std::vector<std::string> names;
    names.reserve(64);
    errno = 0;
    while (struct dirent *d = readdir(dir)) {
        if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) names.push_back(d->d_name);
        errno = 0;
    }
    int read_error = errno;
    closedir(dir);
    if (read_error != 0) {
        *err = read_error;
        return nullptr;
    }
    assign_names(names, *view);
    if (kept_views.size() >= KEPT_VIEWS_MAX) {
        kept_views.clear();
        ++views_generation;
    }
    // A view that replaces a kept one may name entries otherwise; the first
    // view of a directory changes nothing resolved before, as every walk
    // keeps the views it went through.
    std::shared_ptr<dir_view> &slot = kept_views[host_dir];
    if (slot) ++views_generation;
    slot = view;
    return view;
}

} // namespace

const view_entry *dir_view::find(const fcb_name &name) const {
    auto at = std::lower_bound(
        read.begin(), read.end(), name,
        [](const named_entry &e, const fcb_name &n) { return fcb_less(e.first, n); });
    if (at != read.end() && at->first == name && !at->second.host.empty()) return &at->second;
    auto more = added.find(name);
    return more == added.end() ? nullptr : &more->second;
}

bool dir_view::remove(const fcb_name &name, const std::string &host_name) {
    // Mostly the entry holds the natural name of its host name; else (a
    // variant) it is looked for by its host name.
    auto at = std::lower_bound(
        read.begin(), read.end(), name,
        [](const named_entry &e, const fcb_name &n) { return fcb_less(e.first, n); });
    if (at == read.end() || at->first != name || at->second.host != host_name)
        at = std::find_if(read.begin(), read.end(),
                          [&](const named_entry &e) { return e.second.host == host_name; });
    if (at != read.end()) {
        at->second.host.clear();
        at->second.natural = false;
        --live;
        return true;
    }
    auto more = added.find(name);
    if (more == added.end() || more->second.host != host_name)
        more = std::find_if(added.begin(), added.end(),
                            [&](const std::pair<const fcb_name, view_entry> &e) {
                                return e.second.host == host_name;
                            });
    if (more == added.end()) return false;
    added.erase(more);
    --live;
    return true;
}

std::shared_ptr<dir_view> folder_view(const std::string &host_dir, bool fresh, int *err) {
    *err = 0;
    if (!fresh) {
        auto kept = kept_views.find(host_dir);
        if (kept != kept_views.end()) return kept->second;
    }
    return read_view(host_dir, err);
}

// The kept view of `host_dir` when one stat shows the directory unchanged
// since it was read (and not racy); otherwise a fresh read.
static std::shared_ptr<dir_view> checked_view(const std::string &host_dir, int *err) {
    *err = 0;
    auto kept = kept_views.find(host_dir);
    if (kept != kept_views.end()) {
        struct stat st;
        if (!kept->second->racy && stat(host_dir.c_str(), &st) == 0 &&
            stamp_matches(*kept->second, st))
            return kept->second;
        kept_views.erase(kept);
        ++views_generation;
    }
    return read_view(host_dir, err);
}

bool folder_lookup(const std::string &host_dir, const fcb_name &name, std::string *host_name,
                   int *err) {
    *err = 0;
    auto kept = kept_views.find(host_dir);
    bool was_kept = kept != kept_views.end();
    std::shared_ptr<dir_view> view = was_kept ? kept->second : read_view(host_dir, err);
    if (!view) return false;
    const view_entry *found = view->find(name);
    if (!found) {
        // A kept view may predate another program's change, a racy one may
        // lack an entry made in the same clock tick: a name missing from
        // either is looked for in the directory as it is now.
        if (!was_kept && !view->racy) return false;
        view = was_kept ? checked_view(host_dir, err) : read_view(host_dir, err);
        if (!view) return false;
        found = view->find(name);
        if (!found) return false;
    }
    *host_name = found->host;
    return true;
}

unsigned long folder_views_generation(void) {
    return views_generation;
}

void folder_drop_view(const std::string &host_dir) {
    kept_views.erase(host_dir);
    ++views_generation;
}

// Takes the directory's new time stamps into a kept view that the machine
// has just brought up to date itself. The view then holds exactly what the
// directory holds, so a name missing from it is missing: a loop that
// creates files one by one does not read the directory again for each.
static void restamp(const std::string &host_dir, dir_view &view) {
    struct stat st;
    if (stat(host_dir.c_str(), &st) == 0) {
        stamp(view, st);
        view.racy = false;
    } else {
        kept_views.erase(host_dir);
        ++views_generation;
    }
}

// The number of entries per natural name, counted when first needed: only
// the machine's own changes to a kept view ask for it.
static void count_natural_names(dir_view &view) {
    if (view.counted) return;
    view.each([&view](const fcb_name &name, const view_entry &entry) {
        bool alias;
        ++view.natural_count[entry.natural ? name : natural_dos_name(entry.host, &alias)];
    });
    view.counted = true;
}

void folder_note_added(const std::string &host_dir, const std::string &host_name) {
    auto kept = kept_views.find(host_dir);
    if (kept == kept_views.end()) return;
    dir_view &view = *kept->second;
    count_natural_names(view);
    bool alias;
    fcb_name name = natural_dos_name(host_name, &alias);
    if (alias || view.natural_count.count(name) || view.find(name)) {
        kept_views.erase(kept); // names around it may change: read it again when needed
        ++views_generation;
        return;
    }
    view.added[name] = {host_name, true};
    ++view.live;
    view.natural_count[name] = 1;
    restamp(host_dir, view);
}

void folder_note_removed(const std::string &host_dir, const std::string &host_name) {
    auto kept = kept_views.find(host_dir);
    if (kept == kept_views.end()) return;
    dir_view &view = *kept->second;
    count_natural_names(view);
    bool alias;
    fcb_name name = natural_dos_name(host_name, &alias);
    // The entry goes and every other entry keeps the DOS name it has, also
    // one that took a variant because of it: a search under way lists the
    // names it read at find first, and each must still name its file. The
    // next fresh read of the directory gives the names anew.
    auto count = view.natural_count.find(name);
    if (count == view.natural_count.end() || !view.remove(name, host_name)) {
        kept_views.erase(kept);
        ++views_generation;
        return;
    }
    if (--count->second == 0) view.natural_count.erase(count);
    restamp(host_dir, view);
}

void folder_forget_views(void) {
    kept_views.clear();
    ++views_generation;
}

// ---------------------------------------------------------------- entries

// The hex text form: "0x22", with or without a terminating NUL.
static bool parse_hex_text(const unsigned char *data, size_t length, unsigned *bits) {
    if (length < 3 || data[0] != '0' || (data[1] != 'x' && data[1] != 'X')) return false;
    unsigned value = 0;
    size_t i = 2, digits = 0;
    for (; i < length && data[i] != '\0'; ++i, ++digits) {
        int c = data[i], d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        value = (value << 4) | (unsigned)d;
        if (value > 0xFFFF) return false;
    }
    if (digits == 0) return false;
    *bits = value;
    return true;
}

static uint32_t little32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static size_t align(size_t offset, size_t to) {
    return (offset + to - 1) / to * to;
}

// The binary form that newer file servers write (little-endian, fields
// aligned to their size from the start of the value): a NUL-terminated
// text (the hex form, usually empty), a 16-bit version, the 16-bit
// version again as the union's tag, then per version: 0xFFFF and 1 begin
// with the 32-bit attributes; 2 has a 32-bit word before them; 3, 4 and 5
// have 32-bit valid flags (bit 0: attributes valid) before them.
static bool parse_binary(const unsigned char *data, size_t length, unsigned *bits) {
    const unsigned char *nul = (const unsigned char *)memchr(data, '\0', length);
    if (!nul) return false;
    size_t at = align((size_t)(nul - data) + 1, 2);
    if (at + 4 > length) return false;
    unsigned version = (unsigned)data[at] | (unsigned)data[at + 1] << 8;
    at = align(at + 4, 4);
    uint32_t flags = 1;
    if (version >= 2 && version <= 5) {
        if (at + 4 > length) return false;
        flags = little32(data + at);
        at += 4;
        if (version == 2) flags = 1;
    } else if (version != 1 && version != 0xFFFF) {
        return false;
    }
    if (at + 4 > length || !(flags & 1)) return false;
    *bits = little32(data + at);
    return true;
}

static bool parse_dosattrib(const unsigned char *value, ssize_t length, unsigned *bits) {
    if (length <= 0) return false;
    return parse_hex_text(value, (size_t)length, bits) || parse_binary(value, (size_t)length, bits);
}

bool read_dosattrib(const std::string &host_path, unsigned *bits) {
    unsigned char value[256];
    return parse_dosattrib(
        value, getxattr(host_path.c_str(), "user.DOSATTRIB", value, sizeof value), bits);
}

// The extended attribute `attribute` of `name` in the directory open as
// `dir_fd` (following a symbolic link, as getxattr does), through the
// kernel's getxattrat where it has one: a name relative to the directory
// spares the kernel the walk of the whole host path for every entry.
// Returns -1 with errno ENOSYS where the call is missing.
static ssize_t getxattr_at(int dir_fd, const char *name, const char *attribute, void *value,
                           size_t size) {
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
    static bool missing = false;
    if (!missing) {
        struct {
            uint64_t value;
            uint32_t size, flags;
        } args = {(uint64_t)(uintptr_t)value, (uint32_t)size, 0};
        const long GETXATTRAT = 464; // one number on every architecture that has the call
        long n = syscall(GETXATTRAT, dir_fd, name, 0, attribute, &args, sizeof args);
        if (n >= 0 || (errno != ENOSYS && errno != EPERM)) return (ssize_t)n;
        missing = true; // an older kernel, or a filter that refuses the call
    }
#else
    (void)dir_fd, (void)name, (void)attribute, (void)value, (void)size;
#endif
    errno = ENOSYS;
    return -1;
}

static std::string host_join(const std::string &dir, const std::string &name) {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    if (dir != "/") path = dir;
    path += '/';
    path += name;
    return path;
}

// The attribute byte of an entry from its stat and, when `has_bits`, its
// user.DOSATTRIB `bits`.
static unsigned attrib_from(bool has_bits, unsigned bits, const std::string &host_name,
                            const struct stat &st) {
    unsigned a = 0;
    if (has_bits) {
        a = bits & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
    } else {
        if (S_ISREG(st.st_mode)) a |= ATTR_ARCHIVE;
        if (!host_name.empty() && host_name[0] == '.') a |= ATTR_HIDDEN;
    }
    if (!(st.st_mode & S_IWUSR)) a |= ATTR_READONLY;
    if (S_ISDIR(st.st_mode)) a |= ATTR_DIRECTORY;
    return a;
}

bool attrib_of(const std::string &host_path, const std::string &host_name, const struct stat &st,
               unsigned *attrib) {
    unsigned bits = 0;
    bool has_bits = read_dosattrib(host_path, &bits);
    *attrib = attrib_from(has_bits, bits, host_name, st);
    return true;
}

bool entry_data_at(int dir_fd, const std::string &host_dir, const std::string &host_name,
                   entry_data *data) {
    struct stat st;
    unsigned bits = 0;
    bool has_bits;
    if (dir_fd >= 0) {
        const char *name = host_name.c_str();
        if (fstatat(dir_fd, name, &st, 0) != 0 &&
            fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        unsigned char value[256];
        ssize_t length = getxattr_at(dir_fd, name, "user.DOSATTRIB", value, sizeof value);
        if (length < 0 && errno == ENOSYS)
            has_bits = read_dosattrib(host_join(host_dir, host_name), &bits);
        else
            has_bits = parse_dosattrib(value, length, &bits);
    } else {
        std::string path = host_join(host_dir, host_name);
        if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) return false;
        has_bits = read_dosattrib(path, &bits);
    }
    data->attrib = attrib_from(has_bits, bits, host_name, st);
    dos_pack_time(st.st_mtime, &data->date, &data->time);
    if (S_ISDIR(st.st_mode) || st.st_size < 0)
        data->size = 0;
    else
        data->size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : (uint32_t)st.st_size;
    return true;
}
