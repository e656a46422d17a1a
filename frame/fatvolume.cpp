// fatvolume.cpp - geometry, FAT type, the allocation-table image and its
// entries, cluster positions and the store of the image.
#include "frame/fatvolume.h"

#include <stdio.h>
#include <stdlib.h>

#include "frame/dos.h"
#include "frame/frame.h"
#include "frame/sectors.h"

uint16_t bytes_per_sector;
int8_t sectors_per_cluster;
uint16_t reserved_sectors;
int8_t fat_count;
uint16_t root_entries;
uint16_t total_sectors;
uint16_t sectors_per_fat;

uint16_t root_start;
uint16_t data_start;
uint16_t cluster_limit;
uint16_t last_cluster;
uint16_t end_of_chain;
uint8_t fat_bits;

unsigned char sector_buffer[SECTOR_SIZE];
unsigned char *fat_image;
uint32_t fat_image_size;

uint16_t get16(const unsigned char *at) {
    return (uint16_t)(at[0] | (at[1] << 8));
}

uint32_t get32(const unsigned char *at) {
    return (uint32_t)get16(at) | ((uint32_t)get16(at + 2) << 16);
}

void put16(unsigned char *at, uint16_t value) {
    at[0] = (unsigned char)(value & 0xFF);
    at[1] = (unsigned char)(value >> 8);
}

uint8_t decide_fat_bits(void) {
    // The count of data clusters decides, as FAT itself defines the types.
    if (sectors_per_cluster <= 0 || total_sectors < data_start) return 12;
    unsigned data_clusters = (unsigned)(total_sectors - data_start) / (unsigned)sectors_per_cluster;
    return data_clusters < 4085 ? 12 : 16;
}

// The byte offset of a cluster's entry, and whether the whole entry (both
// bytes of the word it is read from) lies inside a table of `size` bytes.
static uint32_t entry_offset(uint16_t cluster) {
    return fat_bits == 16 ? 2u * cluster : (3u * cluster) / 2u;
}

static bool entry_inside(uint16_t cluster, uint32_t size) {
    return entry_offset(cluster) + 1u < size;
}

// The range the disk tools handle: 512-byte sectors, 1 to 64 sectors per
// cluster (a power of two), a boot sector ahead of the tables, at least
// one FAT copy of less than 64 KB, a sector count in the 16-bit field, a
// root directory of whole sectors inside the volume, and a table that holds
// the entry of the volume's last cluster. Nothing is divided before the
// divisor has been checked.
const char *parse_geometry(const unsigned char *boot) {
    bytes_per_sector = get16(boot + 11);
    sectors_per_cluster = (int8_t)boot[13];
    reserved_sectors = get16(boot + 14);
    fat_count = (int8_t)boot[16];
    root_entries = get16(boot + 17);
    total_sectors = get16(boot + 19);
    sectors_per_fat = get16(boot + 22);

    if (bytes_per_sector != SECTOR_SIZE) return "volume not supported (sector size not 512)";
    int spc = sectors_per_cluster;
    if (spc <= 0 || (spc & (spc - 1)) != 0) return "volume not supported (bad sectors per cluster)";
    if (reserved_sectors == 0) return "volume not supported (no reserved boot sector)";
    if (fat_count <= 0 || sectors_per_fat == 0) return "volume not supported (no FAT copy)";
    if (total_sectors == 0) return "volume not supported (more than 65535 sectors)";
    uint32_t fat_bytes = (uint32_t)sectors_per_fat * bytes_per_sector;
    if (fat_bytes >= 0x10000u) return "volume not supported (FAT of 64 KB or more)";
    uint32_t root_bytes = (uint32_t)root_entries * DIR_ENTRY_SIZE;
    if (root_bytes % bytes_per_sector != 0)
        return "volume not supported (root directory not whole sectors)";
    uint32_t root_first = (uint32_t)fat_count * sectors_per_fat + reserved_sectors;
    uint32_t data_first = root_first + root_bytes / bytes_per_sector;
    if (data_first > total_sectors)
        return "volume not supported (root directory past the end of the volume)";

    root_start = (uint16_t)root_first;
    data_start = (uint16_t)data_first;
    cluster_limit = (uint16_t)(total_sectors / (unsigned)spc);
    last_cluster = (uint16_t)((unsigned)(total_sectors - data_start) / (unsigned)spc + 1);
    fat_bits = decide_fat_bits();
    if (!entry_inside(last_cluster, fat_bytes))
        return "volume not supported (FAT too small for the volume)";
    return nullptr;
}

