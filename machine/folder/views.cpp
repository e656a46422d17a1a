// views.cpp - the DOS view of a host folder: each directory read once into
// its entries' DOS names (collisions settled in host-name order), and the
// views kept between calls.
#include "machine/folder/views.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "machine/folder/memory.h"
#include "machine/folder/names.h"
#include "machine/names/longnames.h"

namespace {

// The views kept at most; past them all are dropped at once. A walk of a
// tree keeps no more than the views along its way and of the folders it
// has just left, so 128 keep what a walk reads again and hold its memory
// the same however large the tree (a walk of 98,000 entries took the same
// time with 512 and with 128, and 40 % more memory with 512).
const size_t KEPT_VIEWS_MAX = 128;
// A directory changed less than this before it was read may have changed
// again in the same tick of its file system's clock (2 s on FAT hosts).
const long RACY_NANOSECONDS = 3000000000L;

std::unordered_map<std::string, std::shared_ptr<dir_view>> kept_views;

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

// The entries of one directory read: every host name in one block of text
// (`text`, each name NUL-terminated, which the view takes over) and one
// small record per entry, so that a read costs no allocation per entry.
// Kept from one read to the next while a read has no more than
// SCRATCH_KEPT_MAX entries: a larger read's go with it, so that they do
// not stay at the largest directory's size.
struct read_entry {
    uint32_t at;     // where the name begins in `text`
    uint16_t length; // its length (a host name has at most 255 bytes)
    unsigned char type;
};

// A natural DOS name (11 bytes) and the entry's place in the read as one
// number whose order is the DOS-name order (fcb_less): the name's bytes
// big-endian from the top, the place in the lowest 32 bits.
typedef unsigned __int128 sort_key;

struct directory_read {
    std::string text;
    std::vector<read_entry> entries;
    std::vector<unsigned char> plain; // view_entry::plain of each entry
    std::vector<unsigned char> alias; // the natural name is an alias
    std::vector<uint32_t> order;
    // The natural name of every entry with its place: in the order of the
    // entries while they are named, in DOS-name order once sorted; where
    // names collide, the names given.
    std::vector<sort_key> keys;
    const char *name(const read_entry &e) const { return text.data() + e.at; }
};

const size_t SCRATCH_KEPT_MAX = 4096;

directory_read scratch;

// The places of the entries in host-name byte order into r.order: by
// their first eight bytes as one number (above the place, in one key
// each), and as text only where those are the same.
void host_order(directory_read &r) {
    const char *text = r.text.data();
    const std::vector<read_entry> &entries = r.entries;
    std::vector<unsigned __int128> keys(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        keys[i] =
            (unsigned __int128)name_prefix_key(text + entries[i].at, entries[i].length) << 64 | i;
    std::sort(keys.begin(), keys.end(), [text, &entries](unsigned __int128 i, unsigned __int128 j) {
        if (i >> 64 != j >> 64) return i < j;
        const read_entry &a = entries[(uint32_t)i], &b = entries[(uint32_t)j];
        int c = memcmp(text + a.at, text + b.at, a.length < b.length ? a.length : b.length);
        return c != 0 ? c < 0 : a.length < b.length;
    });
    r.order.resize(entries.size());
    for (size_t k = 0; k < keys.size(); ++k)
        r.order[k] = (uint32_t)keys[k];
}

sort_key key_of(const fcb_name &name, uint32_t position) {
    const unsigned char *b = (const unsigned char *)name.data();
    uint64_t ext = (uint64_t)b[8] << 56 | (uint64_t)b[9] << 48 | (uint64_t)b[10] << 40;
    return (sort_key)name_prefix_key(name.data(), 8) << 64 | ext | position;
}

uint32_t position_of(sort_key key) {
    return (uint32_t)key;
}

// The key of the same name at place `position`.
sort_key moved_to(sort_key key, uint32_t position) {
    return key >> 32 << 32 | position;
}

// The 11 bytes of the name of `key` into `out`.
void put_key_name(sort_key key, char *out) {
    for (int b = 0; b < 11; ++b)
        out[b] = (char)(unsigned char)(key >> (120 - 8 * b));
}

fcb_name name_of_key(sort_key key) {
    fcb_name name(11, ' ');
    put_key_name(key, &name[0]);
    return name;
}

// The two keys are of the same name.
bool same_name(sort_key a, sort_key b) {
    return (a ^ b) >> 32 == 0;
}

// The DOS names taken in one directory: every natural name (a sorted
// array, looked up by halving) and the variants given so far; and how many
// of each alias form (alias_form_key: a base and extension with hash
// characters of one length) are taken, counted when a form is first asked
// for, so that a form whose names are all taken is known at once.
class name_pool {
  public:
    // The `count` keys at `naturals`: every natural name of the directory,
    // in DOS-name order, each once (the keys stay where they are while
    // the pool is used).
    name_pool(const sort_key *naturals, size_t count)
        : naturals_(naturals), naturals_end_(naturals + count) {}

    // Takes the first free variant of `host`'s alias: the variants of
    // salt `salt`, `salt` + 1, ... as long as its form at level 0 has a
    // free name (so aliases stay what they are in any folder that has),
    // then those of each longer level in turn. False when every level's
    // form is full: the entry has no DOS name left.
    bool take_variant(const std::string &host, unsigned salt, fcb_name *out) {
        for (int level = 0; level < ALIAS_LEVELS; ++level, salt = 0) {
            int form_level;
            std::string key = alias_form_key(alias_with_tag(host, level, 0), &form_level);
            uint64_t capacity = alias_level_capacity(level);
            uint64_t &used = form_count(key);
            if (used >= capacity) continue;
            // Hashed variants first; past twice as many tries as the form
            // holds names (its last few free ones), the names in order,
            // one of which is free.
            for (uint64_t tries = 0; tries < 2 * capacity; ++tries, ++salt) {
                if (take(alias_variant(host, level, salt), &used, out)) return true;
            }
            for (uint64_t value = 0; value < capacity; ++value) {
                if (take(alias_with_tag(host, level, value), &used, out)) return true;
            }
        }
        return false;
    }

  private:
    bool take(const fcb_name &name, uint64_t *used, fcb_name *out) {
        if (std::binary_search(naturals_, naturals_end_, key_of(name, 0), name_less) ||
            !variants_.insert(name).second)
            return false;
        ++*used;
        *out = name;
        return true;
    }

    // The names of form `key` taken: its natural names, counted when first
    // asked for; take counts each variant of the form given after that
    // (a variant is only ever given under its own form).
    uint64_t &form_count(const std::string &key) {
        auto at = forms_.find(key);
        if (at != forms_.end()) return at->second;
        return forms_[key] = naturals_of_form(key);
    }

    // The names of a form share their bytes up to the "~" (all of the key
    // but its hash length and extension): one run of the sorted names.
    uint64_t naturals_of_form(const std::string &key) const {
        if (key.size() < 4) return 0;
        std::string prefix = key.substr(0, key.size() - 4);
        fcb_name lowest(11, '\0'); // the first name of the prefix there may be
        lowest.replace(0, prefix.size(), prefix);
        uint64_t count = 0;
        int level;
        for (const sort_key *at =
                 std::lower_bound(naturals_, naturals_end_, key_of(lowest, 0), name_less);
             at != naturals_end_; ++at) {
            fcb_name name = name_of_key(*at);
            if (name.compare(0, prefix.size(), prefix) != 0) break;
            if (alias_form_key(name, &level) == key) ++count;
        }
        return count;
    }

    // The DOS-name order of two keys, whatever their places.
    static bool name_less(sort_key a, sort_key b) { return a >> 32 < b >> 32; }

    const sort_key *naturals_, *naturals_end_;
    std::set<fcb_name> variants_;
    std::unordered_map<std::string, uint64_t> forms_;
};

// Entries that no DOS name is left for are left out of their view, with
// one warning per run (not one per directory read).
void warn_left_out(size_t count) {
    static bool warned = false;
    if (warned) return;
    warned = true;
    fflush(stdout); // the warning in its place among what was written
    fprintf(stderr,
            "orvandel: warning: %zu entries of a folder have no DOS name left; they are not "
            "listed\n",
            count);
}

// No a-z in the `length` bytes at `name`.
bool upper_case(const char *name, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (name[i] >= 'a' && name[i] <= 'z') return false;
    return true;
}

// The natural name of every entry with its place into r.keys, whether it
// is an alias into r.alias and whether the host name is that name as it
// stands into r.plain, in the order r.entries has.
void natural_names(directory_read &r, const std::string &host_dir) {
    size_t count = r.entries.size();
    r.keys.resize(count);
    r.plain.resize(count);
    r.alias.resize(count);
    bool any_given = !longname_none_given();
    fcb_name natural;
    for (size_t i = 0; i < count; ++i) {
        bool alias;
        const char *name = r.name(r.entries[i]);
        natural_dos_name_of(name, r.entries[i].length, &natural, &alias);
        r.plain[i] = !alias && upper_case(name, r.entries[i].length);
        r.keys[i] = key_of(natural, (uint32_t)i);
        if (any_given) {
            const fcb_name *given = longname_given(
                host_dir + "/" + std::string(r.name(r.entries[i]), r.entries[i].length));
            if (given) {
                r.keys[i] = key_of(*given, (uint32_t)i);
                alias = true;
                r.plain[i] = false;
            }
        }
        r.alias[i] = alias;
    }
}

// Puts the entry at the place of `key` in the read into the view under
// the name of `key`.
inline void put_entry(const directory_read &r, sort_key key, bool natural, dir_view &view) {
    uint32_t i = position_of(key);
    const read_entry &e = r.entries[i];
    view_entry put;
    put_key_name(key, put.name);
    put.type = e.type;
    put.natural = natural;
    put.gone = false;
    put.plain = natural && r.plain[i] != 0;
    put.length = e.length;
    put.at = e.at;
    view.read.push_back(put);
}

// Mostly no two natural names of a directory are the same: then each entry
// has its own, and the entries go into the view in DOS-name order, whatever
// order the host gave them in. The names are sorted as numbers. False (the
// view untouched) when two names are the same.
bool assign_distinct(directory_read &r, dir_view &view, const std::string &host_dir) {
    natural_names(r, host_dir);
    size_t count = r.entries.size();
    std::vector<sort_key> &keys = r.keys;
    std::sort(keys.begin(), keys.end());
    for (size_t k = 1; k < count; ++k)
        if (same_name(keys[k - 1], keys[k])) return false;
    view.read.reserve(count);
    view.live = count;
    for (sort_key key : keys)
        put_entry(r, key, true, view);
    return true;
}

// Puts the names given in a read where names collide (each a key of the
// name and the entry's place in the read) into the view in DOS-name
// order; `variant` tells the entries that took a variant.
void put_given(const directory_read &r, std::vector<sort_key> &given,
               const std::vector<bool> &variant, dir_view &view) {
    std::sort(given.begin(), given.end());
    view.read.reserve(given.size());
    for (sort_key key : given)
        put_entry(r, key, !variant[position_of(key)], view);
    view.live = view.read.size();
}

// The keys of the read (by natural name, from assign_distinct) with the
// host-name rank of each entry for its place, sorted: by natural name,
// then host-name order. r.order gives the entry of each rank.
void order_by_host_rank(directory_read &r) {
    host_order(r);
    std::vector<uint32_t> rank(r.entries.size()); // the place of each entry in host-name order
    for (size_t k = 0; k < rank.size(); ++k)
        rank[r.order[k]] = (uint32_t)k;
    for (sort_key &key : r.keys)
        key = moved_to(key, rank[position_of(key)]);
    std::sort(r.keys.begin(), r.keys.end());
}

// Gives the entries of host-name ranks `later` (ascending) variants of
// their aliases, in that order, after the natural names in r.keys; each
// one given is put after those and marked in *variant. Returns how many
// had none left.
size_t take_variants(directory_read &r, const std::vector<uint32_t> &later,
                     std::vector<bool> *variant) {
    std::vector<sort_key> &given = r.keys;
    name_pool taken(given.data(), given.size()); // no entry more than once: no move
    size_t left_out = 0;
    for (uint32_t q : later) {
        uint32_t i = r.order[q];
        fcb_name name;
        if (taken.take_variant(std::string(r.name(r.entries[i]), r.entries[i].length),
                               r.alias[i] ? 1 : 0, &name)) {
            given.push_back(key_of(name, i));
            (*variant)[i] = true;
        } else {
            ++left_out;
        }
    }
    return left_out;
}

// Gives every host name its DOS name where natural names collide. Names
// are taken in host-name order: the first entry whose natural name is X
// keeps X, every later one takes the first of its alias variants (salt 0,
// 1, 2, ... for a name that is not an alias itself, 1, 2, ... for an
// alias) that is no entry's natural name and not yet taken; once every
// variant of its base and extension is taken (36^3), those of the longer
// levels (name_pool). So an entry that holds its natural name never loses
// it to another's variant, and a variant depends only on the names it
// collides with. As no variant is a natural name, the entries that keep
// theirs are known first (by natural name, then host-name order); the
// others then take variants in host-name order.
void assign_colliding(directory_read &r, dir_view &view) {
    size_t count = r.entries.size();
    order_by_host_rank(r);
    // The keys become the names given: the natural names kept first, in
    // DOS-name order, each where it was or before, then the variants (in
    // room the keys had, so the pool looks at the natural names in place).
    std::vector<sort_key> &given = r.keys;
    std::vector<uint32_t> later; // host-name ranks of the entries that take a variant
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
        sort_key key = given[k];
        if (k > 0 && same_name(given[k - 1], key)) {
            later.push_back(position_of(key));
            continue;
        }
        given[kept++] = moved_to(key, r.order[position_of(key)]);
    }
    given.resize(kept);
    std::sort(later.begin(), later.end());
    std::vector<bool> variant(count);
    size_t left_out = take_variants(r, later, &variant);
    put_given(r, given, variant, view);
    if (left_out > 0) warn_left_out(left_out);
}

// Gives every host name its DOS name (assign_distinct, assign_colliding).
// An entry the run gave a DOS name (longnames.h: a file made under a
// volume's long name) has that name as its natural one, as an alias.
void assign_names(directory_read &r, dir_view &view, const std::string &host_dir) {
    if (!assign_distinct(r, view, host_dir)) assign_colliding(r, view);
}

// One record of getdents64.
struct kernel_dirent {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1]; // NUL-terminated, as long as the record allows
};

