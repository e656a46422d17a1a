// fatvolume.cpp - geometry, FAT type, the allocation-table image and its
// entries, entries read from the disk, cluster positions, the store of the
// image and FAT32's information sector, on the FAT codec's reading of the
// boot sector and its entry access.
#include "frame/fatvolume.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/dos.h"
#include "frame/frame.h"
#include "frame/sectors.h"

uint16_t bytes_per_sector;
uint8_t sectors_per_cluster;
uint16_t reserved_sectors;
uint8_t fat_count;
uint16_t root_entries;
uint32_t total_sectors;
uint32_t sectors_per_fat;
uint32_t root_cluster;
uint32_t fsinfo_sector;
uint32_t backup_boot;
uint16_t boot_label_field;

uint32_t root_start;
uint32_t data_start;
uint32_t last_cluster;
uint32_t cluster_limit;
uint32_t end_of_chain;
uint8_t fat_bits;
uint8_t active_fat;

unsigned char sector_buffer[SECTOR_BUFFER_SIZE];
unsigned char *fat_image;
uint32_t fat_image_size;

// The refusal line of a volume the tools do not take.
static char refusal_text[80];

static const char *refused(const char *reason) {
    snprintf(refusal_text, sizeof refusal_text, "volume not supported (%s)", reason);
    return refusal_text;
}

// A FAT32 sector field (information sector, backup boot sector) names a
// sector of its own only inside the reserved area, apart from the boot
// sector; 0 and FFFFh say there is none.
static uint32_t reserved_sector_or_none(uint32_t sector) {
    return sector >= 1 && sector < reserved_sectors ? sector : 0;
}

// The FAT32 fields, and the copy that is read: with mirroring off (bit 7
// of the extension flags) the system uses the copy that bits 0-3 name.
static const char *take_fat32_fields(const fat_bpb &bpb) {
    root_cluster = bpb.root_cluster;
    fsinfo_sector = reserved_sector_or_none(bpb.fsinfo_sector);
    backup_boot = reserved_sector_or_none(bpb.backup_boot_sector);
    if (backup_boot == fsinfo_sector) backup_boot = 0;
    active_fat = (bpb.ext_flags & 0x80) ? (uint8_t)(bpb.ext_flags & 0x0F) : 0;
    if (active_fat >= fat_count) return refused("active FAT copy not on the volume");
    return nullptr;
}

// The codec reads the parameter block and derives the areas; it divides
// nothing before the divisor was checked. A volume's sectors must all be
// within reach of the disk services' 32-bit numbers of 512-byte sectors,
// and its table must fit the heap's 32-bit sizes. Every entry up to the
// volume's last data cluster lies inside the table (the codec checks it),
// so that cluster bounds entry access: the spare tail of the table behind
// it is never read or written.
const char *parse_geometry(const unsigned char *boot) {
    fat_bpb bpb;
    fat_refusal refusal = fat_parse_boot(boot, &bpb);
    bytes_per_sector = (uint16_t)bpb.bytes_per_sector;
    sectors_per_cluster = (uint8_t)bpb.sectors_per_cluster;
    reserved_sectors = (uint16_t)bpb.reserved_sectors;
    fat_count = (uint8_t)bpb.fat_count;
    root_entries = (uint16_t)bpb.root_entries;
    total_sectors = bpb.total_sectors;
    sectors_per_fat = bpb.sectors_per_fat;
    root_cluster = fsinfo_sector = backup_boot = 0;
    active_fat = 0;
    boot_label_field = bpb.has_ext_record ? (uint16_t)bpb.label_offset : 0;

    if (refusal != FAT_OK) return refused(fat_refusal_text(refusal));
    uint64_t device_sectors = (uint64_t)total_sectors * (bytes_per_sector / DEVICE_SECTOR_SIZE);
    if (device_sectors > 0x100000000ull)
        return refused("more sectors than the disk services reach");
    if ((uint64_t)sectors_per_fat * bytes_per_sector > 0xFFFFFFFFull)
        return refused("FAT of 4 GiB or more");

    root_start = bpb.root_start;
    data_start = bpb.data_start;
    last_cluster = bpb.last_cluster;
    cluster_limit = last_cluster;
    fat_bits = (uint8_t)bpb.fat_bits;
    if (fat_bits == 32) return take_fat32_fields(bpb);
    return nullptr;
}

// 1 when the volume's last sector can be read: an image cut short, or a
// device smaller than its boot sector says, would have the chain of a
// recovered file run into sectors that are not there. The probe is the
// last of the disk services' 512-byte sectors, whatever the volume's own
// sector size.
static bool volume_whole(int16_t drive) {
    unsigned char probe[DEVICE_SECTOR_SIZE];
    unsigned status = 0;
    uint64_t device_sectors = (uint64_t)total_sectors * (bytes_per_sector / DEVICE_SECTOR_SIZE);
    if (dos_abs_read(drive, (unsigned)(device_sectors - 1), probe, &status) == 0) return true;
    if (status != DOS_STATUS_SECTOR_NOT_FOUND) // not the end: a failed read
        report_error(1, "sector read error");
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
    if (fat_bits == 32) {
        fputs("YEVOK - 32 bit FAT table assumed\n", stdout);
        end_of_chain = 0x0FFFFFFF;
    } else if (fat_bits == 16) {
        fputs("YEVOK - 16 bit FAT table assumed\n", stdout);
        end_of_chain = 0xFFFF;
    } else {
        fputs("YEVOK - 12 bit FAT table assumed\n", stdout);
        end_of_chain = 0x0FFF;
    }
}

