// corrupt_test.cpp - every program that reads FAT images, run as a user runs
// it on a few hundred damaged images. The images come from small volumes
// made with mkfs.fat and filled with mtools (FAT12 of two geometries, one
// with a label, FAT16 and FAT32), each damaged by a seeded generator (so a
// failure names the image that shows it, and comes again): a boot-sector
// field, an allocation-table entry, a field of a directory entry, a
// truncation or a few random bit flips, one to three of them.
//
// On each image: BRONE (two listings), NUVRA (the whole tree), QUARL (every
// root file searched), MESK showing attributes, TOVA copying the root's
// files to a folder drive, CIRV reading the label, PLOMIR on a deleted file
// with /t and then without; four worker processes take the images. Every
// run must end within its time with status 0, or 1 after an error line (a
// crash is a signal); no program that names entries may print a line twice
// (the mark of a loop); a reading program must leave the image byte for
// byte as it was, and so must PLOMIR with /t or after an error line;
// otherwise PLOMIR writes only in the allocation tables, in the one
// sector of the directory entry it restores and, on FAT32, in the
// information sector.
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/driver.h"
#include "support/seeded.h"

namespace {

const unsigned IMAGES = 280;
const unsigned SEED = 20261231;
const unsigned WORKERS = 4;
const double RUN_SECONDS = 10;

unsigned le(const std::string &s, size_t at, unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n && at + i < s.size(); ++i)
        v |= (unsigned)(unsigned char)s[at + i] << (8 * i);
    return v;
}

void put_le(std::string &s, size_t at, unsigned n, uint32_t v) {
    for (unsigned i = 0; i < n && at + i < s.size(); ++i)
        s[at + i] = (char)((v >> (8 * i)) & 0xFF);
}

// The layout of a clean volume, read from its boot sector.
struct geometry {
    unsigned bps = 512, spc = 1, reserved = 1, fats = 2, root_entries = 0, bits = 12;
    uint32_t spf = 0, total = 0, root_cluster = 0, last_cluster = 0;
    size_t fat_start = 0, root_start = 0, data_start = 0;

    explicit geometry(const std::string &img) {
        // A damaged boot sector still gives a layout to check writes against.
        bps = le(img, 11, 2) ? le(img, 11, 2) : 512;
        spc = le(img, 13, 1) ? le(img, 13, 1) : 1;
        reserved = le(img, 14, 2);
        fats = le(img, 16, 1);
        root_entries = le(img, 17, 2);
        total = le(img, 19, 2) ? le(img, 19, 2) : le(img, 32, 4);
        spf = le(img, 22, 2) ? le(img, 22, 2) : le(img, 36, 4);
        fat_start = (size_t)reserved * bps;
        root_start = fat_start + (size_t)fats * spf * bps;
        size_t root_bytes = ((size_t)root_entries * 32 + bps - 1) / bps * bps;
        data_start = root_start + root_bytes;
        uint32_t clusters =
            total > data_start / bps ? (uint32_t)((total - data_start / bps) / spc) : 0;
        last_cluster = clusters + 1;
        bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
        root_cluster = bits == 32 ? le(img, 44, 4) : 0;
    }
    size_t cluster_offset(uint32_t c) const { return data_start + (size_t)(c - 2) * spc * bps; }
    size_t cluster_bytes() const { return (size_t)spc * bps; }
    uint32_t end_mark() const { return bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF; }
    uint32_t bad_mark() const { return end_mark() - 8; }
};

uint32_t fat_entry(const std::string &img, const geometry &g, unsigned copy, uint32_t c) {
    size_t base = g.fat_start + (size_t)copy * g.spf * g.bps;
    if (g.bits == 32) return le(img, base + 4 * c, 4) & 0x0FFFFFFF;
    if (g.bits == 16) return le(img, base + 2 * c, 2);
    unsigned word = le(img, base + c * 3 / 2, 2);
    return (c & 1) ? word >> 4 : word & 0xFFF;
}

void set_fat_entry(std::string &img, const geometry &g, unsigned copy, uint32_t c, uint32_t v) {
    size_t base = g.fat_start + (size_t)copy * g.spf * g.bps;
    if (g.bits == 32) return put_le(img, base + 4 * c, 4, v);
    if (g.bits == 16) return put_le(img, base + 2 * c, 2, v);
    size_t at = base + c * 3 / 2;
    unsigned word = le(img, at, 2);
    word = (c & 1) ? (word & 0x000F) | ((v & 0xFFF) << 4) : (word & 0xF000) | (v & 0xFFF);
    put_le(img, at, 2, word);
}