// The length of the name at `name`, in a record of `room` bytes for it.
// The kernel makes each record as short as the name, its NUL and padding
// to eight bytes allow (filldir64), so the NUL is among the last eight
// bytes, which lie inside the record whatever the name's length (19 bytes
// of it come before the name): those are looked at as one word, with no
// call and no loop per entry.
size_t name_length(const char *name, size_t room) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t word;
    memcpy(&word, name + room - 8, 8);
    if (room < 8) word |= ~(uint64_t)0 >> (8 * room); // the bytes before the name
    const uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    uint64_t zeros = (word - ones) & ~word & highs; // the lowest one marks the first NUL
    if (zeros != 0) return room + (size_t)__builtin_ctzll(zeros) / 8 - 8;
#endif
    return strnlen(name, room);
}

// The entries of the directory open as `fd`, but "." and "..", with the
// type of each, read straight from the kernel in large blocks into `r`.
// Returns 0, or the errno of a failed read.
int read_entries(int fd, directory_read &r) {
    alignas(8) static char block[32768];
    r.text.clear();
    r.entries.clear();
    for (;;) {
        long got = syscall(SYS_getdents64, fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        for (long at = 0; at < got;) {
            const kernel_dirent *d = (const kernel_dirent *)(block + at);
            const char *name = block + at + offsetof(kernel_dirent, d_name);
            at += d->d_reclen;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            size_t length = name_length(name, d->d_reclen - offsetof(kernel_dirent, d_name));
            if (length > UINT16_MAX || r.text.size() + length + 1 > UINT32_MAX) return EOVERFLOW;
            r.entries.push_back({(uint32_t)r.text.size(), (uint16_t)length, d->d_type});
            r.text.append(name, length + 1);
        }
    }
}

// A large read: its scratch is not kept for the next read.
bool large(const directory_read &r) {
    return r.entries.size() > SCRATCH_KEPT_MAX;
}

// The entries of a large read in a block of their size (read into one
// that doubled as it grew), before it is named. Its host names stay in
// theirs: a copy would hold both blocks at once.
void fit(directory_read &r) {
    if (!large(r)) return;
    r.entries.shrink_to_fit();
}

// Gives the view the read's host names: the block itself after a large
// read, whose scratch then goes with it; an exact copy after any other,
// whose scratch is kept for the next read.
void hand_over_text(directory_read &r, dir_view &view) {
    if (!large(r)) {
        view.text = r.text;
        return;
    }
    view.text = std::move(r.text);
    r = directory_read();
}

// Reads the directory `dir`, kept as the view of `host_dir`: through its
// own descriptor when it was opened for reading (a search's, rewound when
// it was read before), else through one opened from its handle for the
// read alone.
std::shared_ptr<dir_view> read_view(const std::string &host_dir, const dir_ref &dir, int *err) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int fd = dir->readable ? dir->fd : openat(dir->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return nullptr;
    }
    if (dir->readable) {
        if (dir->read_once) lseek(fd, 0, SEEK_SET);
        dir->read_once = true;
    }
    auto view = std::make_shared<dir_view>();
    struct stat st;
    if (fstat(fd, &st) == 0) stamp(*view, st);
    if (view->ino != 0 && st.st_nlink == 0) {
        // Removed since it was entered: no directory to read any more.
        if (!dir->readable) close(fd);
        *err = ENOENT;
        return nullptr;
    }
    view->racy = nanoseconds(now) - nanoseconds(view->mtime) < RACY_NANOSECONDS;
    int read_error = read_entries(fd, scratch);
    if (!dir->readable) close(fd);
    if (read_error != 0) {
        *err = read_error;
        return nullptr;
    }
    fit(scratch);
    assign_names(scratch, *view, host_dir);
    hand_over_text(scratch, *view);
    if (kept_views.size() >= KEPT_VIEWS_MAX) {
        kept_views.clear();
        folder_generation_moves();
    }
    // A view that replaces a kept one may name entries otherwise; the first
    // view of a directory changes nothing resolved before, as every walk
    // keeps the views it went through.
    std::shared_ptr<dir_view> &slot = kept_views[host_dir];
    if (slot) folder_generation_moves();
    slot = view;
    return view;
}

} // namespace

