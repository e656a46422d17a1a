// main.cpp - CIRV: shows or writes the volume label of a disk, working on
// the root directory's sectors directly. The label is the first root entry
// in use whose attribute holds the volume-label bit 08h and is not a
// long-name entry (0Fh): CIRV writes 28h, mkfs.fat and other tools 08h. A
// new label goes into that entry or into a free one, a never-used slot
// before a deleted one, so a deleted file stays recoverable while the root
// has room; the entry gets first cluster 0 and size 0, and that one sector
// is written back. When the boot sector carries the extended boot
// signature 29h, its label field gets the same eleven bytes, written in the
// same run just after the root sector, so the two never disagree.
#include <stdio.h>
#include <string.h>

#include "frame/dos.h"
#include "frame/fatvolume.h"
#include "frame/frame.h"
#include "frame/sectors.h"

enum : uint16_t { MODE_WRITE = 0x1000 }; // mode_flags: /w

enum { LABEL_LENGTH = 11, LABEL_ATTRIB = 0x28 };

static char new_label[LABEL_LENGTH + 1];
static int16_t target_drive;
static uint32_t entry_sector; // 0: none found (sector 0 is never a root sector)
static unsigned char boot_sector[SECTOR_BUFFER_SIZE]; // as load_geometry read it
static unsigned entry_offset;                         // the entry's place in sector_buffer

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

// Reads the root directory's sectors in order until an entry passes `test`;
// sets entry_sector and entry_offset (entry_sector 0 when none does). The
// sector that holds the entry stays in sector_buffer.
static void search_root(entry_test test) {
    entry_sector = 0;
    unsigned per_sector = bytes_per_sector / DIR_ENTRY_SIZE;
    for (uint32_t sector = root_start; sector < data_start; ++sector) {
        read_sector(target_drive, sector, sector_buffer);
        for (unsigned i = 0; i < per_sector; ++i) {
            if (test(sector_buffer + i * DIR_ENTRY_SIZE)) {
                entry_sector = sector;
                entry_offset = i * DIR_ENTRY_SIZE;
                return;
            }
        }
    }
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

    if (boot_sector[BPB_EXT_SIGNATURE_16] == EXT_SIGNATURE) {
        memcpy(boot_sector + BPB_LABEL_16, label, LABEL_LENGTH);
        write_sector(target_drive, 0, boot_sector);
    }
}

int main(int argc, char **argv) {
    int16_t count = start_program(argc, argv, frame);
    if (count <= 0) report_error(1, "no target drive given");
    take_drive(argv[count]);

    load_geometry(target_drive);
    memcpy(boot_sector, sector_buffer, bytes_per_sector);
    search_root(is_label);
    if (mode_flags & MODE_WRITE)
        write_label();
    else
        show_label();
    return exit_status();
}
