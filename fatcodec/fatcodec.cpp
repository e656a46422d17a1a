// fatcodec.cpp - the FAT on-disk format: fields, geometry, table entries,
// directory and long-name entries.
#include "fatcodec/fatcodec.h"

#include <string.h>

// ---------------------------------------------------------------- bytes

uint16_t le16(const unsigned char *at) {
    // Built byte by byte, so neither the host's byte order nor the alignment of `at` matters: 34h
    // 12h gives 1234h.
    return (uint16_t)(at[0] | (at[1] << 8));
}

uint32_t le32(const unsigned char *at) {
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 80h or more
    // shifted by 24 would run into the sign bit.
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

void put_le16(unsigned char *at, uint16_t value) {
    at[0] = (unsigned char)(value & 0xFF);
    at[1] = (unsigned char)(value >> 8);
}

void put_le32(unsigned char *at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = (unsigned char)(value >> (8 * i));
}

// ---------------------------------------------------------------- boot sector

const char *fat_refusal_text(fat_refusal refusal) {
    switch (refusal) {
    case FAT_OK:
        return "";
    case FAT_BAD_SECTOR_SIZE:
        return "sector size not 512 to 4096";
    case FAT_BAD_CLUSTER_SIZE:
        return "bad sectors per cluster";
    case FAT_NO_RESERVED:
        return "no reserved boot sector";
    case FAT_NO_FAT:
        return "no FAT copy";
    case FAT_NO_SECTORS:
        return "no sector count";
    case FAT_ROOT_NOT_WHOLE:
        return "root directory not whole sectors";
    case FAT_PAST_END:
        return "FAT or root directory past the end of the volume";
    case FAT_NO_CLUSTERS:
        return "no data cluster";
    case FAT_TABLE_TOO_SMALL:
        return "FAT too small for the volume";
    case FAT_BAD_ROOT_CLUSTER:
        return "root cluster outside the volume";
    case FAT_FAT32_TOO_FEW_CLUSTERS:
        return "FAT32 layout with too few clusters";
    case FAT_TOO_MANY_CLUSTERS:
        return "too many clusters for the FAT type";
    case FAT_FAT32_ROOT_ENTRIES:
        return "root directory entries on FAT32";
    }
    // Reached only for a value that is none of the enumerators, since each case above returns.
    return "not a FAT volume";
}

static bool power_of_two(uint32_t n) {
    // n & (n - 1) clears the lowest set bit: 8 & 7 is 0, but 6 & 5 leaves 4. Zero has no bit to
    // clear and is ruled out first.
    return n != 0 && (n & (n - 1)) == 0;
}

// The FAT type by the count of data clusters, as FAT itself defines it.
static unsigned bits_for_clusters(uint32_t clusters) {
    // The limits are exact: 4084 clusters are still FAT12, 4085 are FAT16, 65524 are still FAT16
    // and 65525 are FAT32.
    if (clusters < 4085) return 12;
    if (clusters < 65525) return 16;
    return 32;
}

// Works on a local copy and stores it in *bpb twice: once with the raw fields before the first
// check, and again when the derived fields are known. A refusal up to FAT_NO_CLUSTERS therefore
// leaves the raw fields readable and the derived ones 0; the later refusals deliver both. The 55h
// AAh signature is not tested here.
fat_refusal fat_parse_boot(const unsigned char *boot, fat_bpb *bpb) {
    fat_bpb b;
    memset(&b, 0, sizeof b);
    b.bytes_per_sector = le16(boot + BPB_BYTES_PER_SECTOR);
    b.sectors_per_cluster = boot[BPB_SECTORS_PER_CLUSTER];
    b.reserved_sectors = le16(boot + BPB_RESERVED_SECTORS);
    b.fat_count = boot[BPB_FAT_COUNT];
    b.root_entries = le16(boot + BPB_ROOT_ENTRIES);
    b.total_sectors = le16(boot + BPB_TOTAL_SECTORS_16);
    b.total_in_16 = b.total_sectors != 0;
    // The 32-bit count is read only when the 16-bit one is 0; total_in_16 records which field
    // supplied the value.
    if (!b.total_in_16) b.total_sectors = le32(boot + BPB_TOTAL_SECTORS_32);
    b.media = boot[BPB_MEDIA];
    b.sectors_per_fat = le16(boot + BPB_SECTORS_PER_FAT_16);
    // A 16-bit FAT size of 0 says the FAT32 extension follows.
    bool extended32 = b.sectors_per_fat == 0;
    // The two layouts overlap: the FAT32 size at bytes 36 to 39 covers byte 38, the FAT12/16
    // extension signature. The layout has to be settled before either set of fields is read.
    if (extended32) {
        b.sectors_per_fat = le32(boot + BPB_SECTORS_PER_FAT_32);
        b.ext_flags = le16(boot + BPB_EXT_FLAGS_32);
        b.root_cluster = le32(boot + BPB_ROOT_CLUSTER_32);
        b.fsinfo_sector = le16(boot + BPB_FSINFO_SECTOR_32);
        b.backup_boot_sector = le16(boot + BPB_BACKUP_BOOT_32);
        b.has_ext_record = boot[BPB_EXT_SIGNATURE_32] == EXT_SIGNATURE;
        b.label_offset = BPB_LABEL_32;
    } else {
        b.has_ext_record = boot[BPB_EXT_SIGNATURE_16] == EXT_SIGNATURE;
        b.label_offset = BPB_LABEL_16;
    }
    *bpb = b;

    uint32_t bps = b.bytes_per_sector;
    // This check and the next must precede the arithmetic below, which divides by the sector size
    // and by the sectors per cluster.
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return FAT_BAD_SECTOR_SIZE;
    if (!power_of_two(b.sectors_per_cluster)) return FAT_BAD_CLUSTER_SIZE;
    if (b.reserved_sectors == 0) return FAT_NO_RESERVED;
    if (b.fat_count == 0 || b.sectors_per_fat == 0) return FAT_NO_FAT;
    if (b.total_sectors == 0) return FAT_NO_SECTORS;
    uint64_t root_bytes = (uint64_t)b.root_entries * DIRENT_BYTES;
    // 512 entries of 32 bytes are 16384 bytes, 32 whole sectors of 512; 100 entries are 3200
    // bytes, which leave 128 over and are refused. With no root entries the remainder is 0.
    if (root_bytes % bps != 0) return FAT_ROOT_NOT_WHOLE;

    b.fat_start = b.reserved_sectors;
    // Summed in 64 bits because up to 255 copies of a 32-bit size can pass 32 bits. Once
    // data_start is known to lie below the 32-bit total, the narrowing casts further down lose
    // nothing.
    uint64_t root_start = (uint64_t)b.fat_start + (uint64_t)b.fat_count * b.sectors_per_fat;
    uint64_t data_start = root_start + root_bytes / bps;
    if (data_start >= b.total_sectors) return FAT_PAST_END;
    b.root_start = (uint32_t)root_start;
    b.root_sectors = (uint32_t)(root_bytes / bps);
    b.data_start = (uint32_t)data_start;
    // Sectors at the end that do not fill a cluster are dropped. With 2880 sectors, 1 reserved, 2
    // FATs of 9 and 224 root entries, the root starts at 19 and takes 14 sectors, the data starts
    // at 33, and clusters of one sector give a count of 2847, a last cluster of 2848 and FAT12.
    b.cluster_count = (b.total_sectors - b.data_start) / b.sectors_per_cluster;
    if (b.cluster_count == 0) return FAT_NO_CLUSTERS;
    b.last_cluster = b.cluster_count + 1;
    // A power of two held in one byte is at most 128, so this is at most 128 * 4096 bytes and
    // cannot overflow.
    b.cluster_bytes = b.sectors_per_cluster * bps;
    b.fat_bits = bits_for_clusters(b.cluster_count);
    // A FAT32 count of clusters needs the FAT32 extension and no root
    // region, a FAT12/16 count a parameter block without the extension;
    // FAT32 numbers its clusters in 28 bits, below the bad-cluster mark.
    if ((b.fat_bits == 32) != extended32 || b.cluster_count > 0x0FFFFFF5u) {
        *bpb = b;
        // A count too small for FAT32 gets here only when the extension is present. A FAT32 count
        // gets here without the extension, or when it exceeds 0FFFFFF5h, the count whose last
        // cluster is 0FFFFFF6h, one below the bad-cluster mark.
        return b.fat_bits != 32 ? FAT_FAT32_TOO_FEW_CLUSTERS : FAT_TOO_MANY_CLUSTERS;
    }
    if (b.fat_bits == 32 && b.root_entries != 0) {
        *bpb = b;
        return FAT_FAT32_ROOT_ENTRIES;
    }
    uint64_t table_bytes = (uint64_t)b.sectors_per_fat * bps;
    // Makes sure that fat_entry_get and fat_entry_put stay inside one FAT copy for clusters up to
    // last_cluster. In the 2848 example the FAT12 entry ends at byte 4272 + 2 = 4274, within 9 *
    // 512 = 4608.
    if (fat_table_bytes_needed(b.fat_bits, b.last_cluster) > table_bytes) {
        *bpb = b;
        return FAT_TABLE_TOO_SMALL;
    }
    // Numbers 0 and 1 name no data cluster, and fat_cluster_sector subtracts 2, so a root cluster
    // below 2 would yield a meaningless sector.
    if (b.fat_bits == 32 && (b.root_cluster < 2 || b.root_cluster > b.last_cluster)) {
        *bpb = b;
        return FAT_BAD_ROOT_CLUSTER;
    }
    *bpb = b;
    return FAT_OK;
}

bool fat_looks_like_boot(const unsigned char *sector0) {
    fat_bpb bpb;
    if (fat_parse_boot(sector0, &bpb) == FAT_OK) return true;
    bool jump = (sector0[0] == 0xEB && sector0[2] == 0x90) || sector0[0] == 0xE9;
    // Relies on fat_parse_boot having stored the raw fields although it refused the sector.
    uint32_t bps = bpb.bytes_per_sector;
    return jump && (bps == 512 || bps == 1024 || bps == 2048 || bps == 4096);
}

// ---------------------------------------------------------------- partitions

bool fat_mbr_first_partition(const unsigned char *sector0, uint32_t *first_lba,
                             uint32_t *sector_count, uint8_t *type) {
    if (!fat_mbr_signed(sector0)) return false;
    for (unsigned i = 0; i < 4; ++i) {
        fat_mbr_entry e = fat_mbr_entry_at(sector0, i);
        if (!fat_mbr_type_is_fat(e.type)) continue;
        // A FAT slot of no sectors ends the search instead of passing on to the next slot. The
        // outputs are written only on success.
        if (e.sector_count == 0) return false;
        *first_lba = e.first_lba;
        *sector_count = e.sector_count;
        *type = e.type;
        return true;
    }
    return false;
}

bool fat_mbr_signed(const unsigned char *sector) {
    // A FAT boot sector normally carries the same two bytes, so this alone does not tell a
    // partition table from a volume; fat_looks_like_boot helps with that.
    return sector[BOOT_SIGNATURE] == 0x55 && sector[BOOT_SIGNATURE + 1] == 0xAA;
}

fat_mbr_entry fat_mbr_entry_at(const unsigned char *sector, unsigned slot) {
    // The mask keeps the slot within the four entries, so slot 4 reads slot 0 again. Slot 3 ends
    // at 446 + 64 = 510, just before the signature.
    const unsigned char *p = sector + 446 + 16 * (slot & 3);
    fat_mbr_entry entry;
    entry.type = p[4];
    entry.first_lba = le32(p + 8);
    entry.sector_count = le32(p + 12);
    return entry;
}

bool fat_mbr_type_is_fat(uint8_t t) {
    return t == 0x01 || t == 0x04 || t == 0x06 || t == 0x0B || t == 0x0C || t == 0x0E;
}

bool fat_mbr_type_is_extended(uint8_t t) {
    return t == 0x05 || t == 0x0F || t == 0x85;
}

bool fat_mbr_protective(const unsigned char *sector0) {
    // Without the signature the slot bytes mean nothing, and a chance EEh among them must not
    // count.
    if (!fat_mbr_signed(sector0)) return false;
    for (unsigned i = 0; i < 4; ++i)
        if (fat_mbr_entry_at(sector0, i).type == 0xEE) return true;
    return false;
}

bool fat_ebr_parse(const unsigned char *sector, fat_mbr_entry *logical, fat_mbr_entry *next) {
    *logical = fat_mbr_entry();
    *next = fat_mbr_entry();
    // Both results were cleared before this test, so type 0 reads as "none" on an unsigned sector
    // too. In the loop the same 0 marks a result not yet found, which makes the first match win.
    if (!fat_mbr_signed(sector)) return false;
    for (unsigned i = 0; i < 4; ++i) {
        fat_mbr_entry e = fat_mbr_entry_at(sector, i);
        // A slot of no sectors is passed over, so that it cannot take the place of a usable one
        // after it.
        if (e.type == 0 || e.sector_count == 0) continue;
        if (fat_mbr_type_is_extended(e.type)) {
            if (next->type == 0) *next = e;
        } else if (logical->type == 0) {
            *logical = e;
        }
    }
    // True even when neither entry was found: a signed record without a link is how a chain ends.
    return true;
}

// ---------------------------------------------------------------- GPT

static uint64_t le64(const unsigned char *at) {
    // The upper half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return (uint64_t)le32(at) | (uint64_t)le32(at + 4) << 32;
}

namespace {

// Entry n is what the CRC register becomes after the eight bits of byte n have passed through it,
// which lets fat_crc32 take a whole byte per step.
struct crc_table {
    uint32_t entry[256];
    crc_table() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // Bits leave at the low end, and the polynomial is XORed in when the departing bit was
            // 1. For n = 80h seven plain shifts bring the bit down to 1 and the eighth gives
            // EDB88320h.
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[n] = c;
        }
    }
};

} // namespace