// The first entry of the read whose DOS name is not before `name` (11
// bytes).
static std::vector<view_entry>::const_iterator first_not_before(const std::vector<view_entry> &read,
                                                                const fcb_name &name) {
    return std::lower_bound(
        read.begin(), read.end(), name,
        [](const view_entry &e, const fcb_name &n) { return memcmp(e.name, n.data(), 11) < 0; });
}

bool dir_view::find(const fcb_name &name, view_item *out) const {
    if (name.size() != 11) return false; // no DOS name of an entry
    auto at = first_not_before(read, name);
    if (at != read.end() && memcmp(at->name, name.data(), 11) == 0 && !at->gone) {
        *out = item_of(*at);
        return true;
    }
    auto more = added.find(name);
    if (more == added.end()) return false;
    *out = item_of(*more);
    return true;
}

bool dir_view::dos_name_of(const std::string &host_name, fcb_name *out) const {
    bool found = false;
    each([&](const view_item &item) {
        if (item.host_length == host_name.size() &&
            memcmp(item.host, host_name.data(), item.host_length) == 0) {
            out->assign(item.name, 11);
            found = true;
        }
    });
    return found;
}

bool dir_view::remove(const fcb_name &name, const std::string &host_name) {
    // Mostly the entry holds the natural name of its host name; else (a
    // variant) it is looked for by its host name.
    auto is_it = [this, &host_name](const view_entry &e) {
        return !e.gone && e.length == host_name.size() &&
               memcmp(text.data() + e.at, host_name.data(), e.length) == 0;
    };
    auto at = name.size() == 11 ? first_not_before(read, name) : read.end();
    if (at == read.end() || memcmp(at->name, name.data(), 11) != 0 || !is_it(*at))
        at = std::find_if(read.cbegin(), read.cend(), is_it);
    if (at != read.end()) {
        view_entry &e = read[(size_t)(at - read.begin())];
        e.gone = true;
        e.natural = false;
        --live;
        return true;
    }
    auto more = added.find(name);
    if (more == added.end() || more->second.host != host_name)
        more = std::find_if(added.begin(), added.end(),
                            [&](const std::pair<const fcb_name, added_entry> &e) {
                                return e.second.host == host_name;
                            });
    if (more == added.end()) return false;
    added.erase(more);
    --live;
    return true;
}