void obtain_fat_image(void) {
    fat_image_size = sectors_per_fat * (uint32_t)bytes_per_sector;
    fat_image = static_cast<unsigned char *>(malloc(fat_image_size ? fat_image_size : 1));
    if (!fat_image) {
        // The allocator fails as DOS's does: not enough memory.
        fat_image_size = 0;
        dos_fail(DOS_NO_MEMORY);
        report_error(1, "");
    }
}

static uint32_t copy_start(unsigned copy) {
    return reserved_sectors + copy * sectors_per_fat;
}

void read_fat_image(int16_t drive) {
    for (uint32_t i = 0; i < sectors_per_fat; ++i)
        read_sector(drive, copy_start(active_fat) + i, fat_image + i * bytes_per_sector);
}

static bool entry_reachable(uint32_t cluster) {
    return fat_image && cluster <= cluster_limit &&
           fat_entry_inside(fat_bits, cluster, fat_image_size);
}

uint16_t read_fat_entry(uint32_t cluster, uint32_t *value) {
    if (!entry_reachable(cluster)) return 1;
    uint32_t entry = fat_entry_get(fat_image, fat_bits, cluster);
    *value = entry;
    return fat_is_end(fat_bits, entry) ? 1 : 0;
}

uint16_t write_fat_entry(uint32_t cluster, uint32_t value) {
    if (!entry_reachable(cluster)) return 1;
    fat_entry_put(fat_image, fat_bits, cluster, value);
    return 0;
}

// The table sectors read_fat_entry_on_disk holds: the sector with the
// entry's first byte, and the one after it when a 12-bit entry straddles
// the two.
static unsigned char table_window[2 * SECTOR_BUFFER_SIZE];
static int16_t window_drive = -1;
static uint32_t window_index;
static bool window_pair;

static void load_window(int16_t drive, uint32_t index, bool pair) {
    bool held = window_drive == drive && window_index == index && (window_pair || !pair);
    if (held) return;
    read_sector(drive, copy_start(active_fat) + index, table_window);
    if (pair)
        read_sector(drive, copy_start(active_fat) + index + 1, table_window + bytes_per_sector);
    window_drive = drive;
    window_index = index;
    window_pair = pair;
}

uint16_t read_fat_entry_on_disk(int16_t drive, uint32_t cluster, uint32_t *value) {
    uint64_t table_bytes = (uint64_t)sectors_per_fat * bytes_per_sector;
    if (cluster > cluster_limit || !fat_entry_inside(fat_bits, cluster, table_bytes)) return 1;
    uint64_t offset = fat_bits == 32   ? 4ull * cluster
                      : fat_bits == 16 ? 2ull * cluster
                                       : 3ull * cluster / 2;
    unsigned width = fat_bits == 32 ? 4 : 2;
    uint32_t index = (uint32_t)(offset / bytes_per_sector);
    unsigned within = (unsigned)(offset % bytes_per_sector);
    load_window(drive, index, within + width > bytes_per_sector);
    const unsigned char *at = table_window + within;
    uint32_t entry;
    if (fat_bits == 32)
        entry = le32(at) & 0x0FFFFFFF;
    else if (fat_bits == 16)
        entry = le16(at);
    else
        entry = (cluster & 1) ? (uint32_t)(le16(at) >> 4) : (uint32_t)(le16(at) & 0x0FFF);
    *value = entry;
    return fat_is_end(fat_bits, entry) ? 1 : 0;
}

uint32_t cluster_to_sector(uint32_t cluster) {
    return (cluster - 2) * sectors_per_cluster + data_start;
}

uint32_t directory_cluster_limit(void) {
    uint32_t cluster_bytes = (uint32_t)bytes_per_sector * sectors_per_cluster;
    uint32_t most = (65536u * DIR_ENTRY_SIZE + cluster_bytes - 1) / cluster_bytes;
    return most < last_cluster - 1 ? most : last_cluster - 1;
}

// Every copy that the boot sector counts lies between the reserved sectors
// and the root region or data area, so no table data reaches a directory
// whatever the number of copies; a single copy is written once.
void store_fat_image(int16_t drive, int primary_only) {
    for (uint32_t i = 0; i < sectors_per_fat; ++i) {
        const unsigned char *slice = fat_image + i * bytes_per_sector;
        write_sector(drive, copy_start(active_fat) + i, slice);
        if (primary_only) continue;
        for (unsigned copy = 0; copy < fat_count; ++copy)
            if (copy != active_fat) write_sector(drive, copy_start(copy) + i, slice);
    }
}

static unsigned char fsinfo_buffer[SECTOR_BUFFER_SIZE];

int read_fsinfo(int16_t drive, uint32_t *next_free) {
    if (fat_bits != 32 || fsinfo_sector == 0) return 0;
    read_sector(drive, fsinfo_sector, fsinfo_buffer);
    if (!fat_fsinfo_valid(fsinfo_buffer)) return 0;
    *next_free = le32(fsinfo_buffer + FSINFO_NEXT_FREE);
    return 1;
}

static uint32_t free_clusters(void) {
    uint32_t count = 0;
    for (uint32_t cluster = 2; cluster <= last_cluster; ++cluster)
        if (fat_entry_get(fat_image, fat_bits, cluster) == FAT_FREE) ++count;
    return count;
}

// Called after read_fsinfo found the sector: fsinfo_buffer holds it.
void store_fsinfo(int16_t drive, uint32_t next_free) {
    unsigned char *count = fsinfo_buffer + FSINFO_FREE_COUNT;
    unsigned char *hint = fsinfo_buffer + FSINFO_NEXT_FREE;
    uint32_t old_count = le32(count);
    uint32_t new_count = old_count == FSINFO_UNKNOWN ? FSINFO_UNKNOWN : free_clusters();
    if (new_count == old_count && le32(hint) == next_free) return;
    put_le32(count, new_count);
    put_le32(hint, next_free);
    write_sector(drive, fsinfo_sector, fsinfo_buffer);
}
