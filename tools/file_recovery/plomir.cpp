// plomir.cpp - PLOMIR: brings back one deleted file on a FAT12, FAT16 or
// FAT32 disk.
// It finds the file's deleted directory entry by walking the target path
// through the directory sectors, rebuilds a chain from the entry's first
// cluster and the next free clusters above it, writes the allocation table
// back (every copy, interleaved sector by sector, or the first only), then
// restores the entry's first character, and finally has DOS re-read the
// disk. On FAT32 the root directory is a cluster chain like any other
// directory, and the information sector's free count and next-free hint are
// brought up to date after the directory entry (see store_hints).
//
// Nothing is written until every check has passed. Beyond the checks that
// the chain rebuild itself needs, the tool refuses what would make it write
// on a guess:
//  - the target's name is split as DOS reads an over-long name (base cut
//    to 8 characters, extension to 3), but a name whose first character DOS
//    does not allow in a name, or is E5h (the deleted mark itself), is
//    refused before anything is read from the disk;
//  - a directory component that is no 8.3 name, or a directory chain that
//    loops, leaves the volume or holds a free, reserved or bad-cluster
//    mark, ends the search with "target file not found";
//  - an entry with the volume-label bit (08h, which long-name entries carry
//    too) is never taken for a file or a directory;
//  - a directory of the path must be a directory entry (a file of that name
//    is passed over), so the walk never reads file data as a directory;
//  - "." and ".." in the path are resolved, and a relative directory is
//    taken from the drive's current directory;
//  - a first cluster outside the data area is "first FAT slot in use";
//  - an entry with no data (size 0 with a free first cluster) is refused,
//    except a directory, which gets its first cluster back;
//  - when the free clusters above the first one run out before the chain is
//    complete, nothing is written;
//  - a FAT32 entry whose first cluster's high word is 0 and whose cluster
//    cannot start the file may have lost that word to its deletion: see
//    find_lost_high_word.
//
// A file that had a long name gets it back when the deleted long-name
// entries directly before its entry still form its chain (see
// restore_long_name); they are restored in the same directory write as the
// entry, after the allocation table.
#include <stdio.h>
#include <string.h>

#include "frame/dos.h"
#include "frame/fatvolume.h"
#include "frame/filespec.h"
#include "frame/frame.h"
#include "frame/sectors.h"
#include "tools/file_recovery/plomir.h"

enum : uint16_t {
    OPT_LIST_CLUSTERS = 0x2000, // option_flags: /l
    MODE_PRIMARY_ONLY = 0x0010, // mode_flags: /p
    MODE_TEST = 0x0400,         // mode_flags: /t
};

enum { COMPONENT_BUF = 14, NAME_FORM = 11 };

static char target_path[PATH_BUF];
static path_parts parts;
static char target_dir[PATH_BUF]; // the target's directory from the root: "\" or "\A\B\"
static int16_t target_drive;
static char first_char;
static char component[COMPONENT_BUF];
static uint16_t sectors_in_cluster;
static uint32_t entry_sector;
static unsigned entry_offset;
static uint32_t first_cluster; // of the rebuilt chain, high word included
static uint32_t hint_cluster;  // FAT32's next-free hint, when the volume has one
static bool has_hint;          // the information sector was found
static bool hint_taken;        // the chain took the cluster the hint names
static uint32_t chain_last;    // the chain's last cluster

static const option_entry options[] = {
    {'L', '\0', &option_flags, OPT_LIST_CLUSTERS}, // /l
    {'P', '\0', &mode_flags, MODE_PRIMARY_ONLY},   // /p
    {'T', '\0', &mode_flags, MODE_TEST},           // /t
};

static const char help[] = R"( [target-file] [options]
options:
  /l = list cluster numbers
  /p = update primary FAT table only
  /t = test - don't update disk
notes:
  only one TARGET-FILE accepted
warnings:
  BACKUP DISK BEFORE USING THIS COMMAND!
  THIS COMMAND CAN DESTROY your ENTIRE DISK!
  DO NOT USE THIS COMMAND IF:
    - more then one file was deleted.
    - disk has been changed since file was deleted.
)";

static const program_frame frame = {"PLOMIR", "recover deleted file", help, options_of(options),
                                    false,    "target-file"};

static void not_found(void) {
    report_error(1, "target file not found");
}

static int is_separator(char c) {
    return c == '\\' || c == '/';
}