std::shared_ptr<dir_view> folder_view(const std::string &host_dir, const dir_ref &dir, bool fresh,
                                      int *err) {
    *err = 0;
    if (!fresh) {
        auto kept = kept_views.find(host_dir);
        if (kept != kept_views.end()) return kept->second;
    }
    return read_view(host_dir, dir, err);
}

// The kept view of `host_dir` when one stat shows the directory unchanged
// since it was read (and not racy); otherwise a fresh read.
static std::shared_ptr<dir_view> checked_view(const std::string &host_dir, const dir_ref &dir,
                                              int *err) {
    *err = 0;
    auto kept = kept_views.find(host_dir);
    if (kept != kept_views.end()) {
        struct stat st;
        if (!kept->second->racy && fstat(dir->fd, &st) == 0 && st.st_nlink > 0 &&
            stamp_matches(*kept->second, st))
            return kept->second;
        kept_views.erase(kept);
        folder_generation_moves();
    }
    return read_view(host_dir, dir, err);
}

bool folder_lookup(const std::string &host_dir, const dir_ref &dir, const fcb_name &name,
                   std::string *host_name, unsigned char *type, int *err) {
    *err = 0;
    auto kept = kept_views.find(host_dir);
    bool was_kept = kept != kept_views.end();
    std::shared_ptr<dir_view> view = was_kept ? kept->second : read_view(host_dir, dir, err);
    if (!view) return false;
    view_item found;
    if (!view->find(name, &found)) {
        // A kept view may predate another program's change, a racy one may
        // lack an entry made in the same clock tick: a name missing from
        // either is looked for in the directory as it is now.
        if (!was_kept && !view->racy) return false;
        view = was_kept ? checked_view(host_dir, dir, err) : read_view(host_dir, dir, err);
        if (!view) return false;
        if (!view->find(name, &found)) return false;
    }
    host_name->assign(found.host, found.host_length);
    *type = found.type;
    return true;
}

