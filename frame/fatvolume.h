// fatvolume.h - the model of a FAT12, FAT16 or FAT32 volume seen through
// absolute sectors, built on the FAT codec: the geometry from the boot
// sector (refused, with its reason, when the tools cannot take the volume),
// the 12/16/32-bit decision, the in-memory image of the allocation table
// with entry reads and writes, table entries read straight from the disk
// for a tool that holds no image, cluster-to-sector mapping, storing the
// image back to every copy, FAT32's information sector, and the 32-byte
// directory entry.
//
// The tools take every FAT12, FAT16 and FAT32 volume mkfs.fat makes (a
// FAT32 layout with too few clusters for FAT32, which mkfs.fat makes when
// told to, is refused as such): sectors of 512 to 4096 bytes, sector
// counts in the 16-bit field or in the 32-bit one, 1 to 128 sectors per
// cluster, tables of any size, any number of copies. Sector
// and cluster numbers are therefore 32-bit throughout (read_sector,
// write_sector, the positions and the entries below); a FAT32 entry is its
// low 28 bits, and a write keeps the top four bits as they were.
#ifndef FRAME_FATVOLUME_H
#define FRAME_FATVOLUME_H

#include <stdint.h>

#include "fatcodec/fatcodec.h"
#include "frame/sectors.h"

// Boot-sector fields. The 8-bit ones are unsigned: 128 sectors per cluster
// is a volume mkfs.fat makes.
extern uint16_t bytes_per_sector;
extern uint8_t sectors_per_cluster;
extern uint16_t reserved_sectors;
extern uint8_t fat_count;
extern uint16_t root_entries;     // 0 on FAT32
extern uint32_t total_sectors;    // the 16-bit field, or the 32-bit one when that is 0
extern uint32_t sectors_per_fat;  // the 16-bit field, or FAT32's 32-bit one
extern uint32_t root_cluster;     // FAT32: the root directory's first cluster; else 0
extern uint32_t fsinfo_sector;    // FAT32: the information sector; 0 when none
extern uint32_t backup_boot;      // FAT32: the backup boot sector; 0 when none
extern uint16_t boot_label_field; // offset of the boot sector's label field; 0 when none

// Derived values.
extern uint32_t root_start;    // first sector of the FAT12/16 root region
extern uint32_t data_start;    // first sector of cluster 2 (the end of the root region)
extern uint32_t last_cluster;  // the volume's last data cluster
extern uint32_t cluster_limit; // highest entry accepted: the last data cluster
extern uint32_t end_of_chain;  // 0x0FFF, 0xFFFF or 0x0FFFFFFF, set by announce_fat_type
extern uint8_t fat_bits;       // 12, 16 or 32, by the count of data clusters
extern uint8_t active_fat;     // the copy read: 0, or FAT32's active copy when mirroring is off

enum { SECTOR_BUFFER_SIZE = MAX_SECTOR_SIZE, DIR_ENTRY_SIZE = DIRENT_BYTES };

// The boot sector and every directory sector are read into this buffer; a
// sector fills its first bytes_per_sector bytes.
extern unsigned char sector_buffer[SECTOR_BUFFER_SIZE];

// The active FAT copy as the disk holds it, and its size in bytes.
extern unsigned char *fat_image;
extern uint32_t fat_image_size;

// Directory entry layout.
enum {
    ENTRY_NAME = DIRENT_NAME, // 11 bytes: base name and extension, blank padded
    ENTRY_ATTRIB = DIRENT_ATTRIB,
    ENTRY_CLUSTER = DIRENT_CLUSTER_LOW,       // low word of the first cluster
    ENTRY_CLUSTER_HIGH = DIRENT_CLUSTER_HIGH, // its high word, on FAT32
    ENTRY_SIZE = DIRENT_SIZE,                 // 32-bit size in bytes
    ENTRY_DELETED = DIRENT_DELETED,
};

// Fills the geometry from a boot sector and checks that the volume is one
// the tools take. Returns nullptr, or the text that refuses the volume:
// "volume not supported (" and the reason ")".
const char *parse_geometry(const unsigned char *boot);

// Reads sector 0 of `drive` into sector_buffer, fills the geometry and sets
// the logical sector size; a volume the tools do not take, and one whose
// last sector lies past the end of the image or device ("volume not
// supported (image shorter than the volume)"), ends the program with one
// error line before anything else is read or written. sector_buffer holds
// the whole boot sector afterwards.
void load_geometry(int16_t drive);

// Prints the "YEVOK - .. bit FAT table assumed" line and sets end_of_chain.
void announce_fat_type(void);

// Takes fat_image from the heap (no heap: fatal error line, empty text).
void obtain_fat_image(void);
// Reads the active FAT copy into fat_image.
void read_fat_image(int16_t drive);

// Status 0: the cluster is in range and its entry (in *value) is no end
// mark; 1: above cluster_limit or past the image end (*value untouched), or
// an end-of-chain mark (in *value).
uint16_t read_fat_entry(uint32_t cluster, uint32_t *value);
// Stores `value` into the cluster's entry (FAT32: its low 28 bits, the top
// four bits of the entry kept); 1 without storing when the cluster is above
// cluster_limit or past the image end.
uint16_t write_fat_entry(uint32_t cluster, uint32_t value);

// read_fat_entry's status and value for a tool that holds no table image:
// the entry is read from the active copy on the disk, one table sector at
// a time (the last one read is kept).
uint16_t read_fat_entry_on_disk(int16_t drive, uint32_t cluster, uint32_t *value);

uint32_t cluster_to_sector(uint32_t cluster);

// The most clusters a directory chain may have: a directory holds at most
// 65536 entries, so a longer chain is broken (it loops, or runs into
// another file's clusters).
uint32_t directory_cluster_limit(void);

// Writes the image to every FAT copy, sector by sector and the copies
// interleaved (the active copy first), or to the active copy only.
void store_fat_image(int16_t drive, int primary_only);

// FAT32's information sector: read_fsinfo reads it (0 when the volume has
// none, or it does not carry the sector's signatures) and gives its
// next-free hint; store_fsinfo writes it back with the free count counted
// afresh in fat_image (kept unknown, FFFFFFFFh, when it was) and the given
// hint, when either changed.
int read_fsinfo(int16_t drive, uint32_t *next_free);
void store_fsinfo(int16_t drive, uint32_t next_free);

#endif
