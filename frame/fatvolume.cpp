// fatvolume.cpp - geometry, FAT type, the allocation-table image and its
// entries, cluster positions and the store of the image, on the FAT codec's
// reading of the boot sector and its entry access.
#include "frame/fatvolume.h"

#include <stdio.h>
#include <stdlib.h>

#include "frame/dos.h"
#include "frame/frame.h"
#include "frame/sectors.h"

uint16_t bytes_per_sector;
uint8_t sectors_per_cluster;
uint16_t reserved_sectors;
uint8_t fat_count;
uint16_t root_entries;
uint32_t total_sectors;
uint16_t sectors_per_fat;

uint32_t root_start;
uint32_t data_start;
uint16_t last_cluster;
uint16_t cluster_limit;
uint16_t end_of_chain;
uint8_t fat_bits;

unsigned char sector_buffer[SECTOR_BUFFER_SIZE];
unsigned char *fat_image;
uint32_t fat_image_size;

// The refusal line of a volume the tools do not take.
static char refusal_text[80];

static const char *refused(const char *reason) {
    snprintf(refusal_text, sizeof refusal_text, "volume not supported (%s)", reason);
    return refusal_text;
}

// The codec reads the parameter block and derives the areas; it divides
// nothing before the divisor was checked. The tools take FAT12 and FAT16
// volumes; a FAT32 volume, a layout that is FAT32's with too few clusters
// among them, is named as such. A volume's sectors must all be within
// reach of the disk services' 32-bit numbers of 512-byte sectors. Every entry up to the volume's
// last data cluster lies inside the table (the codec checks it), so that cluster bounds entry
// access: the spare tail of the table behind it is never read or written.
const char *parse_geometry(const unsigned char *boot) {
    fat_bpb bpb;
    fat_refusal refusal = fat_parse_boot(boot, &bpb);
    bytes_per_sector = (uint16_t)bpb.bytes_per_sector;
    sectors_per_cluster = (uint8_t)bpb.sectors_per_cluster;
    reserved_sectors = (uint16_t)bpb.reserved_sectors;
    fat_count = (uint8_t)bpb.fat_count;
    root_entries = (uint16_t)bpb.root_entries;
    total_sectors = bpb.total_sectors;
    sectors_per_fat = (uint16_t)bpb.sectors_per_fat;

    bool fat32 = (refusal == FAT_OK && bpb.fat_bits == 32) || refusal == FAT_FAT32_TOO_FEW_CLUSTERS;
    if (fat32) return refused("FAT32");
    if (refusal != FAT_OK) return refused(fat_refusal_text(refusal));
    uint64_t device_sectors = (uint64_t)total_sectors * (bytes_per_sector / DEVICE_SECTOR_SIZE);
    if (device_sectors > 0x100000000ull)
        return refused("more sectors than the disk services reach");

    root_start = bpb.root_start;
    data_start = bpb.data_start;
    last_cluster = (uint16_t)bpb.last_cluster;
    cluster_limit = last_cluster;
    fat_bits = (uint8_t)bpb.fat_bits;
    return nullptr;
}

// 1 when the volume's last sector can be read: an image cut short, or a
// device smaller than its boot sector says, would have the chain of a
// recovered file run into sectors that are not there.
static bool volume_whole(int16_t drive) {
    unsigned char probe[SECTOR_BUFFER_SIZE];
    unsigned status = 0;
    if (dos_abs_read(drive, total_sectors - 1, probe, &status) == 0) return true;
    if (status != 0x08) report_error(1, "sector read error"); // not the end: a failed read
    error_number = 0;
    return false;
}

// The boot sector's first 512 bytes give the sector size; a larger boot
// sector is then read whole, so that a tool writing it back writes it all.
void load_geometry(int16_t drive) {
    set_sector_size(DEVICE_SECTOR_SIZE);
    read_sector(drive, 0, sector_buffer);
    const char *refusal = parse_geometry(sector_buffer);
    if (refusal) report_error(1, refusal);
    set_sector_size(bytes_per_sector);
    if (bytes_per_sector > DEVICE_SECTOR_SIZE) read_sector(drive, 0, sector_buffer);
    if (!volume_whole(drive)) report_error(1, refused("image shorter than the volume"));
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
    for (uint32_t i = 0; i < sectors_per_fat; ++i)
        read_sector(drive, reserved_sectors + i, fat_image + i * bytes_per_sector);
}

static bool entry_reachable(uint16_t cluster) {
    return fat_image && cluster <= cluster_limit &&
           fat_entry_inside(fat_bits, cluster, fat_image_size);
}

uint16_t read_fat_entry(uint16_t cluster, uint16_t *value) {
    if (!entry_reachable(cluster)) return 1;
    uint32_t entry = fat_entry_get(fat_image, fat_bits, cluster);
    *value = (uint16_t)entry;
    return fat_is_end(fat_bits, entry) ? 1 : 0;
}

uint16_t write_fat_entry(uint16_t cluster, uint16_t value) {
    if (!entry_reachable(cluster)) return 1;
    fat_entry_put(fat_image, fat_bits, cluster, value);
    return 0;
}

uint32_t cluster_to_sector(uint16_t cluster) {
    return (uint32_t)(cluster - 2) * sectors_per_cluster + data_start;
}

// Every copy that the boot sector counts lies between the reserved sectors
// and root_start, so no table data reaches the root directory whatever the
// number of copies; a single copy is written once.
void store_fat_image(int16_t drive, int primary_only) {
    unsigned copies = primary_only ? 1u : fat_count;
    for (uint32_t i = 0; i < sectors_per_fat; ++i) {
        const unsigned char *slice = fat_image + i * bytes_per_sector;
        for (unsigned copy = 0; copy < copies; ++copy)
            write_sector(drive, reserved_sectors + copy * (uint32_t)sectors_per_fat + i, slice);
    }
}