// An image: its bytes up to the last block that holds any but zeros, and
// its size (the zeros after the head are left to the file's size, so the
// large volumes cost little to write, compare and keep).
struct disk {
    std::string head;
    size_t size = 0;
};

// A clean volume and what the generator aims at in it.
struct base_image {
    std::string name;
    std::string bytes; // the head of the image
    size_t size = 0;
    std::vector<size_t> slots;          // directory entries in use (deleted ones too)
    std::vector<uint32_t> dir_clusters; // first clusters of the directories
    std::vector<std::string> deleted;   // PLOMIR's targets
};

uint32_t entry_cluster(const std::string &img, size_t slot, const geometry &g) {
    uint32_t c = le(img, slot + 26, 2);
    if (g.bits == 32) c |= le(img, slot + 20, 2) << 16;
    return c;
}

// The slots of one directory (its first cluster only: the clean volumes'
// directories are one cluster long), and of the directories below it.
void collect(base_image &b, const geometry &g, size_t from, size_t bytes, int depth) {
    for (size_t s = from; s + 32 <= from + bytes; s += 32) {
        unsigned char first = (unsigned char)b.bytes[s];
        if (first == 0) break;
        b.slots.push_back(s);
        unsigned attrib = (unsigned char)b.bytes[s + 11];
        if (first == '.' || first == 0xE5 || attrib == 0x0F || !(attrib & 0x10) || depth > 3)
            continue;
        uint32_t c = entry_cluster(b.bytes, s, g);
        b.dir_clusters.push_back(c);
        collect(b, g, g.cluster_offset(c), g.cluster_bytes(), depth + 1);
    }
}

std::string text(size_t size, unsigned seed) {
    std::string s;
    for (size_t i = 0; i < size; ++i)
        s += (i % 61 == 60) ? '\n' : (char)('a' + (seed * 7 + i * 13) % 26);
    return s;
}

base_image make_base(const scratch_dir &dir, const std::string &name, unsigned kib,
                     const std::string &options) {
    std::string path = dir / (name + ".img");
    // Made the same on every run: a fixed volume id and fixed times.
    std::string mt = "MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1700000000 ";
    auto must = [&](const std::string &command) {
        if (host_command(command) != 0) ADD_FAILURE() << "failed: " << command;
    };
    must("mkfs.fat -C --invariant " + options + " '" + path + "' " + std::to_string(kib));
    for (const char *d : {"DOCS", "DOCS/OLD", "EMPTYDIR"})
        must(mt + "mmd -i '" + path + "' ::/" + d);
    struct {
        const char *dos;
        size_t size;
    } files[] = {
        {"LETTER.TXT", 700},      {"DOCS/REPORT.DOC", 1500}, {"DOCS/OLD/NOTES.TXT", 300},
        {"BIG.BIN", 9000},        {"KEEP.TXT", 900},         {"EMPTY.TXT", 0},
        {"WASTE.TMP", 2600},      {"DOCS/GONE.TXT", 1100},   {"DOCS/A long name.text", 400},
        {"DOCS/OLD/LAST.TXT", 50}};
    unsigned seed = 1;
    for (const auto &f : files) {
        std::string host = dir / "content";
        write_file(host, text(f.size, seed++));
        must(mt + "mcopy -i '" + path + "' '" + host + "' '::/" + f.dos + "'");
    }
    must(mt + "mdel -i '" + path + "' ::/WASTE.TMP ::/DOCS/GONE.TXT");
    base_image b;
    b.name = name;
    b.bytes = read_file(path);
    b.size = b.bytes.size();
    size_t used = b.bytes.find_last_not_of('\0') + 1;
    b.bytes.resize(std::min(b.size, (used + 65535) / 65536 * 65536));
    b.deleted = {"A:\\WASTE.TMP", "A:\\DOCS\\GONE.TXT"};
    geometry g(b.bytes);
    if (g.bits == 32) {
        b.dir_clusters.push_back(g.root_cluster);
        collect(b, g, g.cluster_offset(g.root_cluster), g.cluster_bytes(), 0);
    } else {
        collect(b, g, g.root_start, (size_t)g.root_entries * 32, 0);
    }
    return b;
}

