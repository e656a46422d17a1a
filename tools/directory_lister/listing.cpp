// listing.cpp - BRONE's listing: each operand becomes a directory and a name
// pattern, every entry of that directory goes through the selection test,
// and the selected ones are printed in the chosen list mode and counted.
#include <stdio.h>
#include <string.h>

#include "frame/filespec.h"
#include "frame/frame.h"
#include "tools/directory_lister/lister.h"

char search_dir[144];
char name_pattern[144];
find_record lister_record;
// The totals are kept wider than the sizes they add up, so that a listing
// of more than 2 GiB or of more than 32767 entries still counts right.
int64_t total_bytes = 0;
int32_t file_count = 0;

namespace {

// One 4-character cell per attribute bit, bit 7 first.
const char *const attribute_cells[8] = {" Ex2", " Ex1", " Arh", " Dir",
                                        " Vol", " Sys", " Hid", " Rea"};

const char *cell(unsigned attrib, int bit) {
    return (attrib & (1u << bit)) ? attribute_cells[7 - bit] : "    ";
}

void print_long_line(const find_record *entry) {
    unsigned attrib = entry->attrib;
    printf("%-12s %7ld  %02d-%02d-%04d  %02d:%02d  %02x %s%s%s%s%s%s%s%s\n", entry->name,
           (long)entry->size, (entry->date >> 5) & 0x0F, entry->date & 0x1F,
           (entry->date >> 9) + 1980, entry->time >> 11, (entry->time >> 5) & 0x3F, attrib,
           cell(attrib, 7), cell(attrib, 6), cell(attrib, 5), cell(attrib, 4), cell(attrib, 3),
           cell(attrib, 2), cell(attrib, 1), cell(attrib, 0));
}

// Copies `text` into `out` (size bytes), cut to fit.
void copy_bounded(char *out, size_t size, const char *text) {
    snprintf(out, size, "%s", text);
}

// Searches search_dir for every kind of entry and lists each one found.
// A directory that does not exist lists nothing and says nothing. A names
// search: the data of an entry is read only when the entry may be listed,
// and an entry gone before its data was read is passed by, as a full
// search passes it by.
void list_directory(void) {
    snprintf(message_buffer, sizeof message_buffer, "%s*.*", search_dir);
    dos_set_dta(&lister_record);
    if (dos_find_first_names(message_buffer, 0xFF) != 0) return;
    do {
        if (entry_data_wanted(&lister_record, name_pattern) && dos_find_complete() == 0)
            list_entry(&lister_record);
        dos_set_dta(&lister_record);
    } while (dos_find_next() == 0);
}

} // namespace

int list_entry(const find_record *entry) {
    if (!entry_selected(entry, name_pattern)) return 0;
    total_bytes += entry->size;
    ++file_count;
    if (option_flags & BRONE_LONG)
        print_long_line(entry);
    else if (mode_flags & BRONE_FULL_PATH)
        printf("%s%s\n", search_dir, entry->name);
    else
        printf("%s\n", entry->name);
    return 1;
}

void list_operands(char **argv, int operands) {
    if (!(option_flags & (BRONE_COUNT | BRONE_NAMES)) && !(mode_flags & BRONE_FULL_PATH))
        option_flags |= BRONE_LONG;
    if (option_flags & BRONE_LONG)
        printf("file name      size      date     time   "
               "[             attribute           ]\n");

    int n = operands;
    do {
        if (n == 0) {
            complete_path(search_dir, "", "", "", "");
            copy_bounded(name_pattern, sizeof name_pattern, "*.*");
            list_directory();
        } else {
            if (split_directory_operand(argv[n], search_dir, name_pattern)) list_directory();
            --n;
        }
    } while (n > 0);

    // The count mode always ends with the totals; the long format ends with
    // them when it listed anything at all; the path and name lists never do.
    if ((option_flags & BRONE_COUNT) || ((option_flags & BRONE_LONG) && file_count > 0))
        printf("%ld bytes in %d file(s)\n", (long)total_bytes, (int)file_count);
}
