// plomir_fuzz.cpp - PLOMIR on a mutated FAT image, run as a user runs it
// (in a forked child, drive A: mapped to the image), and what it wrote
// checked against what it may write:
//  - with /t, or once it has written an error line, nothing at all;
//  - otherwise only the allocation tables (the first copy alone with /p)
//    and one byte of one directory entry: the first character of the
//    target's name, which was E5h and becomes the name's first character;
//  - without /p every copy of the table ends up equal to the first;
//  - the run ends within its time, with status 1 when it wrote an error
//    line and 0 otherwise.
//
// Input: byte 0 holds the options (bit 0 /t, bit 1 /p, bit 2 /l, bit 3: the
// image exactly as given, else zero-filled to its volume size) and, in
// bits 4 to 6, the target path from the table below; the image follows.
// The seed corpus holds images made with mkfs.fat and mtools, with these
// files deleted.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "child_run.h"
#include "disk_rules.h"
#include "tools/file_recovery/plomir.h"

namespace {

const char *const targets[8] = {
    "A:\\LETTER.TXT", "A:\\DOCS\\REPORT.DOC", "A:\\DOCS\\OLD\\NOTES.TXT", "A:DOCS\\..\\LETTER.TXT",
    "A:\\GONE",       "A:\\BIG.BIN",          "a:\\docs\\report.doc",     "A:\\EMPTY.TXT",
};

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

// The first character of the file name in `path`, as the entry gets it.
char first_of_name(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == ':') name = p + 1;
    return upper(*name);
}

NOT_COVERED void check_writes(const std::string &before, const std::string &after,
                              bool primary_only, char restored) {
    if (after.size() != before.size()) disk_fault("the image changed size", before, after, 0);
    disk_layout l = layout_of(before);
    size_t tables_end = l.fat_start + (primary_only ? 1 : l.fat_copies) * l.fat_bytes;
    size_t entry_byte = before.size();
    for (size_t i = next_difference(before, after, 0); i < before.size();
         i = next_difference(before, after, i + 1)) {
        if (i >= l.fat_start && i < tables_end) continue;
        if (entry_byte != before.size())
            disk_fault("a second byte outside the tables", before, after, i);
        entry_byte = i;
        if (i < l.root_start || i % 32 != 0 || (unsigned char)before[i] != 0xE5 ||
            after[i] != restored)
            disk_fault("a write outside the tables and the entry's first character", before, after,
                       i);
    }
    if (primary_only || l.fat_copies < 2 || tables_end > after.size()) return;
    for (unsigned copy = 1; copy < l.fat_copies; ++copy) {
        size_t at = l.fat_start + copy * l.fat_bytes;
        if (memcmp(after.data() + at, after.data() + l.fat_start, l.fat_bytes) != 0)
            disk_fault("a table copy that differs from the first", before, after, at);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    prepare_disk();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    unsigned options = data[0];
    bool test = options & 1, primary_only = options & 2;
    const char *target = targets[(options >> 4) & 7];
    static std::string before, after; // their buffers are kept from run to run
    image_bytes(data + 1, size - 1, !(options & 8), before);
    put_image(before);

    std::vector<std::string> args = {"plomir", target};
    if (test) args.push_back("/t");
    if (primary_only) args.push_back("/p");
    if (options & 4) args.push_back("/l");
    child_result r = run_child(plomir_main, args, 10);
    image_after_run(after);
    std::string errors = error_lines(r.err);
    if (r.status != (errors.empty() ? 0 : 1))
        disk_fault("an exit status that does not tell whether an error line was written", before,
                   after, 0);
    if (test || !errors.empty()) {
        expect_unchanged(before, after, test ? "a write with /t" : "a write with an error line");
        return 0;
    }
    check_writes(before, after, primary_only, first_of_name(target));
    return 0;
}