// ---------------------------------------------------------------- the generator

struct mutator {
    seeded_random rng;
    std::string notes; // what was done, for the failure message

    explicit mutator(unsigned seed) : rng(seed) {}
    uint32_t below(uint32_t n) { return (uint32_t)rng.below(n); }
    template <typename T> T pick(std::initializer_list<T> list) {
        return *(list.begin() + below((uint32_t)list.size()));
    }
    void note(const std::string &what) { notes += (notes.empty() ? "" : "; ") + what; }

    void boot_field(std::string &img) {
        struct field {
            size_t at;
            unsigned width;
            const char *name;
        };
        static const field fields[] = {
            {11, 2, "bytes per sector"},
            {13, 1, "sectors per cluster"},
            {14, 2, "reserved"},
            {16, 1, "FAT copies"},
            {17, 2, "root entries"},
            {19, 2, "total sectors"},
            {22, 2, "sectors per FAT"},
            {32, 4, "total sectors (32)"},
            {36, 4, "FAT32 table size"},
            {40, 2, "FAT32 flags"},
            {44, 4, "FAT32 root cluster"},
            {510, 2, "signature"},
            {21, 1, "media"},
        };
        const field &f = fields[below(sizeof fields / sizeof fields[0])];
        uint32_t was = le(img, f.at, f.width),
                 mask = f.width == 4 ? 0xFFFFFFFF : (1u << (8 * f.width)) - 1;
        uint32_t v =
            pick<uint32_t>({0, 1, mask, was + 1, was - 1, was * 2, was / 2, 3, 128, rng.next()}) &
            mask;
        put_le(img, f.at, f.width, v);
        note(std::string("boot ") + f.name + " " + std::to_string(was) + " -> " +
             std::to_string(v));
    }

    void fat_value(std::string &img, const geometry &g) {
        uint32_t used = 2;
        for (uint32_t c = 2; c <= g.last_cluster && c < 200; ++c)
            if (fat_entry(img, g, 0, c) != 0) used = c;
        uint32_t c = 2 + below(used - 1 + 3);
        uint32_t v =
            pick<uint32_t>({0, 1, c, c > 2 ? c - 1 : 2, 2, g.last_cluster + 1, g.last_cluster + 100,
                            g.bad_mark(), g.end_mark(), (rng.next() & g.end_mark()), c + 1});
        bool every = below(2);
        for (unsigned copy = 0; copy < (every ? g.fats : 1) && copy < 2; ++copy)
            set_fat_entry(img, g, copy, c, v);
        note("FAT entry " + std::to_string(c) + " -> " + std::to_string(v) +
             (every ? " (every copy)" : " (first copy)"));
    }

    void dir_entry(std::string &img, const geometry &g, const base_image &b) {
        size_t s = b.slots[below((uint32_t)b.slots.size())];
        std::string what = "entry at " + std::to_string(s) + " (" + img.substr(s, 11) + ") ";
        switch (below(4)) {
        case 0: {
            uint32_t parent = b.dir_clusters[below((uint32_t)b.dir_clusters.size())];
            uint32_t v = pick<uint32_t>({0, 1, 2, parent, g.last_cluster, g.last_cluster + 1,
                                         0xFFFF, rng.next(), entry_cluster(img, s, g) + 1});
            put_le(img, s + 26, 2, v & 0xFFFF);
            if (g.bits == 32) put_le(img, s + 20, 2, v >> 16);
            note(what + "cluster -> " + std::to_string(v));
            break;
        }
        case 1: {
            uint32_t was = le(img, s + 28, 4);
            uint32_t v =
                pick<uint32_t>({0, 1, 0xFFFFFFFF, was + 1, was * 10, was + 70000, rng.next()});
            put_le(img, s + 28, 4, v);
            note(what + "size -> " + std::to_string(v));
            break;
        }
        case 2: {
            unsigned v = pick<unsigned>({0x10, 0x08, 0x0F, 0x00, 0x18, 0x16, below(256)});
            img[s + 11] = (char)v;
            note(what + "attribute -> " + std::to_string(v));
            break;
        }
        default: {
            unsigned v = pick<unsigned>({0x00, 0xE5, 0x05, '.', ' ', '?', below(256)});
            img[s] = (char)v;
            note(what + "first byte -> " + std::to_string(v));
            break;
        }
        }
    }