void folder_drop_view(const std::string &host_dir) {
    kept_views.erase(host_dir);
    folder_generation_moves();
}

// Takes the directory's new time stamps into a kept view that the machine
// has just brought up to date itself. The view then holds exactly what the
// directory holds, so a name missing from it is missing: a loop that
// creates files one by one does not read the directory again for each.
static void restamp(const std::string &host_dir, const dir_ref &dir, dir_view &view) {
    struct stat st;
    if (fstat(dir->fd, &st) == 0) {
        stamp(view, st);
        view.racy = false;
    } else {
        kept_views.erase(host_dir);
        folder_generation_moves();
    }
}

// The number of entries per natural name, counted when first needed: only
// the machine's own changes to a kept view ask for it.
static void count_natural_names(dir_view &view) {
    if (view.counted) return;
    view.each([&view](const view_item &item) {
        bool alias;
        ++view.natural_count[item.natural ? fcb_name(item.name, 11)
                                          : natural_dos_name(
                                                std::string(item.host, item.host_length), &alias)];
    });
    view.counted = true;
}

// The natural DOS name of `host_name` in `host_dir`: the one the run gave
// it (longnames.h), else the one its host name gives it.
static fcb_name natural_name_in(const std::string &host_dir, const std::string &host_name) {
    if (!longname_none_given()) {
        const fcb_name *given = longname_given(host_dir + "/" + host_name);
        if (given) return *given;
    }
    bool alias;
    return natural_dos_name(host_name, &alias);
}

