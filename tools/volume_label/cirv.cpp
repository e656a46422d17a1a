// cirv.cpp - CIRV: shows or writes the volume label of a disk, working on
// the root directory's sectors directly. The label is the first root entry
// in use whose attribute holds the volume-label bit 08h and is not a
// long-name entry (0Fh): CIRV writes 28h, mkfs.fat and other tools 08h. A
// new label goes into that entry or into a free one, a never-used slot
// before a deleted one, so a deleted file stays recoverable while the root
// has room; the entry gets first cluster 0 and size 0, and that one sector
// is written back. When the boot sector carries the extended boot
// signature 29h, its label field (at 43 on FAT12/16, at 71 on FAT32) gets
// the same eleven bytes, written in the same run just after the root
// sector, and on FAT32 so does the backup boot sector's, so the three never
// disagree. On FAT32 the root directory is the cluster chain that starts at
// the boot sector's root cluster, followed through the table on the disk.
//
// A label is refused, before the disk is read, when other FAT tools would
// take it for a damaged one: a character below 20h or above 7Fh (no
// character of another alphabet: they read such bytes as damage), one of
// the characters DOS keeps out of labels, a blank first character, or no
// character but blanks. Lower case is written as typed.
#include <stdio.h>
#include <string.h>

#include "frame/dos.h"
#include "frame/fatvolume.h"
#include "frame/frame.h"
#include "frame/sectors.h"
#include "tools/volume_label/cirv.h"

enum : uint16_t { MODE_WRITE = 0x1000 }; // mode_flags: /w

enum { LABEL_LENGTH = 11, LABEL_ATTRIB = 0x28 };

static char new_label[LABEL_LENGTH + 1];
static int16_t target_drive;
static uint32_t entry_sector; // 0: none found (sector 0 is never a root sector)
static unsigned char boot_sector[SECTOR_BUFFER_SIZE]; // as load_geometry read it
static unsigned entry_offset;                         // the entry's place in sector_buffer
static unsigned char backup_sector[SECTOR_BUFFER_SIZE];

// /wLABEL. The scan runs from the last argument, so the label kept is that
// of the first /w on the command line; each text is checked as it is seen.
static void take_label(const char *argument) {
    const char *text = argument + 2;
    size_t length = strlen(text);
    if (length > LABEL_LENGTH) report_error(1, "new-volume-label to long");
    // An empty label would blank the disk's name: refused like a missing one.
    if (length == 0) report_error(1, "new-volume-label missing");
    memcpy(new_label, text, length + 1);
}

// A label take_label would keep: 1 to 11 characters.
static int label_reads(const char *argument) {
    size_t length = strlen(argument + 2);
    return length >= 1 && length <= LABEL_LENGTH;
}

static const option_entry options[] = {
    {'W', '\0', &mode_flags, MODE_WRITE, take_label, label_reads}, // /wLABEL
};

static const char help[] = R"( drive-letter [options]
options:
  /wLABEL = write LABEL to disk
notes:
  LABEL can not exceed 11 characters.
  remember to quote white space labels.
)";

static const program_frame frame = {
    "CIRV", "read or write disk volume label", help, options_of(options), false, "drive-letter"};

// The drive number from the character before the operand's last ":". An
// operand that begins with its last ":" has no drive letter: refused too.
static void take_drive(const char *operand) {
    const char *colon = strrchr(operand, ':');
    if (!colon || colon == operand) report_error(1, "illegal drive number");
    target_drive = (int16_t)(dos_upper(colon[-1]) - 'A');
}

typedef bool (*entry_test)(const unsigned char *entry);

// A deleted or never-used entry is no label, whatever its attribute.
static bool is_label(const unsigned char *entry) {
    unsigned char attrib = entry[ENTRY_ATTRIB];
    bool in_use = entry[0] != DIRENT_END && entry[0] != ENTRY_DELETED;
    return in_use && (attrib & ATTR_VOLUME) && attrib != ATTRIB_LONG_NAME;
}

static bool is_never_used(const unsigned char *entry) {
    return entry[0] == DIRENT_END;
}

static bool is_deleted(const unsigned char *entry) {
    return entry[0] == ENTRY_DELETED;
}

// Whether the label can stand in a label entry and a boot sector's label
// field as fsck.fat and fatlabel accept it: printable ASCII (7Fh passes
// them too), none of the characters DOS keeps out of labels, not beginning
// with a blank (which is also every label of blanks alone).
static bool label_acceptable(const char *label) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(label);
    if (p[0] == ' ') return false;
    for (; *p; ++p)
        if (*p < 0x20 || *p > 0x7F || strchr("*?.,;:/\\|+=<>[]\"", *p)) return false;
    return true;
}

