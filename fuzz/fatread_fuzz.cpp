// fatread_fuzz.cpp - the FAT engine's reading services on a mutated image,
// called through the machine's services (frame/dos.h) in the fuzzer's
// process: find first / find next over the whole tree (every mask, the
// label alone at the root), get attributes and the entry key of every
// entry found, every file opened and read to its end, and a few fixed
// paths looked up. Checked:
//  - no reading service writes a byte of the image (a changing host write
//    aborts at once; the whole file is compared at the end);
//  - nothing is read outside the volume (the partition, or the image);
//  - every call ends (libFuzzer's timeout), no search returns more entries
//    than a directory can hold, and no file gives more bytes than the
//    image holds.
//
// Input: byte 0 holds the options of engine_disk.h (bit 0 the volume in a
// partition, bit 3 the image as given) and, in bits 4 to 7, which of the
// fixed paths are looked up as well; the image follows.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine_disk.h"
#include "frame/dos.h"
#include "machine/fat/engine.h"

namespace {

const unsigned BUDGET = 2000; // searches and entries per input (a directory may name its parent)
const int DEPTH = 12;

struct found {
    std::string name;
    unsigned attrib;
    uint32_t size;
};

[[noreturn]] void fault(const char *what, const std::string &path) {
    fprintf(stderr, "%s: %s\n", what, path.c_str());
    abort();
}

// Every entry of one search, bounded by what a directory can hold.
std::vector<found> search(const std::string &spec, unsigned mask) {
    std::vector<found> out;
    find_record record;
    memset(&record, 0, sizeof record);
    dos_set_dta(&record);
    for (int code = dos_find_first(spec.c_str(), mask); code == 0; code = dos_find_next()) {
        if (out.size() > FAT_DIR_SLOTS_MAX) fault("a search that does not end", spec);
        if (memchr(record.name, '\0', sizeof record.name) == nullptr)
            fault("a name without its end", spec);
        out.push_back({record.name, record.attrib, record.size});
    }
    dos_set_dta(nullptr);
    return out;
}

void read_file(const std::string &path, uint64_t most) {
    int handle = -1;
    if (dos_open(path.c_str(), DOS_READ, &handle) != 0) return;
    static char buffer[8192];
    uint64_t total = 0;
    for (;;) {
        size_t done = 0;
        if (dos_read(handle, buffer, sizeof buffer, &done) != 0 || done == 0) break;
        if (done > sizeof buffer) fault("a read of more than was asked", path);
        total += done;
        if (total > most) fault("a file of more bytes than the image", path);
    }
    dos_close(handle);
}

void visit(const std::string &path, unsigned attrib, uint64_t most) {
    unsigned got = 0;
    dos_get_attr(path.c_str(), &got);
    dos_entry_key key;
    dos_entry_key_of(path.c_str(), &key);
    if (!(attrib & ATTR_DIRECTORY)) read_file(path, most);
}

void walk(const std::string &dir, int depth, unsigned *budget, uint64_t most) {
    if (*budget == 0) return;
    --*budget;
    std::vector<found> entries = search(dir + "*.*", 0x37);
    for (const found &e : entries) {
        if (*budget == 0) return;
        --*budget;
        if (strcmp(e.name.c_str(), ".") == 0 || strcmp(e.name.c_str(), "..") == 0) continue;
        std::string path = dir + e.name;
        visit(path, e.attrib, most);
        if ((e.attrib & ATTR_DIRECTORY) && depth < DEPTH)
            walk(path + "\\", depth + 1, budget, most);
    }
}

const char *const fixed[4] = {"A:\\DOCS\\..\\LETTER.TXT", "A:DOCS\\OLD\\NOTES.TXT",
                              "a:\\docs\\report.doc", "A:\\NO\\SUCH\\FILE.TXT"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    unsigned options = data[0];
    engine_disk_put(data + 1, size - 1, options);
    engine_disk_forbid_writes(true);
    uint64_t most = engine_disk_original().size();

    unsigned budget = BUDGET;
    search("A:\\*.*", ATTR_VOLUME);
    walk("A:\\", 0, &budget, most);
    for (int i = 0; i < 4; ++i)
        if (options & (0x10 << i)) {
            visit(fixed[i], 0, most);
            search(fixed[i], 0x3F);
        }

    engine_disk_forbid_writes(false);
    engine_disk_expect_equal(engine_disk_original(), engine_disk_now(),
                             "the image changed by reading services");
    return 0;
}