void folder_note_added(const std::string &host_dir, const dir_ref &dir,
                       const std::string &host_name, unsigned char type) {
    auto kept = kept_views.find(host_dir);
    if (kept == kept_views.end()) return;
    dir_view &view = *kept->second;
    count_natural_names(view);
    // An alias that no other entry has as its natural name, nor holds as a
    // variant, is the name the entry gets in a fresh read too: every
    // variant there avoids every natural name, and the entry keeps its own.
    fcb_name name = natural_name_in(host_dir, host_name);
    if (view.natural_count.count(name) || view.holds(name)) {
        kept_views.erase(kept); // names around it may change: read it again when needed
        folder_generation_moves();
        return;
    }
    view.added[name] = {host_name, type};
    ++view.live;
    view.natural_count[name] = 1;
    restamp(host_dir, dir, view);
}

// No entry of `host_dir` (open as `dir`) holds `name` or has it as its
// natural name.
static bool name_free_in(const std::string &host_dir, const dir_ref &dir, const fcb_name &name) {
    int err;
    std::shared_ptr<dir_view> view = folder_view(host_dir, dir, false, &err);
    if (!view) return false;
    count_natural_names(*view);
    return !view->natural_count.count(name) && !view->holds(name);
}

bool folder_new_name_holds(const std::string &host_dir, const dir_ref &dir,
                           const std::string &host_name, const fcb_name &name) {
    bool alias;
    if (natural_dos_name(host_name, &alias) != name) return false;
    return name_free_in(host_dir, dir, name);
}

