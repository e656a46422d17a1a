// fatcodec.h - the FAT on-disk format as pure functions over bytes: no I/O,
// no globals. Little-endian fields; the boot sector and its parameter block
// (FAT12, FAT16 and FAT32, 16- and 32-bit sector counts, the FAT32
// extension) parsed into a struct with the areas derived from it; the
// master boot record's partition entries, extended boot records and the
// GPT's headers and entries; allocation-table entries of 12,
// 16 and 32 bits; cluster to sector; the 32-byte directory entry and the
// long-name entry with named fields, and long names built into entries,
// checked and read back; FAT32's information sector. Both the
// machine's FAT engine and the recovery and label tools' model build on it.
#ifndef FATCODEC_FATCODEC_H
#define FATCODEC_FATCODEC_H

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------- bytes

uint16_t le16(const unsigned char *at);
uint32_t le32(const unsigned char *at);
void put_le16(unsigned char *at, uint16_t value);
void put_le32(unsigned char *at, uint32_t value);

// ---------------------------------------------------------------- boot sector

// Offsets of the boot sector's fields.
enum : unsigned {
    BPB_BYTES_PER_SECTOR = 11,
    BPB_SECTORS_PER_CLUSTER = 13,
    BPB_RESERVED_SECTORS = 14,
    BPB_FAT_COUNT = 16,
    BPB_ROOT_ENTRIES = 17,
    BPB_TOTAL_SECTORS_16 = 19,
    BPB_MEDIA = 21,
    BPB_SECTORS_PER_FAT_16 = 22,
    BPB_TOTAL_SECTORS_32 = 32,
    // FAT12/16 extended boot record
    BPB_EXT_SIGNATURE_16 = 38, // 29h when serial, label and type follow
    BPB_LABEL_16 = 43,         // 11 bytes
    // FAT32 extension
    BPB_SECTORS_PER_FAT_32 = 36,
    BPB_EXT_FLAGS_32 = 40,
    BPB_ROOT_CLUSTER_32 = 44,
    BPB_FSINFO_SECTOR_32 = 48,
    BPB_BACKUP_BOOT_32 = 50,
    BPB_EXT_SIGNATURE_32 = 66,
    BPB_LABEL_32 = 71,
    BOOT_SIGNATURE = 510, // 55h AAh
};

const unsigned char EXT_SIGNATURE = 0x29;

// The parameter block as read, with the areas of the volume derived from
// it. Sector numbers count the volume's own sectors of bytes_per_sector
// bytes from the boot sector (0).
struct fat_bpb {
    uint32_t bytes_per_sector;
    uint32_t sectors_per_cluster;
    uint32_t reserved_sectors;
    uint32_t fat_count;
    uint32_t root_entries;  // FAT12/16 root region; 0 on FAT32
    uint32_t total_sectors; // the 16-bit field, or the 32-bit one when that is 0
    bool total_in_16;       // the count came from the 16-bit field
    uint32_t sectors_per_fat;
    uint8_t media;
    // FAT32 only (0 otherwise)
    uint32_t root_cluster;
    uint32_t fsinfo_sector;
    uint32_t backup_boot_sector;
    uint16_t ext_flags; // bit 7: only the FAT of bits 0-3 is active
    // The extended boot record: when present, its label field's offset.
    bool has_ext_record;
    uint32_t label_offset;

    // Derived.
    unsigned fat_bits;      // 12, 16 or 32, by the count of data clusters
    uint32_t fat_start;     // first sector of the first FAT copy
    uint32_t root_start;    // first sector of the FAT12/16 root region
    uint32_t root_sectors;  // its sectors (0 on FAT32)
    uint32_t data_start;    // first sector of cluster 2
    uint32_t cluster_count; // data clusters: clusters 2 .. cluster_count + 1
    uint32_t last_cluster;  // cluster_count + 1
    uint32_t cluster_bytes;
};

// Why a boot sector cannot be a FAT volume.
enum fat_refusal {
    FAT_OK = 0,
    FAT_BAD_SECTOR_SIZE,  // not 512, 1024, 2048 or 4096
    FAT_BAD_CLUSTER_SIZE, // sectors per cluster 0 or not a power of two
    FAT_NO_RESERVED,      // no reserved sector for the boot sector
    FAT_NO_FAT,           // no FAT copy, or copies of no sectors
    FAT_NO_SECTORS,       // a sector count of 0
    FAT_ROOT_NOT_WHOLE,   // FAT12/16 root region not whole sectors
    FAT_PAST_END,         // the tables or the root pass the volume's end
    FAT_NO_CLUSTERS,      // no data cluster at all
    FAT_TABLE_TOO_SMALL,  // the FAT cannot hold the last cluster's entry
    FAT_BAD_ROOT_CLUSTER, // FAT32 root cluster outside the data clusters
    // The layout and the count of data clusters disagree: a parameter
    // block with the FAT32 extension whose clusters are too few for FAT32
    // (mkfs.fat -F 32 makes such volumes when told to); clusters too many
    // for FAT16 without the extension, or for FAT32's 28-bit numbers; a
    // FAT32 count with root-directory entries.
    FAT_FAT32_TOO_FEW_CLUSTERS,
    FAT_TOO_MANY_CLUSTERS,
    FAT_FAT32_ROOT_ENTRIES,
};