void load_geometry(int16_t drive) {
    read_sector(drive, 0, sector_buffer);
    const char *refusal = parse_geometry(sector_buffer);
    if (refusal) report_error(1, refusal);
}

void announce_fat_type(void) {
    if (fat_bits == 16) {
        fputs("YEVOK - 16 bit FAT table assumed\n", stdout);
        end_of_chain = 0xFFFF;
    } else {
        fputs("YEVOK - 12 bit FAT table assumed\n", stdout);
        end_of_chain = 0x0FFF;
    }
}

void obtain_fat_image(void) {
    fat_image_size = (uint32_t)sectors_per_fat * bytes_per_sector;
    fat_image = static_cast<unsigned char *>(malloc(fat_image_size ? fat_image_size : 1));
    if (!fat_image) {
        // The allocator fails as DOS's does: not enough memory (08h).
        fat_image_size = 0;
        dos_fail(0x08);
        report_error(1, "");
    }
}

void read_fat_image(int16_t drive) {
    for (uint16_t i = 0; i < sectors_per_fat; ++i)
        read_sector(drive, (uint16_t)(reserved_sectors + i),
                    fat_image + (uint32_t)i * bytes_per_sector);
}

static bool entry_reachable(uint16_t cluster) {
    return fat_image && cluster <= cluster_limit && entry_inside(cluster, fat_image_size);
}

uint16_t read_fat_entry(uint16_t cluster, uint16_t *value) {
    if (!entry_reachable(cluster)) return 1;
    uint16_t word = get16(fat_image + entry_offset(cluster));
    uint16_t entry;
    if (fat_bits == 16)
        entry = word;
    else
        entry = (cluster & 1) ? (uint16_t)(word >> 4) : (uint16_t)(word & 0x0FFF);
    *value = entry;
    return (fat_bits == 16 ? entry >= 0xFFF8 : entry >= 0xFF8) ? 1 : 0;
}

uint16_t write_fat_entry(uint16_t cluster, uint16_t value) {
    if (!entry_reachable(cluster)) return 1;
    unsigned char *at = fat_image + entry_offset(cluster);
    if (fat_bits == 16) {
        put16(at, value);
    } else {
        uint16_t word = get16(at);
        if (cluster & 1)
            word = (uint16_t)(((value & 0x0FFF) << 4) | (word & 0x000F));
        else
            word = (uint16_t)((word & 0xF000) | (value & 0x0FFF));
        put16(at, word);
    }
    return 0;
}

uint16_t cluster_to_sector(uint16_t cluster) {
    return (uint16_t)((uint16_t)(cluster - 2) * (uint16_t)sectors_per_cluster + data_start);
}

// Every copy that the boot sector counts lies between the reserved sectors
// and root_start, so no table data reaches the root directory whatever the
// number of copies; a single copy is written once.
void store_fat_image(int16_t drive, int primary_only) {
    int copies = primary_only ? 1 : fat_count;
    for (uint16_t i = 0; i < sectors_per_fat; ++i) {
        const unsigned char *slice = fat_image + (uint32_t)i * bytes_per_sector;
        for (int copy = 0; copy < copies; ++copy)
            write_sector(drive, (uint16_t)(reserved_sectors + copy * sectors_per_fat + i), slice);
    }
}