    void truncate(disk &d, const geometry &g) {
        size_t size =
            pick<size_t>({512, g.fat_start + below((uint32_t)(g.root_start - g.fat_start)),
                          g.root_start + below((uint32_t)(g.data_start - g.root_start + 1)),
                          g.data_start + below(20000), d.size - 1 - below(4096), d.size / 2});
        if (size >= d.size) return;
        d.size = size;
        if (d.head.size() > size) d.head.resize(size);
        note("cut at " + std::to_string(size));
    }

    void flips(std::string &img, const geometry &g) {
        unsigned n = 1 + below(20);
        size_t span =
            below(4) ? std::min(img.size(), g.data_start + 16 * g.cluster_bytes()) : img.size();
        for (unsigned i = 0; i < n; ++i) {
            size_t at = below((uint32_t)span);
            img[at] = (char)(img[at] ^ (1 << below(8)));
        }
        note(std::to_string(n) + " bit flips in the first " + std::to_string(span) + " bytes");
    }

    disk damage(const base_image &b, unsigned kind) {
        disk d{b.bytes, b.size};
        std::string &img = d.head;
        geometry g(b.bytes);
        unsigned count = 1 + (below(3) == 0 ? 1 + below(2) : 0);
        for (unsigned i = 0; i < count; ++i) {
            switch (i == 0 ? kind : below(5)) {
            case 0:
                boot_field(img);
                break;
            case 1:
                fat_value(img, g);
                break;
            case 2:
                dir_entry(img, g, b);
                break;
            case 3:
                truncate(d, g);
                break;
            default:
                flips(img, g);
                break;
            }
        }
        return d;
    }
};

// ---------------------------------------------------------------- the runs

// Writes the image, its blocks of zeros left to the file's size.
bool put_image(const std::string &path, const disk &d) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    static const char zeros[65536] = {0};
    bool written = true;
    for (size_t at = 0; at < d.head.size() && written; at += sizeof zeros) {
        size_t n = std::min(sizeof zeros, d.head.size() - at);
        if (memcmp(d.head.data() + at, zeros, n) == 0) continue;
        written = pwrite(fd, d.head.data() + at, n, (off_t)at) == (ssize_t)n;
    }
    written = written && ftruncate(fd, (off_t)d.size) == 0;
    return close(fd) == 0 && written;
}

// The image file as it is now: its size, and its bytes up to `head` bytes;
// `tail_written` when anything lies past them that is not a hole.
struct image_state {
    disk now;
    bool tail_written = false;
};

image_state image_now(const std::string &path, size_t head) {
    image_state state;
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        state.tail_written = true;
        return state;
    }
    state.now.size = (size_t)st.st_size;
    state.now.head.resize(std::min(head, state.now.size));
    size_t done = 0;
    while (done < state.now.head.size()) {
        ssize_t n = pread(fd, &state.now.head[done], state.now.head.size() - done, (off_t)done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    state.now.head.resize(done);
    // Past the head the file holds holes only, unless someone wrote there
    // (a write of anything, zeros too, makes data of a hole).
    if (state.now.size > head) {
        off_t data = lseek(fd, (off_t)head, SEEK_DATA);
        state.tail_written = data >= 0 && (size_t)data < state.now.size;
    }
    close(fd);
    return state;
}

// The first change from `was` to the image now ("" when there is none).
std::string first_difference(const disk &was, const image_state &state) {
    const disk &now = state.now;
    if (was.size != now.size)
        return "size " + std::to_string(was.size) + " -> " + std::to_string(now.size);
    if (state.tail_written) return "written past byte " + std::to_string(was.head.size());
    auto at = std::mismatch(was.head.begin(), was.head.end(), now.head.begin());
    if (at.first == was.head.end()) return "";
    return "byte " + std::to_string(at.first - was.head.begin()) + " changed";
}

// A line printed twice ("" when none is).
std::string repeated_line(const std::string &out) {
    std::set<std::string> seen;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && !seen.insert(line).second) return line;
    return "";
}

void empty_folder(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
}

struct program_case {
    const char *what;
    std::vector<std::string> args; // program first
    bool names_entries;            // each line names one entry: none may come twice
};