// A short English reason for a refusal ("sector size not 512 to 4096", ...).
const char *fat_refusal_text(fat_refusal refusal);

// Parses the boot sector `boot` (at least 512 bytes) into *bpb. Nothing is
// divided before its divisor was checked.
fat_refusal fat_parse_boot(const unsigned char *boot, fat_bpb *bpb);

// 1 when sector 0 looks like a FAT boot sector: a parameter block that
// parses, or a jump (EBh ?? 90h or E9h) followed by a sector size of 512 to
// 4096 bytes (a damaged boot sector is still one). Tells a boot sector from
// a master boot record, whose code may begin with a jump too but whose
// parameter-block bytes are not a sector size.
bool fat_looks_like_boot(const unsigned char *sector0);

// ---------------------------------------------------------------- partitions

// The first primary partition of a master boot record whose type is a FAT
// type (01h, 04h, 06h, 0Bh, 0Ch, 0Eh). Returns false when `sector0` has no
// 55h AAh signature or no such partition (or one of zero sectors).
bool fat_mbr_first_partition(const unsigned char *sector0, uint32_t *first_lba,
                             uint32_t *sector_count, uint8_t *type);

// One 16-byte entry of a master or extended boot record.
struct fat_mbr_entry {
    uint8_t type; // 00h: an unused slot
    uint32_t first_lba;
    uint32_t sector_count;
};

// 1 when the sector ends in 55h AAh, as a boot record does.
bool fat_mbr_signed(const unsigned char *sector);
// Slot 0 .. 3 of a master boot record or an extended boot record.
fat_mbr_entry fat_mbr_entry_at(const unsigned char *sector, unsigned slot);
// The FAT types of a partition entry: 01h, 04h, 06h, 0Bh, 0Ch, 0Eh.
bool fat_mbr_type_is_fat(uint8_t type);
// The types of an extended partition, which holds a chain of extended boot
// records: 05h, 0Fh and 85h (the last one Linux's own, chained the same way).
bool fat_mbr_type_is_extended(uint8_t type);
// 1 for a protective master boot record: signed, with an entry of type EEh
// (the GPT behind it describes the disk).
bool fat_mbr_protective(const unsigned char *sector0);

// An extended boot record: its logical partition (the first used slot whose
// type is not extended, first_lba counted from this record's own sector)
// and the link to the next record (the first slot of an extended type,
// first_lba counted from the extended partition's first sector). A type of
// 00h in either means there is none. False when the sector is not signed.
bool fat_ebr_parse(const unsigned char *sector, fat_mbr_entry *logical, fat_mbr_entry *next);

// ---------------------------------------------------------------- GPT

// The CRC-32 of the GPT (and of zlib: polynomial EDB88320h, reflected,
// initial and final value FFFFFFFFh); `crc` continues an earlier result.
uint32_t fat_crc32(const unsigned char *data, size_t length, uint32_t crc = 0);

// The logical sector size a GPT disk uses, from its first 4096 + 8 bytes
// (`length` of them at `head`): 512 when "EFI PART" stands at byte 512, 4096
// when it stands at byte 4096, 0 when at neither.
unsigned fat_gpt_sector_bytes(const unsigned char *head, size_t length);

// A GPT header's fields.
struct fat_gpt_header {
    uint64_t my_lba, alternate_lba;
    uint64_t first_usable_lba, last_usable_lba;
    uint64_t entries_lba;
    uint32_t entry_count, entry_bytes, entries_crc;
};

// The largest entry array a header may describe (a disk has 128 entries of
// 128 bytes, 16 KiB; anything past 4 MiB is damage, not a disk).
const uint64_t FAT_GPT_ARRAY_MAX = 4u << 20;

// Parses the header in `sector` (`sector_bytes` bytes, the logical sector
// it was read from being `lba`): true when it carries the signature, a
// header size of 92 bytes up to a sector, its own CRC, `lba` as its own
// position, entries of 128 bytes or a larger power of two, an array of at
// most FAT_GPT_ARRAY_MAX bytes, and usable sectors in order. *out is filled
// as far as the fields could be read, also when it returns false.
bool fat_gpt_header_parse(const unsigned char *sector, size_t sector_bytes, uint64_t lba,
                          fat_gpt_header *out);
