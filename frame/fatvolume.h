// fatvolume.h - the model of a FAT12/FAT16 volume seen through absolute
// sectors: the geometry from the boot sector (refused when outside what the
// disk tools handle), the 12/16-bit decision, the in-memory image of the
// first allocation table with entry reads and writes, cluster-to-sector
// mapping, storing the image back, and the 32-byte directory entry.
#ifndef FRAME_FATVOLUME_H
#define FRAME_FATVOLUME_H

#include <stdint.h>

// Boot-sector fields (the 8-bit ones signed, as the arithmetic widens them).
extern uint16_t bytes_per_sector;
extern int8_t sectors_per_cluster;
extern uint16_t reserved_sectors;
extern int8_t fat_count;
extern uint16_t root_entries;
extern uint16_t total_sectors;
extern uint16_t sectors_per_fat;

// Derived values, 16-bit unsigned.
extern uint16_t root_start;    // first root-directory sector
extern uint16_t data_start;    // first sector of cluster 2
extern uint16_t cluster_limit; // total_sectors / sectors_per_cluster: highest entry accepted
extern uint16_t last_cluster;  // the volume's last cluster
extern uint16_t end_of_chain;  // 0x0FFF or 0xFFFF, set by announce_fat_type
extern uint8_t fat_bits;       // 12 or 16

enum { SECTOR_SIZE = 512, DIR_ENTRY_SIZE = 32 };

// The boot sector and every directory sector are read into this buffer.
extern unsigned char sector_buffer[SECTOR_SIZE];

// The first FAT copy as the disk holds it, and its size in bytes.
extern unsigned char *fat_image;
extern uint32_t fat_image_size;

// Directory entry layout.
enum {
    ENTRY_NAME = 0, // 11 bytes: base name and extension, blank padded
    ENTRY_ATTRIB = 11,
    ENTRY_CLUSTER = 26, // 16-bit first cluster
    ENTRY_SIZE = 28,    // 32-bit size in bytes
    ENTRY_DELETED = 0xE5,
};

// Little-endian fields at any alignment.
uint16_t get16(const unsigned char *at);
uint32_t get32(const unsigned char *at);
void put16(unsigned char *at, uint16_t value);

// Fills the geometry from a boot sector and checks that the volume lies in
// the tools' range. Returns nullptr, or the text that refuses the volume.
const char *parse_geometry(const unsigned char *boot);

// Reads sector 0 of `drive` into sector_buffer and fills the geometry; a
// volume outside the range ends the program with one error line before
// anything else is read or written.
void load_geometry(int16_t drive);

// Fewer than 4085 data clusters: a 12-bit table; otherwise 16-bit.
uint8_t decide_fat_bits(void);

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

uint16_t cluster_to_sector(uint16_t cluster);

// Writes the image to every FAT copy, sector by sector and the copies
// interleaved (primary first), or to the first copy only.
void store_fat_image(int16_t drive, int primary_only);

#endif