// What PLOMIR may have changed: the tables, one sector outside them, and
// FAT32's information sector.
std::string plomir_writes(const disk &d, const image_state &state) {
    if (d.size != state.now.size) return "the image changed its size";
    if (state.tail_written) return "a write past byte " + std::to_string(d.head.size());
    const std::string &was = d.head, &now = state.now.head;
    geometry g(was);
    size_t tables_end = g.fat_start + (size_t)g.fats * g.spf * g.bps;
    unsigned fsinfo = g.bits == 32 ? le(was, 48, 2) : 0;
    size_t fsinfo_start = fsinfo != 0 && fsinfo < g.reserved ? (size_t)fsinfo * g.bps : SIZE_MAX;
    size_t sector = SIZE_MAX;
    for (size_t i = 0; i < was.size(); ++i) {
        if (was[i] == now[i] || (i >= g.fat_start && i < tables_end)) continue;
        if (i >= fsinfo_start && i < fsinfo_start + g.bps) continue;
        if (sector == SIZE_MAX) sector = i / 512;
        if (i / 512 != sector)
            return "bytes " + std::to_string(sector * 512) + " and " + std::to_string(i) +
                   " outside the tables, in two sectors";
    }
    return "";
}

class corrupt_images : public ::testing::Test {
  protected:
    static scratch_dir *scratch;
    static std::vector<base_image> *bases;

    static void SetUpTestSuite() {
        scratch = new scratch_dir;
        bases = new std::vector<base_image>;
        bases->push_back(make_base(*scratch, "fat12", 160, "-F 12"));
        bases->push_back(make_base(*scratch, "fat12_label", 100, "-F 12 -s 4 -r 32 -n DAMAGED"));
        bases->push_back(make_base(*scratch, "fat16", 2100, "-F 16 -s 1"));
        bases->push_back(make_base(*scratch, "fat32", 33300, "-F 32 -s 1"));
    }
    static void TearDownTestSuite() {
        delete bases;
        delete scratch;
    }
};

scratch_dir *corrupt_images::scratch = nullptr;
std::vector<base_image> *corrupt_images::bases = nullptr;

// What the runs met, for the summary: so a change that made every image
// fail at its boot sector would show.
struct tally {
    unsigned runs = 0, error_lines = 0, restores = 0, listed = 0;
};

// Standard error without the machine's warnings (an entry passed over, a
// drive that cannot be used): a warning is no error line and leaves the
// exit status alone.
std::string without_warnings(const std::string &err) {
    std::string kept;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(at, 19, "orvandel: warning: ") != 0) kept += err.substr(at, end - at);
        at = end;
    }
    return kept;
}

// The checks of one damaged image; failures go into *failures.
void check_image(unsigned index, const std::vector<base_image> &bases, const std::string &work,
                 tally *counts, std::vector<std::string> *failures) {
    // FAT32's volumes are large: one image in eight.
    const base_image &base = bases[index % 8 == 7 ? 3 : index % 3];
    mutator m(SEED + index);
    disk image = m.damage(base, index % 5);
    std::string label = "image " + std::to_string(index) + " (" + base.name + ": " + m.notes + ")";
    auto fail = [&](const std::string &what) { failures->push_back(label + ": " + what); };

    std::string path = work + "/A.IMG", out = work + "/OUT";
    make_dir(out);
    if (!put_image(path, image)) return fail("the image cannot be written");
    const std::string target = base.deleted[index % base.deleted.size()];
    std::vector<program_case> cases = {
        {"brone", {"brone", "A:\\*.*", "/lA"}, false},
        {"brone /lP", {"brone", "A:\\DOCS\\*.*", "/lP"}, true},
        {"nuvra", {"nuvra", "A:\\"}, true},
        {"quarl", {"quarl", "A:\\*.*", "~e~", "/lS"}, true},
        {"mesk", {"mesk", "A:\\*.*", "/l"}, true},
        {"tova", {"tova", "A:\\*.*", "B:\\", "/lT"}, true},
        {"cirv", {"cirv", "A:"}, false},
        {"plomir /t", {"plomir", target, "/t", "/l"}, false},
        {"plomir", {"plomir", target, "/l"}, false},
    };
    for (const program_case &c : cases) {
        run_spec spec;
        spec.program = c.args[0];
        spec.args.assign(c.args.begin() + 1, c.args.end());
        spec.drives = {{'A', path}, {'B', out}};
        spec.drive = "A:";
        spec.timeout_seconds = RUN_SECONDS;
        run_result r = run_program(spec);
        std::string what = std::string(c.what) + " ";
        std::string errors = without_warnings(r.err);
        ++counts->runs;
        if (!errors.empty()) ++counts->error_lines;
        if (c.names_entries && !r.out.empty()) ++counts->listed;
        if (r.timed_out) {
            fail(what + "did not end within " + std::to_string((int)RUN_SECONDS) + " s");
            if (!put_image(path, image)) return fail("the image cannot be written");
            continue;
        }
        // 0, or 1 after an error line: anything else is a crash.
        if (r.status != (errors.empty() ? 0 : 1))
            fail(what + "ended with status " + std::to_string(r.status) + ": " + r.err);
        std::string twice = c.names_entries ? repeated_line(r.out) : "";
        if (!twice.empty()) fail(what + "printed a line twice: " + twice);
        image_state now = image_now(path, image.head.size());
        bool writer = std::string(c.what) == "plomir";
        if (!writer || !errors.empty()) {
            std::string change = first_difference(image, now);
            if (!change.empty())
                fail(what + (writer ? "wrote after an error line (" + r.err + "): " : "wrote: ") +
                     change);
        } else {
            std::string wrong = plomir_writes(image, now);
            if (!wrong.empty()) fail(what + wrong);
            if (!first_difference(image, now).empty()) ++counts->restores;
        }
        if (!first_difference(image, now).empty() && !put_image(path, image))
            return fail("the image cannot be written");
    }
    empty_folder(out);
}