// 1 when text[0..length) is an 8.3 name: a base of 1 to 8 characters and,
// after at most one dot, an extension of up to 3.
static int fits_83(const char *text, size_t length) {
    const char *dot = static_cast<const char *>(memchr(text, '.', length));
    size_t base = dot ? (size_t)(dot - text) : length;
    size_t ext = dot ? length - base - 1 : 0;
    if (dot && memchr(dot + 1, '.', ext)) return 0;
    return base >= 1 && base <= 8 && ext <= 3;
}

// The file part of a path: behind its last separator, or its drive.
static const char *file_part(const char *path) {
    const char *file = path;
    if (path[0] != '\0' && path[1] == ':') file = path + 2;
    for (const char *p = file; *p; ++p)
        if (is_separator(*p)) file = p + 1;
    return file;
}

// Resolves "." and ".." in the directory `dir` (from the root) into `out`
// (PATH_BUF bytes), separators as "\", ending in "\". ".." at the root stays
// there. Returns 0 when the result does not fit.
static int normalize_dir(const char *dir, char *out) {
    size_t length = 0;
    out[length++] = '\\';
    out[length] = '\0';
    const char *p = dir;
    while (*p) {
        while (is_separator(*p))
            ++p;
        const char *start = p;
        while (*p && !is_separator(*p))
            ++p;
        size_t size = (size_t)(p - start);
        if (size == 0 || (size == 1 && start[0] == '.')) continue;
        if (size == 2 && start[0] == '.' && start[1] == '.') {
            if (length > 1) {
                length -= 1; // the separator behind the last component
                while (length > 0 && out[length - 1] != '\\')
                    --length;
                out[length] = '\0';
            }
            continue;
        }
        if (length + size + 1 >= PATH_BUF) return 0;
        memcpy(out + length, start, size);
        length += size;
        out[length++] = '\\';
        out[length] = '\0';
    }
    return 1;
}