// The bytes of the entry array the header describes.
uint64_t fat_gpt_array_bytes(const fat_gpt_header &header);
// 1 when the array (fat_gpt_array_bytes of it at `array`) has the header's CRC.
bool fat_gpt_array_valid(const fat_gpt_header &header, const unsigned char *array);

// One entry of the array (the first 48 bytes of its slot).
struct fat_gpt_entry {
    unsigned char type[16]; // the partition type GUID as stored (mixed-endian)
    uint64_t first_lba, last_lba;
};
fat_gpt_entry fat_gpt_entry_at(const unsigned char *array, const fat_gpt_header &header,
                               uint32_t index);
// 1 when the entry describes a partition (a type other than all zeros, its
// last sector not before its first).
bool fat_gpt_entry_used(const fat_gpt_entry &entry);
// 1 for the types a FAT volume lives in: EFI System
// (C12A7328-F81F-11D2-BA4B-00A0C93EC93B) and basic data
// (EBD0A0A2-B9E5-4433-87C0-68B6B72699C7).
bool fat_gpt_type_may_hold_fat(const unsigned char *type);

// ---------------------------------------------------------------- the table

// The byte of a table at which the entry of `cluster` begins: 4 bytes an
// entry on FAT32, 2 on FAT16, 12 bits on FAT12 (cluster * 3 / 2, rounded
// down: an odd cluster's entry starts in the middle of that byte).
inline uint64_t fat_entry_offset(unsigned bits, uint32_t cluster) {
    if (bits == 32) return 4ull * cluster;
    if (bits == 16) return 2ull * cluster;
    return 3ull * cluster / 2;
}
// The bytes an entry is read and written in from fat_entry_offset: 4 on
// FAT32, 2 on FAT16 and on FAT12, whose entry lies in the 16-bit word it
// shares with its neighbour.
inline unsigned fat_entry_width(unsigned bits) {
    return bits == 32 ? 4 : 2;
}
// The bytes the entries of clusters 0 .. last_cluster take in a table.
uint64_t fat_table_bytes_needed(unsigned bits, uint32_t last_cluster);
// 1 when the entry of `cluster` lies wholly inside a table of `size` bytes.
bool fat_entry_inside(unsigned bits, uint32_t cluster, size_t size);
// The entry of `cluster` (FAT32: its low 28 bits). The entry must be inside.
uint32_t fat_entry_get(const unsigned char *table, unsigned bits, uint32_t cluster);
// Stores `value` in the entry of `cluster`; on FAT32 the top four bits of
// the stored entry are kept. The entry must be inside.
void fat_entry_put(unsigned char *table, unsigned bits, uint32_t cluster, uint32_t value);

// Entry values.
uint32_t fat_end_mark(unsigned bits);           // FFFh, FFFFh, 0FFFFFFFh
bool fat_is_end(unsigned bits, uint32_t value); // FF8h.. / FFF8h.. / 0FFFFFF8h..
bool fat_is_bad(unsigned bits, uint32_t value); // FF7h / FFF7h / 0FFFFFF7h
const uint32_t FAT_FREE = 0;

// The first sector of data cluster `cluster` (2 .. last_cluster).
uint64_t fat_cluster_sector(const fat_bpb &bpb, uint32_t cluster);

// ---------------------------------------------------------------- entries

enum : unsigned {
    DIRENT_BYTES = 32,
    DIRENT_NAME = 0, // 11 bytes, blank padded
    DIRENT_ATTRIB = 11,
    DIRENT_NT_RESERVED = 12,
    DIRENT_CREATE_TENTHS = 13,
    DIRENT_CREATE_TIME = 14,
    DIRENT_CREATE_DATE = 16,
    DIRENT_ACCESS_DATE = 18,
    DIRENT_CLUSTER_HIGH = 20, // FAT32
    DIRENT_TIME = 22,
    DIRENT_DATE = 24,
    DIRENT_CLUSTER_LOW = 26,
    DIRENT_SIZE = 28,
};

const unsigned char DIRENT_END = 0x00;        // first byte: this and every later slot unused
const unsigned char DIRENT_DELETED = 0xE5;    // first byte: deleted
const unsigned char DIRENT_E5_STANDIN = 0x05; // first byte 05h stands for a name's E5h
const unsigned char ATTRIB_LONG_NAME = 0x0F;

// A short-name entry's fields.
struct fat_dirent {
    unsigned char name[11];
    uint8_t attrib;
    uint16_t time, date;
    uint32_t first_cluster; // FAT12/16: the low word only
    uint32_t size;
};

