// fatvolume.h - the model of a FAT12/FAT16 volume seen through absolute
// sectors, built on the FAT codec: the geometry from the boot sector
// (refused, with its reason, when the tools cannot take the volume), the
// 12/16-bit decision, the in-memory image of the first allocation table
// with entry reads and writes, cluster-to-sector mapping, storing the image
// back to every copy, and the 32-byte directory entry.
//
// The tools take every FAT12 and FAT16 volume: sectors of 512 to 4096
// bytes, sector counts in the 16-bit field or in the 32-bit one, 1 to 128
// sectors per cluster, tables of 64 KB and more, any number of copies.
// Sector numbers are therefore 32-bit throughout (read_sector, write_sector
// and the positions below); cluster numbers stay 16-bit, as FAT12/16
// entries and directory entries hold them.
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
extern uint16_t root_entries;
extern uint32_t total_sectors; // the 16-bit field, or the 32-bit one when that is 0
extern uint16_t sectors_per_fat;

// Derived values.
extern uint32_t root_start;    // first root-directory sector
extern uint32_t data_start;    // first sector of cluster 2
extern uint16_t last_cluster;  // the volume's last data cluster
extern uint16_t cluster_limit; // highest entry accepted: the last data cluster
extern uint16_t end_of_chain;  // 0x0FFF or 0xFFFF, set by announce_fat_type
extern uint8_t fat_bits;       // 12 or 16: fewer than 4085 data clusters are 12-bit

enum { SECTOR_BUFFER_SIZE = MAX_SECTOR_SIZE, DIR_ENTRY_SIZE = DIRENT_BYTES };

// The boot sector and every directory sector are read into this buffer; a
// sector fills its first bytes_per_sector bytes.
extern unsigned char sector_buffer[SECTOR_BUFFER_SIZE];

// The first FAT copy as the disk holds it, and its size in bytes.
extern unsigned char *fat_image;
extern uint32_t fat_image_size;

// Directory entry layout.
enum {
    ENTRY_NAME = DIRENT_NAME, // 11 bytes: base name and extension, blank padded
    ENTRY_ATTRIB = DIRENT_ATTRIB,
    ENTRY_CLUSTER = DIRENT_CLUSTER_LOW, // 16-bit first cluster
    ENTRY_SIZE = DIRENT_SIZE,           // 32-bit size in bytes
    ENTRY_DELETED = DIRENT_DELETED,
};

// Fills the geometry from a boot sector and checks that the volume is one
// the tools take. Returns nullptr, or the text that refuses the volume:
// "volume not supported (FAT32)", or "volume not supported (" and the
// reason it is no FAT volume ")".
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
// Reads the first FAT copy into fat_image.
void read_fat_image(int16_t drive);

// Status 0: the cluster is in range and its entry (in *value) is no end
// mark; 1: above cluster_limit or past the image end (*value untouched), or
// an end-of-chain mark (in *value).
uint16_t read_fat_entry(uint16_t cluster, uint16_t *value);
// Stores `value` into the cluster's entry; 1 without storing when the
// cluster is above cluster_limit or past the image end.
uint16_t write_fat_entry(uint16_t cluster, uint16_t value);

uint32_t cluster_to_sector(uint16_t cluster);

// Writes the image to every FAT copy, sector by sector and the copies
// interleaved (primary first), or to the first copy only.
void store_fat_image(int16_t drive, int primary_only);

#endif