uint32_t fat_crc32(const unsigned char *data, size_t length, uint32_t crc) {
    static const crc_table table; // made once, safely from any thread
    // Takes back the final inversion of an earlier result, so a CRC over A and then B is
    // fat_crc32(B, b_length, crc_of_A). The default 0 becomes the initial FFFFFFFFh, and an empty
    // input returns `crc` unchanged.
    crc = ~crc;
    for (size_t i = 0; i < length; ++i)
        crc = table.entry[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The array also holds a terminating NUL, which the disk field does not; comparisons must take 8
// bytes, not sizeof.
static const char GPT_SIGNATURE[] = "EFI PART";

unsigned fat_gpt_sector_bytes(const unsigned char *head, size_t length) {
    // The header stands in logical sector 1, so its byte position equals the sector size. Each
    // length test comes before its memcmp and keeps the read within `head`.
    if (length >= 512 + 8 && memcmp(head + 512, GPT_SIGNATURE, 8) == 0) return 512;
    if (length >= 4096 + 8 && memcmp(head + 4096, GPT_SIGNATURE, 8) == 0) return 4096;
    return 0;
}

// Offsets of a GPT header's fields.
enum : unsigned {
    GPT_HEADER_SIZE = 12,
    GPT_HEADER_CRC = 16,
    GPT_MY_LBA = 24,
    GPT_ALTERNATE_LBA = 32,
    GPT_FIRST_USABLE = 40,
    GPT_LAST_USABLE = 48,
    GPT_ENTRIES_LBA = 72,
    GPT_ENTRY_COUNT = 80,
    GPT_ENTRY_BYTES = 84,
    GPT_ENTRIES_CRC = 88,
    // A size rather than an offset: the last field read, the array's CRC, ends at 88 + 4.
    GPT_HEADER_MIN = 92,
};

bool fat_gpt_header_parse(const unsigned char *sector, size_t sector_bytes, uint64_t lba,
                          fat_gpt_header *out) {
    *out = fat_gpt_header();
    // After this refusal *out is all zeros. Past it the fields are filled before they are judged,
    // so a caller can still read, say, alternate_lba from a header that fails a later check.
    if (sector_bytes < 512 || memcmp(sector, GPT_SIGNATURE, 8) != 0) return false;
    out->my_lba = le64(sector + GPT_MY_LBA);
    out->alternate_lba = le64(sector + GPT_ALTERNATE_LBA);
    out->first_usable_lba = le64(sector + GPT_FIRST_USABLE);
    out->last_usable_lba = le64(sector + GPT_LAST_USABLE);
    out->entries_lba = le64(sector + GPT_ENTRIES_LBA);
    out->entry_count = le32(sector + GPT_ENTRY_COUNT);
    out->entry_bytes = le32(sector + GPT_ENTRY_BYTES);
    out->entries_crc = le32(sector + GPT_ENTRIES_CRC);
    uint32_t size = le32(sector + GPT_HEADER_SIZE);
    // The size comes from the disk and sets the length of the copy and of the CRC, so it is
    // bounded before either uses it.
    if (size < GPT_HEADER_MIN || size > sector_bytes) return false;
    unsigned char copy[4096];
    if (size > sizeof copy) return false;
    memcpy(copy, sector, size);
    // The CRC is defined with its own field taken as 0. The field is cleared in a copy because the
    // caller's sector is const, and the stored value is then read from the original.
    put_le32(copy + GPT_HEADER_CRC, 0);
    if (fat_crc32(copy, size) != le32(sector + GPT_HEADER_CRC)) return false;
    // An intact header found in the wrong place, such as the backup copied over the primary,
    // passes the CRC but fails here.
    if (out->my_lba != lba) return false;
    if (out->entry_bytes < 128 || !power_of_two(out->entry_bytes)) return false;
    // The product is formed in 64 bits, so large factors cannot wrap to a small size. The usual
    // 128 entries of 128 bytes make 16384.
    if (out->entry_count == 0 || fat_gpt_array_bytes(*out) > FAT_GPT_ARRAY_MAX) return false;
    return out->first_usable_lba <= out->last_usable_lba;
}

uint64_t fat_gpt_array_bytes(const fat_gpt_header &header) {
    return (uint64_t)header.entry_count * header.entry_bytes;
}

bool fat_gpt_array_valid(const fat_gpt_header &header, const unsigned char *array) {
    // The header should have passed fat_gpt_header_parse: its limit on the array keeps the
    // narrowing to size_t lossless, and `array` must hold that many bytes.
    return fat_crc32(array, (size_t)fat_gpt_array_bytes(header)) == header.entries_crc;
}

fat_gpt_entry fat_gpt_entry_at(const unsigned char *array, const fat_gpt_header &header,
                               uint32_t index) {
    // Steps by the header's entry size, which may exceed the 48 bytes read here. The index is not
    // checked and must be below entry_count.
    const unsigned char *p = array + (size_t)index * header.entry_bytes;
    fat_gpt_entry entry;
    memcpy(entry.type, p, 16);
    entry.first_lba = le64(p + 32);
    entry.last_lba = le64(p + 40);
    return entry;
}

bool fat_gpt_entry_used(const fat_gpt_entry &entry) {
    static const unsigned char unused[16] = {0};
    // last_lba is inclusive, so equal first and last sectors are a partition of one sector.
    return memcmp(entry.type, unused, 16) != 0 && entry.first_lba <= entry.last_lba;
}

bool fat_gpt_type_may_hold_fat(const unsigned char *type) {
    // The first three GUID fields are stored low byte first and the last eight bytes in written
    // order: C12A7328 becomes 28 73 2A C1.
    static const unsigned char efi_system[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                                 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
    static const unsigned char basic_data[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                                 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    return memcmp(type, efi_system, 16) == 0 || memcmp(type, basic_data, 16) == 0;
}

// ---------------------------------------------------------------- the table

uint64_t fat_table_bytes_needed(unsigned bits, uint32_t last_cluster) {
    // Entries are packed from byte 0, so the end of the last one is the size of them all.
    return fat_entry_offset(bits, last_cluster) + fat_entry_width(bits);
}

bool fat_entry_inside(unsigned bits, uint32_t cluster, size_t size) {
    // The offset is computed in 64 bits, so even a huge cluster number cannot wrap around to a
    // position that seems inside.
    return fat_entry_offset(bits, cluster) + fat_entry_width(bits) <= size;
}

uint32_t fat_entry_get(const unsigned char *table, unsigned bits, uint32_t cluster) {
    const unsigned char *at = table + fat_entry_offset(bits, cluster);
    // The top four bits are not part of the cluster number; with them left in, the comparisons in
    // fat_is_end and fat_is_bad would fail.
    if (bits == 32) return le32(at) & 0x0FFFFFFF;
    uint16_t word = le16(at);
    if (bits == 16) return word;
    // An odd cluster has the upper 12 bits of its word, an even one the lower 12. With the bytes
    // 03 40 00 at offset 3, cluster 2 reads word 4003h and gets 003h; cluster 3 reads word 0040h
    // at offset 4 and gets 004h.
    return (cluster & 1) ? (uint32_t)(word >> 4) : (uint32_t)(word & 0x0FFF);
}

void fat_entry_put(unsigned char *table, unsigned bits, uint32_t cluster, uint32_t value) {
    unsigned char *at = table + fat_entry_offset(bits, cluster);
    if (bits == 32) {
        put_le32(at, (le32(at) & 0xF0000000) | (value & 0x0FFFFFFF));
        return;
    }
    if (bits == 16) {
        put_le16(at, (uint16_t)value);
        return;
    }
    // The word also holds four bits of the neighbouring entry, so it is read, merged and written
    // back. Storing FFFh for cluster 3 over the bytes 03 40 00 turns word 0040h into FFF0h, and
    // cluster 2 still reads 003h.
    uint16_t word = le16(at);
    if (cluster & 1)
        word = (uint16_t)(((value & 0x0FFF) << 4) | (word & 0x000F));
    else
        word = (uint16_t)((word & 0xF000) | (value & 0x0FFF));
    put_le16(at, word);
}

uint32_t fat_end_mark(unsigned bits) {
    return bits == 32 ? 0x0FFFFFFF : bits == 16 ? 0xFFFF : 0x0FFF;
}

bool fat_is_end(unsigned bits, uint32_t value) {
    // A chain may end in any value of this range, not only the one fat_end_mark gives. The value
    // is expected as fat_entry_get returns it, without the upper bits.
    return value >= (bits == 32 ? 0x0FFFFFF8u : bits == 16 ? 0xFFF8u : 0x0FF8u);
}

bool fat_is_bad(unsigned bits, uint32_t value) {
    // The bad mark lies one below the end range, so no value is both.
    return value == (bits == 32 ? 0x0FFFFFF7u : bits == 16 ? 0xFFF7u : 0x0FF7u);
}

uint64_t fat_cluster_sector(const fat_bpb &bpb, uint32_t cluster) {
    // Cluster 2 is the first data cluster. With data_start 33 and one sector per cluster, cluster
    // 5 begins at sector 36. For cluster 0 or 1 the unsigned subtraction would wrap, so callers
    // must rule those out.
    return (uint64_t)bpb.data_start + (uint64_t)(cluster - 2) * bpb.sectors_per_cluster;
}

// ---------------------------------------------------------------- entries

uint32_t fat_dirent_cluster(const unsigned char *raw, unsigned bits) {
    uint32_t low = le16(raw + DIRENT_CLUSTER_LOW);
    // On FAT12/16 the high word is no part of the number, so its contents are ignored.
    if (bits != 32) return low;
    // Cut to 28 bits as in fat_entry_get, so numbers from entries and from the table can be
    // compared directly.
    return ((uint32_t)le16(raw + DIRENT_CLUSTER_HIGH) << 16 | low) & 0x0FFFFFFF;
}

void fat_dirent_set_cluster(unsigned char *raw, unsigned bits, uint32_t cluster) {
    put_le16(raw + DIRENT_CLUSTER_LOW, (uint16_t)cluster);
    // Cluster 12345h is stored as low word 2345h and high word 0001h.
    put_le16(raw + DIRENT_CLUSTER_HIGH, bits == 32 ? (uint16_t)(cluster >> 16) : 0);
}

void fat_dirent_get(const unsigned char *raw, unsigned bits, fat_dirent *out) {
    memcpy(out->name, raw + DIRENT_NAME, 11);
    out->attrib = raw[DIRENT_ATTRIB];
    out->time = le16(raw + DIRENT_TIME);
    out->date = le16(raw + DIRENT_DATE);
    out->first_cluster = fat_dirent_cluster(raw, bits);
    out->size = le32(raw + DIRENT_SIZE);
}

void fat_dirent_put(unsigned char *raw, unsigned bits, const fat_dirent &entry) {
    memcpy(raw + DIRENT_NAME, entry.name, 11);
    raw[DIRENT_ATTRIB] = entry.attrib;
    put_le16(raw + DIRENT_TIME, entry.time);
    put_le16(raw + DIRENT_DATE, entry.date);
    fat_dirent_set_cluster(raw, bits, entry.first_cluster);
    put_le32(raw + DIRENT_SIZE, entry.size);
}

// Where the 13 characters of a long-name entry lie: 5 at 1, 6 at 14, 2 at 28.
static const unsigned char lfn_char_offsets[LFN_CHARS] = {1,  3,  5,  7,  9,  14, 16,
                                                          18, 20, 22, 24, 28, 30};

void fat_lfn_get(const unsigned char *raw, fat_lfn *out) {
    // 42h is order 2 with the last flag set. Bits 80h and 20h are dropped here, so a deleted
    // entry's E5h would pass for order 5 with the flag; fat_lfn_read tests those bits in the raw
    // byte.
    out->order = raw[0] & 0x1F;
    out->last = (raw[0] & LFN_LAST_FLAG) != 0;
    for (unsigned i = 0; i < LFN_CHARS; ++i)
        out->chars[i] = le16(raw + lfn_char_offsets[i]);
    out->checksum = raw[13];
}

void fat_lfn_put(unsigned char *raw, const fat_lfn &entry) {
    // Must come before the fields: it supplies the zero type byte and the zero cluster word that
    // are not set below.
    memset(raw, 0, DIRENT_BYTES);
    raw[0] = (unsigned char)((entry.order & 0x1F) | (entry.last ? LFN_LAST_FLAG : 0));
    for (unsigned i = 0; i < LFN_CHARS; ++i)
        put_le16(raw + lfn_char_offsets[i], entry.chars[i]);
    raw[DIRENT_ATTRIB] = ATTRIB_LONG_NAME;
    raw[13] = entry.checksum;
}

uint8_t fat_lfn_checksum(const unsigned char *name11) {
    uint8_t sum = 0;
    // Rotates the sum right by one bit, then adds the next byte modulo 256: a sum of 01h followed
    // by 41h gives 80h + 41h = C1h. All 11 bytes count, padding blanks included.
    for (int i = 0; i < 11; ++i)
        sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

// ---------------------------------------------------------------- long names

// Decodes UTF-8 into UTF-16 units (room for LFN_NAME_MAX); false for bytes
// that are not valid UTF-8 (overlong forms, encoded surrogates, past
// 10FFFFh, cut sequences) or a name of more than LFN_NAME_MAX units.
static bool utf8_to_utf16(const char *text, size_t length, uint16_t *out, unsigned *count) {
    // Indexed by the number of continuation bytes, not by the total length.
    static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000}; // shortest form per length
    const unsigned char *p = (const unsigned char *)text;
    unsigned n = 0;
    for (size_t i = 0; i < length;) {
        uint32_t c = p[i];
        unsigned more;
        if (c < 0x80)
            more = 0;
        else if ((c & 0xE0) == 0xC0)
            more = 1;
        else if ((c & 0xF0) == 0xE0)
            more = 2;
        else if ((c & 0xF8) == 0xF0)
            more = 3;
        else
            return false;
        // Compared with the bytes left rather than as i + more, so the loop below cannot read past
        // `length`.
        if (more > length - i - 1) return false; // cut short
        if (more > 0) {
            // Keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 continuation bytes. E2
            // 82 AC starts as 2, becomes 82h and then 20ACh.
            c &= 0x3Fu >> more;
            for (unsigned k = 1; k <= more; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) return false;
                c = c << 6 | (p[i + k] & 0x3Fu);
            }
            // C0 80, for example, decodes to 0, below the 80h that two bytes must at least encode.
            // A single byte needs none of these tests.
            if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        }
        i += more + 1;
        if (c > 0xFFFF) {
            // Room for both halves is checked before either is written, so a pair after 254 units
            // is refused whole. 1F600h less 10000h is F600h, which splits into D83Dh and DE00h.
            if (n + 2 > LFN_NAME_MAX) return false;
            c -= 0x10000;
            out[n++] = (uint16_t)(0xD800 + (c >> 10));
            out[n++] = (uint16_t)(0xDC00 + (c & 0x3FF));
        } else {
            if (n + 1 > LFN_NAME_MAX) return false;
            out[n++] = (uint16_t)c;
        }
    }
    *count = n;
    return true;
}

static bool lfn_unit_allowed(uint16_t c) {
    // Refusing 0 here also matters for strchr below, which would find it as the string's
    // terminator. Units above 7Fh never reach strchr, which looks at a single char.
    if (c < 0x20 || c == 0x7F) return false;
    return c > 0x7F || !strchr("\\/:*?\"<>|", (int)c);
}

// 1 when the units form a valid long name (see fat_lfn_name_valid);
// surrogates must come in pairs.
static bool lfn_units_valid(const uint16_t *units, unsigned count) {
    if (count == 0 || count > LFN_NAME_MAX) return false;
    for (unsigned i = 0; i < count; ++i) {
        uint16_t c = units[i];
        if (!lfn_unit_allowed(c)) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The low half is checked and then skipped; otherwise the next round would take it for
            // an unpaired one.
            if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    // `count` is at least 1 here, so the index is in range.
    uint16_t last = units[count - 1];
    return last != ' ' && last != '.';
}

bool fat_lfn_name_valid(const char *text, size_t length) {
    uint16_t units[LFN_NAME_MAX];
    unsigned count;
    // The order matters: `units` and `count` hold values only after a successful conversion.
    return utf8_to_utf16(text, length, units, &count) && lfn_units_valid(units, count);
}

bool fat_lfn_build(const char *text, size_t length, const unsigned char *name11, unsigned char *out,
                   unsigned *count) {
    uint16_t units[LFN_NAME_MAX];
    unsigned n;
    // Both checks come before any output, which is why a refused name leaves `out` and *count
    // untouched.
    if (!utf8_to_utf16(text, length, units, &n) || !lfn_units_valid(units, n)) return false;
    // Rounds up: 13 units need 1 entry, 14 need 2, and 255 need 20.
    unsigned pieces = (n + LFN_CHARS - 1) / LFN_CHARS;
    uint8_t sum = fat_lfn_checksum(name11);
    for (unsigned piece = 1; piece <= pieces; ++piece) {
        fat_lfn entry;
        entry.order = (uint8_t)piece;
        entry.last = piece == pieces;
        entry.checksum = sum;
        for (unsigned k = 0; k < LFN_CHARS; ++k) {
            unsigned at = (piece - 1) * LFN_CHARS + k;
            // For 14 units, piece 2 holds the last unit, one 0000h and eleven FFFFh. For 13 units,
            // `at` never reaches n and no terminator is written.
            entry.chars[k] = at < n ? units[at] : at == n ? 0x0000 : 0xFFFF;
        }
        // Places the pieces in reverse, so piece 1 lands in the last slot, next to the short
        // entry.
        fat_lfn_put(out + (size_t)(pieces - piece) * DIRENT_BYTES, entry);
    }
    *count = pieces;
    return true;
}

// Appends the UTF-8 of the units (a valid long name: surrogates paired).
static size_t utf16_to_utf8(const uint16_t *units, unsigned count, char *out) {
    size_t length = 0;
    for (unsigned i = 0; i < count; ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // Reads the next unit without a bound check, relying on lfn_units_valid having found
            // each high half followed by its low half. A pair yields 4 bytes for two units, so 3
            // bytes per unit remain the upper bound.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        }
        if (c < 0x80) {
            out[length++] = (char)c;
        } else if (c < 0x800) {
            out[length++] = (char)(0xC0 | c >> 6);
            out[length++] = (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[length++] = (char)(0xE0 | c >> 12);
            out[length++] = (char)(0x80 | (c >> 6 & 0x3F));
            out[length++] = (char)(0x80 | (c & 0x3F));
        } else {
            out[length++] = (char)(0xF0 | c >> 18);
            out[length++] = (char)(0x80 | (c >> 12 & 0x3F));
            out[length++] = (char)(0x80 | (c >> 6 & 0x3F));
            out[length++] = (char)(0x80 | (c & 0x3F));
        }
    }
    return length;
}

bool fat_lfn_read(const unsigned char *entries, unsigned count, const unsigned char *name11,
                  char *out, size_t *length) {
    // The upper limit also bounds `units`: 20 entries of 13 are the 260 units it can hold.
    if (count == 0 || count > LFN_ENTRIES_MAX) return false;
    uint8_t sum = fat_lfn_checksum(name11);
    uint16_t units[LFN_ENTRIES_MAX * LFN_CHARS];
    unsigned n = 0;
    bool ended = false;
    // From order 1 (the last entry) up to the first, which ends the name.
    for (unsigned piece = 1; piece <= count; ++piece) {
        const unsigned char *raw = entries + (size_t)(count - piece) * DIRENT_BYTES;
        fat_lfn entry;
        fat_lfn_get(raw, &entry);
        // fat_lfn_get has masked the first byte, so the raw bits A0h are tested here to reject
        // deleted entries. The checksum ties the chain to this short name and rejects entries left
        // over from another.
        if (raw[DIRENT_ATTRIB] != ATTRIB_LONG_NAME || le16(raw + DIRENT_CLUSTER_LOW) != 0 ||
            entry.order != piece || entry.last != (piece == count) || entry.checksum != sum ||
            (raw[0] & 0xA0) != 0)
            return false;
        for (unsigned k = 0; k < LFN_CHARS; ++k) {
            uint16_t c = entry.chars[k];
            if (ended) {
                if (c != 0xFFFF && c != 0x0000) return false;
            } else if (c == 0x0000) {
                // `ended` can thus be set only in the final piece, and from there on only padding
                // may follow.
                if (piece != count) return false; // only the first piece ends early
                ended = true;
            } else {
                units[n++] = c;
            }
        }
    }
    // Twenty full pieces would give 260 units; the 255 limit and the empty name are enforced here.
    // `out` is written only after this, so a refused chain leaves it and *length alone.
    if (!lfn_units_valid(units, n)) return false;
    *length = utf16_to_utf8(units, n, out);
    return true;
}

// ---------------------------------------------------------------- FAT32 info

bool fat_fsinfo_valid(const unsigned char *sector) {
    // Only the signatures are tested, not the free count or the next-free hint. The last one ends
    // at byte 512, so the buffer must hold that many.
    return le32(sector + FSINFO_LEAD) == 0x41615252 && le32(sector + FSINFO_STRUCT) == 0x61417272 &&
           le32(sector + FSINFO_TRAIL) == 0xAA550000;
}