// 1 when DOS allows `c` as the first character of a name: no control
// character, no blank, none of " * + , . / : ; < = > ? [ \ ] |, and not E5h,
// which on the disk marks the entry deleted (a name's own E5h is stored as
// 05h, so the character could not be restored).
static int first_char_allowed(unsigned char c) {
    if (c < 0x20 || c == ' ' || c == ENTRY_DELETED) return 0;
    return strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

// Completes the operand into the path of the deleted entry: the drive, the
// directory from the root, and the name with 0xE5 as its first character.
// The name is the one the path split yields: a base of more than 8
// characters and an extension of more than 3 are cut, as DOS reads them.
static void take_target(const char *operand) {
    if (strlen(operand) >= PATH_BUF) not_found();
    memcpy(target_path, operand, strlen(operand) + 1);
    const char *file = file_part(target_path);
    const char *rest =
        (target_path[0] != '\0' && target_path[1] == ':') ? target_path + 2 : target_path;
    if ((size_t)(file - rest) > DIR_MAX) not_found(); // the split would cut it

    split_path(target_path, &parts);
    if (parts.name[0] == '\0') not_found();
    if (!first_char_allowed((unsigned char)parts.name[0]))
        report_error(1, "illegal target file name");
    char cut_file[NAME_MAX_83 + EXT_MAX + 1];
    snprintf(cut_file, sizeof cut_file, "%s%s", parts.name, parts.ext);
    complete_path(target_path, parts.drive, parts.dir, parts.name, parts.ext);
    split_path(target_path, &parts);

    // The completed directory, uncut: behind the drive, up to the name.
    char dir[PATH_BUF];
    const char *name = file_part(target_path);
    size_t dir_length = (size_t)(name - (target_path + 2));
    memcpy(dir, target_path + 2, dir_length);
    dir[dir_length] = '\0';
    if (strcmp(name, cut_file) != 0) not_found(); // the completed path was cut short

    char joined[2 * PATH_BUF];
    if (is_separator(dir[0])) {
        snprintf(joined, sizeof joined, "%s", dir);
    } else {
        // A relative directory starts at the drive's current directory.
        char base[PATH_BUF];
        complete_path(base, parts.drive, "", "", "");
        snprintf(joined, sizeof joined, "%s%s", base + 2, dir);
    }
    if (!normalize_dir(joined, target_dir)) not_found();

    target_drive = (int16_t)(dos_upper(parts.drive[0]) - 'A');
    first_char = dos_upper(parts.name[0]);
    parts.name[0] = (char)ENTRY_DELETED;
    complete_path(target_path, parts.drive, target_dir, parts.name, parts.ext);
    size_t expected = 2 + strlen(target_dir) + strlen(parts.name) + strlen(parts.ext);
    if (parts.ext[0] != '\0' && parts.ext[0] != '.') ++expected;
    if (strlen(target_path) != expected) not_found();
}

// The directory name form of `component`: base name and extension, each
// blank padded, upper case, no dot.
static void name_form(const char *text, char form[NAME_FORM]) {
    memset(form, ' ', NAME_FORM);
    const char *dot = strrchr(text, '.');
    size_t base = dot ? (size_t)(dot - text) : strlen(text);
    for (size_t i = 0; i < base && i < 8; ++i)
        form[i] = dos_upper(text[i]);
    if (dot)
        for (size_t i = 0; dot[1 + i] && i < 3; ++i)
            form[8 + i] = dos_upper(dot[1 + i]);
}

// Looks for the entry named `form` in the sector in sector_buffer; a
// directory of the path must have the directory bit, and no entry with the
// volume-label bit is a file or a directory (a label, or a long-name entry
// whose bytes happen to spell the name). Sets entry_offset.
static int match_in_sector(const char form[NAME_FORM], bool want_directory) {
    unsigned per_sector = bytes_per_sector / DIR_ENTRY_SIZE;
    for (unsigned i = 0; i < per_sector; ++i) {
        const unsigned char *entry = sector_buffer + i * DIR_ENTRY_SIZE;
        if (memcmp(entry + ENTRY_NAME, form, NAME_FORM) != 0) continue;
        if (entry[ENTRY_ATTRIB] & ATTR_VOLUME) continue;
        if (want_directory && !(entry[ENTRY_ATTRIB] & ATTR_DIRECTORY)) continue;
        entry_offset = i * DIR_ENTRY_SIZE;
        return 1;
    }
    return 0;
}

static int search_sector(uint32_t sector, const char form[NAME_FORM], bool want_directory) {
    read_sector(target_drive, sector, sector_buffer);
    if (!match_in_sector(form, want_directory)) return 0;
    entry_sector = sector;
    return 1;
}

static void search_root(const char form[NAME_FORM], bool want_directory) {
    for (uint32_t sector = root_start; sector < data_start; ++sector)
        if (search_sector(sector, form, want_directory)) return;
    not_found();
}

// A directory held in clusters (every subdirectory, and the root on
// FAT32), cluster by cluster along its chain. The walk ends at an end mark,
// at a link that is no data cluster (free, reserved, bad, past the volume),
// and after more clusters than a directory can have (a loop).
static void search_subdirectory(uint32_t cluster, const char form[NAME_FORM], bool want_directory) {
    uint32_t visited = 0;
    uint32_t most = directory_cluster_limit();
    for (;;) {
        if (cluster < 2 || cluster > last_cluster) not_found();
        if (++visited > most) not_found();
        uint32_t first = cluster_to_sector(cluster);
        for (sectors_in_cluster = 0; sectors_in_cluster < sectors_per_cluster; ++sectors_in_cluster)
            if (search_sector(first + sectors_in_cluster, form, want_directory)) return;
        uint32_t next = 0;
        if (read_fat_entry(cluster, &next) != 0) not_found();
        cluster = next;
    }
}

// Walks the path from the root to the deleted entry; entry_sector and
// entry_offset then name it.
static void walk_target(void) {
    const char *p = target_path + 3;
    bool in_root = fat_bits != 32; // the FAT12/16 root region
    uint32_t cluster = root_cluster;
    for (;;) {
        const char *end = strchr(p, '\\');
        if (!end) end = strchr(p, '/');
        bool last = end == nullptr;
        size_t length = last ? strlen(p) : (size_t)(end - p);
        if (length >= COMPONENT_BUF || !fits_83(p, length)) not_found();
        memcpy(component, p, length);
        component[length] = '\0';
        char form[NAME_FORM];
        name_form(component, form);
        if (in_root)
            search_root(form, !last);
        else
            search_subdirectory(cluster, form, !last);
        if (last) return;
        cluster = fat_dirent_cluster(sector_buffer + entry_offset, fat_bits);
        in_root = false;
        sectors_in_cluster = 0;
        p = end + 1;
    }
}

// The lowest free cluster from `candidate` up to the volume's last cluster,
// or 0 when there is none.
static uint32_t next_free(uint32_t candidate) {
    for (uint32_t cluster = candidate; cluster <= last_cluster && cluster >= candidate; ++cluster) {
        uint32_t value = 1;
        if (read_fat_entry(cluster, &value) == 0 && value == 0) return cluster;
    }
    return 0;
}

static bool cluster_free(uint32_t cluster) {
    uint32_t value = 1;
    return cluster >= 2 && cluster <= last_cluster && read_fat_entry(cluster, &value) == 0 &&
           value == 0;
}

// The free clusters from `from` up to, not including, `to`.
static uint32_t free_between(uint32_t from, uint32_t to) {
    uint32_t count = 0;
    for (uint32_t cluster = from; cluster < to; ++cluster)
        if (cluster_free(cluster)) ++count;
    return count;
}

// Some systems clear the high word of a FAT32 entry's first cluster when
// they delete the file; others (mtools, Linux) keep it. When the high word
// is 0 and the cluster the low word names cannot start the file (it is in
// use, or past the volume's end), the file may have started at low +
// k * 65536 for any k that stays on the volume. A candidate can start the
// file when it is free and the free clusters from it to the volume's end
// are at least the chain's length (the chain is it and the free clusters
// above it). Exactly one such candidate is taken; none, or several (the
// data cannot tell them apart), refuse the file before anything is
// written. The free clusters above each candidate are counted from the
// top down, each range once.
static uint32_t find_lost_high_word(uint32_t low, uint32_t clusters) {
    uint32_t highest = low <= last_cluster ? (last_cluster - low) / 65536u : 0; // largest k
    uint32_t found = 0;
    unsigned fitting = 0;
    uint32_t free_above = 0; // free clusters from the previous candidate to the end
    uint32_t range_end = last_cluster + 1;
    for (uint32_t k = highest; k >= 1; --k) {
        uint32_t candidate = low + k * 65536u;
        free_above += free_between(candidate, range_end);
        range_end = candidate;
        if (cluster_free(candidate) && free_above >= clusters) {
            found = candidate;
            ++fitting;
        }
    }
    if (fitting == 0) report_error(1, "first FAT slot in use, aborted");
    if (fitting > 1) report_error(1, "several clusters could start the file, aborted");
    return found;
}

// The chain's length: the clusters the entry's size needs; a directory's
// size is 0, and it gets its first cluster.
static uint32_t chain_length(const unsigned char *entry) {
    uint32_t cluster_bytes = (uint32_t)bytes_per_sector * (uint32_t)sectors_per_cluster;
    uint32_t size = le32(entry + ENTRY_SIZE);
    uint32_t clusters = size / cluster_bytes + (size % cluster_bytes != 0 ? 1 : 0);
    if (clusters == 0 && (entry[ENTRY_ATTRIB] & ATTR_DIRECTORY)) return 1;
    return clusters;
}

// The chain's first cluster: the entry's own when it is free, else on
// FAT32 one with the high word the deletion cleared.
static uint32_t find_first_cluster(const unsigned char *entry, uint32_t clusters) {
    uint32_t first = fat_dirent_cluster(entry, fat_bits);
    if (cluster_free(first)) return first;
    bool high_cleared = fat_bits == 32 && le16(entry + ENTRY_CLUSTER_HIGH) == 0;
    if (!high_cleared || clusters == 0) report_error(1, "first FAT slot in use, aborted");
    return find_lost_high_word(first, clusters);
}

// Builds the chain in fat_image (not in test mode), printing its clusters
// with /l. A refusal here comes before anything is written to the disk.
static void rebuild_chain(void) {
    const unsigned char *entry = sector_buffer + entry_offset;
    uint32_t clusters = chain_length(entry);
    first_cluster = find_first_cluster(entry, clusters);
    if (clusters == 0) report_error(1, "target file is empty, aborted");

    bool test = (mode_flags & MODE_TEST) != 0;
    uint32_t current = first_cluster;
    uint32_t candidate = first_cluster + 1;
    for (uint32_t placed = 1;; ++placed) {
        if (option_flags & OPT_LIST_CLUSTERS) printf("%u\n", (unsigned)current);
        if (has_hint && current == hint_cluster) hint_taken = true;
        if (placed == clusters) {
            if (!test) write_fat_entry(current, end_of_chain);
            chain_last = current;
            return;
        }
        uint32_t next = next_free(candidate);
        if (next == 0) report_error(1, "not enough free clusters for the file, aborted");
        if (!test) write_fat_entry(current, next);
        current = next;
        candidate = next + 1;
    }
}

// FAT32's information sector after the recovery: the free count counted
// afresh (unless it was unknown), and the next-free hint left as it was
// unless the chain took the cluster it names; then it names the chain's
// last cluster, as a system leaves it after it has allocated a chain
// (mtools and Linux keep the last cluster allocated there; a system that
// reads the hint as the place to start looking finds the free clusters
// after it).
static void store_hints(void) {
    if (!has_hint) return;
    store_fsinfo(target_drive, hint_taken ? chain_last : hint_cluster);
}

// Deletion wrote E5h over the first byte of every entry of the file, its
// long-name entries too. A long-name entry's first byte is its order in
// the chain (1 for the entry directly before the short one, counting up
// towards the front), with 40h added on the frontmost, which holds the
// name's end. So the first bytes are rebuilt from position alone: the
// deleted long-name entries directly before the recovered entry, in the
// same sector, that carry the checksum of its restored short name, are
// pieces 1, 2, ... in turn, and the chain is the lowest of them whose
// characters end the name (a 0000h terminator). That piece gets its order
// with 40h, each below it its order. The chain is restored only when it
// then reads back as one whole long name of this entry (every lower piece
// full, only padding after the terminator, valid characters). Otherwise
// (a slot reused since, another file's pieces, a chain that reaches back
// into the sector before, which would need a second directory write, or a
// name of exactly 13, 26, ... characters, whose frontmost piece shows no
// end and so cannot be told from a chain cut short) the pieces stay
// deleted and the file comes back under its short name alone.
static void restore_long_name(unsigned char *sector, unsigned offset) {
    unsigned char name11[NAME_FORM];
    memcpy(name11, sector + offset + ENTRY_NAME, NAME_FORM);
    uint8_t sum = fat_lfn_checksum(name11);
    unsigned index = offset / DIR_ENTRY_SIZE;
    for (unsigned pieces = 1; pieces <= index && pieces <= LFN_ENTRIES_MAX; ++pieces) {
        const unsigned char *raw = sector + (index - pieces) * DIR_ENTRY_SIZE;
        fat_lfn piece;
        fat_lfn_get(raw, &piece);
        if (raw[0] != ENTRY_DELETED || raw[ENTRY_ATTRIB] != ATTRIB_LONG_NAME ||
            piece.checksum != sum)
            return;
        bool ends = false;
        for (uint16_t c : piece.chars)
            ends = ends || c == 0x0000;
        if (!ends) continue;
        unsigned char chain[LFN_ENTRIES_MAX * DIR_ENTRY_SIZE];
        memcpy(chain, sector + (index - pieces) * DIR_ENTRY_SIZE, pieces * DIR_ENTRY_SIZE);
        for (unsigned k = 1; k <= pieces; ++k)
            chain[(pieces - k) * DIR_ENTRY_SIZE] =
                (unsigned char)(k | (k == pieces ? LFN_LAST_FLAG : 0));
        char name[LFN_UTF8_MAX];
        size_t length;
        if (!fat_lfn_read(chain, pieces, name11, name, &length)) return;
        memcpy(sector + (index - pieces) * DIR_ENTRY_SIZE, chain, pieces * DIR_ENTRY_SIZE);
        return;
    }
}

int plomir_main(int argc, char **argv) {
    int16_t count = start_program(argc, argv, frame);
    sectors_in_cluster = 0;
    if (count <= 0) report_error(1, "no target file given");
    take_target(argv[count]);

    load_geometry(target_drive);
    obtain_fat_image();
    announce_fat_type();
    read_fat_image(target_drive);

    walk_target();
    has_hint = read_fsinfo(target_drive, &hint_cluster) != 0;
    rebuild_chain();
    if (mode_flags & MODE_TEST) return exit_status();

    store_fat_image(target_drive, mode_flags & MODE_PRIMARY_ONLY);
    read_sector(target_drive, entry_sector, sector_buffer);
    sector_buffer[entry_offset] = (unsigned char)first_char;
    if (fat_bits == 32) fat_dirent_set_cluster(sector_buffer + entry_offset, 32, first_cluster);
    restore_long_name(sector_buffer, entry_offset);
    write_sector(target_drive, entry_sector, sector_buffer);
    store_hints();
    fflush(stdout);
    dos_system("DIR > NUL");
    return exit_status();
}