bool folder_name_can_be_given(const std::string &host_dir, const dir_ref &dir,
                              const std::string &host_name, const fcb_name &name) {
    struct stat st;
    if (fstatat(dir->fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return false;
    return name_free_in(host_dir, dir, name);
}

void folder_note_removed(const std::string &host_dir, const dir_ref &dir,
                         const std::string &host_name) {
    fcb_name name = natural_name_in(host_dir, host_name);
    if (!longname_none_given()) longname_ungive(host_dir + "/" + host_name);
    auto kept = kept_views.find(host_dir);
    if (kept == kept_views.end()) return;
    dir_view &view = *kept->second;
    count_natural_names(view);
    // The entry goes and every other entry keeps the DOS name it has, also
    // one that took a variant because of it: a search under way lists the
    // names it read at find first, and each must still name its file. The
    // next fresh read of the directory gives the names anew.
    auto count = view.natural_count.find(name);
    if (count == view.natural_count.end() || !view.remove(name, host_name)) {
        kept_views.erase(kept);
        folder_generation_moves();
        return;
    }
    if (--count->second == 0) view.natural_count.erase(count);
    restamp(host_dir, dir, view);
}

void folder_drop_views_below(const std::string &host_dir) {
    for (auto at = kept_views.begin(); at != kept_views.end();) {
        const std::string &path = at->first;
        bool below = path.compare(0, host_dir.size(), host_dir) == 0 &&
                     (path.size() == host_dir.size() || path[host_dir.size()] == '/');
        at = below ? kept_views.erase(at) : std::next(at);
    }
    folder_generation_moves();
}

void folder_forget_views(void) {
    kept_views.clear();
    folder_generation_moves();
}