void fat_dirent_get(const unsigned char *raw, unsigned bits, fat_dirent *out);
// Writes name, attribute, time, date, first cluster (the high word only on
// FAT32; zero otherwise) and size; leaves the other bytes as they are.
void fat_dirent_put(unsigned char *raw, unsigned bits, const fat_dirent &entry);
// The first cluster field alone.
uint32_t fat_dirent_cluster(const unsigned char *raw, unsigned bits);
void fat_dirent_set_cluster(unsigned char *raw, unsigned bits, uint32_t cluster);

// A long-name entry: 13 UCS-2 characters of the name, its place in the
// sequence (1 for the piece nearest the short entry) and the checksum of
// the short name it belongs to.
struct fat_lfn {
    uint8_t order; // 1 .. 20
    bool last;     // the piece that ends the name (40h flag), stored first
    uint16_t chars[13];
    uint8_t checksum;
};
const unsigned LFN_CHARS = 13;
const unsigned char LFN_LAST_FLAG = 0x40;

void fat_lfn_get(const unsigned char *raw, fat_lfn *out);
// Writes a whole long-name entry (attribute 0Fh, type 0, cluster 0).
void fat_lfn_put(unsigned char *raw, const fat_lfn &entry);
// The checksum of an 11-byte short name, as long-name entries carry it.
uint8_t fat_lfn_checksum(const unsigned char *name11);

// ---------------------------------------------------------------- long names
//
// A long name is up to 255 UTF-16 code units, 13 to an entry, in up to 20
// entries. Names reach these functions as bytes: a name is taken as UTF-8
// (shortest forms only, no encoded surrogate; a character above FFFFh
// becomes a surrogate pair, two units). Bytes that are not valid UTF-8 are
// no long name: nothing guesses a code page for them, so such an entry
// keeps its short name alone. Names read back come out as UTF-8; an
// unpaired surrogate makes the chain unreadable.

const unsigned LFN_NAME_MAX = 255;   // UTF-16 code units
const unsigned LFN_ENTRIES_MAX = 20; // 255 units in pieces of 13
const unsigned LFN_UTF8_MAX = 765;   // UTF-8 bytes of the longest name (3 per unit)

// 1 when `length` bytes at `text` can be a long name: valid UTF-8 of 1 to
// 255 units, no control character (below 20h, or 7Fh), none of
// \ / : * ? " < > |, and not ending in a blank or a dot (so neither "." nor
// ".."), which the systems that read long names strip.
bool fat_lfn_name_valid(const char *text, size_t length);

// Builds the long-name entries of `text` for the short name `name11` (its
// 11 bytes as the short entry holds them): *count entries of 32 bytes into
// `out` (room for LFN_ENTRIES_MAX), in directory order. The piece that
// holds the name's end comes first, with order *count and the 40h flag,
// then the others down to order 1, which stands directly before the short
// entry. After the last character comes one 0000h and then FFFFh to the end
// of its piece (nothing when the name fills it). Each entry carries the
// checksum of name11. False (nothing written) for a text that is no valid
// long name.
bool fat_lfn_build(const char *text, size_t length, const unsigned char *name11, unsigned char *out,
                   unsigned *count);

// Reads the long name of the `count` entries at `entries` (32 bytes each,
// in directory order, the last directly before the short entry whose name
// is `name11`) into UTF-8 at `out` (room for LFN_UTF8_MAX bytes; *length
// its bytes, no NUL added). True only for one whole chain: every entry a
// long-name entry (attribute 0Fh, cluster 0), the first with the 40h flag
// and order `count`, the orders counting down to 1, every checksum that of
// name11, every piece but the first full, the first ending the name with
// 0000h and then FFFFh (or 0000h) padding or filled, and the name a valid
// long name.
bool fat_lfn_read(const unsigned char *entries, unsigned count, const unsigned char *name11,
                  char *out, size_t *length);

// ---------------------------------------------------------------- FAT32 info

enum : unsigned {
    FSINFO_LEAD = 0,     // 41615252h
    FSINFO_STRUCT = 484, // 61417272h
    FSINFO_FREE_COUNT = 488,
    FSINFO_NEXT_FREE = 492,
    FSINFO_TRAIL = 508, // AA550000h
};
const uint32_t FSINFO_UNKNOWN = 0xFFFFFFFF;

// 1 when `sector` carries the information sector's three signatures.
bool fat_fsinfo_valid(const unsigned char *sector);

// ---------------------------------------------------------------- dates

// DOS packed date and time fields.
inline unsigned fat_date_year(uint16_t date) {
    return 1980 + (date >> 9);
}
inline unsigned fat_date_month(uint16_t date) {
    return (date >> 5) & 0x0F;
}
inline unsigned fat_date_day(uint16_t date) {
    return date & 0x1F;
}

#endif