// The images of one worker (every WORKERS-th from `first`), its tally and
// failures written to `result`: a line of counts, then a failure a line.
void run_worker(unsigned first, const std::vector<base_image> &bases, const std::string &work,
                const std::string &result) {
    tally counts;
    std::vector<std::string> failures;
    for (unsigned i = first; i < IMAGES; i += WORKERS)
        check_image(i, bases, work, &counts, &failures);
    std::string text = std::to_string(counts.runs) + " " + std::to_string(counts.error_lines) +
                       " " + std::to_string(counts.listed) + " " + std::to_string(counts.restores) +
                       "\n";
    for (std::string f : failures) {
        std::replace(f.begin(), f.end(), '\n', '|');
        text += f + "\n";
    }
    write_file(result, text);
}

// The workers are processes, forked before any thread exists: a program's
// run is a fork and exec, and a fork from a process of several threads can
// leave the child stuck on a lock another thread held (the sanitizers'
// allocator is not safe across such a fork).
TEST_F(corrupt_images, EveryReadingProgramEndsAndWritesOnlyWhatItMay) {
    std::vector<pid_t> workers;
    for (unsigned w = 0; w < WORKERS; ++w) {
        std::string work = *scratch / ("worker" + std::to_string(w));
        make_dir(work);
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            run_worker(w, *bases, work, work + ".result");
            _exit(0);
        }
        workers.push_back(pid);
    }
    tally counts;
    std::vector<std::string> failures;
    for (unsigned w = 0; w < WORKERS; ++w) {
        int status = 0;
        ASSERT_EQ(waitpid(workers[w], &status, 0), workers[w]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker " << w;
        std::istringstream result(read_file(*scratch / ("worker" + std::to_string(w) + ".result")));
        tally part;
        result >> part.runs >> part.error_lines >> part.listed >> part.restores;
        counts.runs += part.runs;
        counts.error_lines += part.error_lines;
        counts.listed += part.listed;
        counts.restores += part.restores;
        std::string line;
        std::getline(result, line);
        while (std::getline(result, line))
            failures.push_back(line);
    }
    printf("%u images, %u runs: %u with error lines, %u listings, %u files restored\n", IMAGES,
           counts.runs, counts.error_lines, counts.listed, counts.restores);
    EXPECT_EQ(counts.runs, IMAGES * 9);
    EXPECT_GT(counts.restores, IMAGES / 10);
    EXPECT_GT(counts.listed, IMAGES);
    std::sort(failures.begin(), failures.end());
    for (size_t i = 0; i < failures.size() && i < 40; ++i)
        ADD_FAILURE() << failures[i];
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures";
}

} // namespace