// Looks at the entries of one root sector, read into sector_buffer; sets
// entry_sector and entry_offset at the first that passes `test`.
static bool search_sector(uint32_t sector, entry_test test) {
    read_sector(target_drive, sector, sector_buffer);
    unsigned per_sector = bytes_per_sector / DIR_ENTRY_SIZE;
    for (unsigned i = 0; i < per_sector; ++i) {
        if (test(sector_buffer + i * DIR_ENTRY_SIZE)) {
            entry_sector = sector;
            entry_offset = i * DIR_ENTRY_SIZE;
            return true;
        }
    }
    return false;
}

// The FAT32 root, cluster by cluster. Its chain ends at an end mark, at a
// link that is no data cluster, and after more clusters than a directory
// can have (a loop): the root is what lies before.
static void search_root_chain(entry_test test) {
    uint32_t cluster = root_cluster;
    uint32_t most = directory_cluster_limit();
    for (uint32_t visited = 0; visited < most && cluster >= 2 && cluster <= last_cluster;
         ++visited) {
        uint32_t first = cluster_to_sector(cluster);
        for (unsigned i = 0; i < sectors_per_cluster; ++i)
            if (search_sector(first + i, test)) return;
        uint32_t next = 0;
        if (read_fat_entry_on_disk(target_drive, cluster, &next) != 0) return;
        cluster = next;
    }
}

// Reads the root directory's sectors in order until an entry passes `test`;
// sets entry_sector and entry_offset (entry_sector 0 when none does). The
// sector that holds the entry stays in sector_buffer.
static void search_root(entry_test test) {
    entry_sector = 0;
    if (fat_bits == 32) {
        search_root_chain(test);
        return;
    }
    for (uint32_t sector = root_start; sector < data_start; ++sector)
        if (search_sector(sector, test)) return;
}

static void show_label(void) {
    if (entry_sector == 0) {
        printf("%s\n", "no label found");
        return;
    }
    const unsigned char *entry = sector_buffer + entry_offset;
    size_t length = 0;
    while (length < LABEL_LENGTH && entry[length] != 0) {
        message_buffer[length] = (char)entry[length];
        ++length;
    }
    message_buffer[length] = '\0';
    printf("%s\n", message_buffer);
}

// The boot sector's label field, when it has one, and on FAT32 the backup
// boot sector's, when it is there and has one too (the backup was read
// before anything was written).
static void write_boot_labels(const unsigned char label[LABEL_LENGTH]) {
    if (boot_label_field == 0) return;
    memcpy(boot_sector + boot_label_field, label, LABEL_LENGTH);
    write_sector(target_drive, 0, boot_sector);
    if (backup_boot == 0 || backup_sector[BPB_EXT_SIGNATURE_32] != EXT_SIGNATURE) return;
    memcpy(backup_sector + boot_label_field, label, LABEL_LENGTH);
    write_sector(target_drive, backup_boot, backup_sector);
}

// The label entry's time and date and its reserved bytes stay as the
// entry held them; its first cluster (both words) and size become 0, as a
// label owns no data.
static void write_label(void) {
    if (entry_sector == 0) search_root(is_never_used);
    if (entry_sector == 0) search_root(is_deleted);
    if (entry_sector == 0) report_error(1, "root directory full");
    unsigned char label[LABEL_LENGTH];
    size_t length = strlen(new_label);
    memset(label, ' ', LABEL_LENGTH);
    memcpy(label, new_label, length);

    unsigned char *entry = sector_buffer + entry_offset;
    memcpy(entry + ENTRY_NAME, label, LABEL_LENGTH);
    entry[ENTRY_ATTRIB] = LABEL_ATTRIB;
    fat_dirent_set_cluster(entry, fat_bits, 0);
    put_le32(entry + ENTRY_SIZE, 0);
    write_sector(target_drive, entry_sector, sector_buffer);
    write_boot_labels(label);
}

int cirv_main(int argc, char **argv) {
    int16_t count = start_program(argc, argv, frame);
    if (count <= 0) report_error(1, "no target drive given");
    take_drive(argv[count]);
    if ((mode_flags & MODE_WRITE) && !label_acceptable(new_label))
        report_error(1, "illegal new-volume-label");

    load_geometry(target_drive);
    memcpy(boot_sector, sector_buffer, bytes_per_sector);
    if ((mode_flags & MODE_WRITE) && backup_boot != 0)
        read_sector(target_drive, backup_boot, backup_sector);
    search_root(is_label);
    if (mode_flags & MODE_WRITE)
        write_label();
    else
        show_label();
    return exit_status();
}
