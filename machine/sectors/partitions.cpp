// partitions.cpp - finding a volume drive's FAT volume in its image
// (partitions.h): the master boot record and its chain of extended boot
// records, the GPT, and the reason a drive holds no FAT volume.
#include "machine/sectors/partitions.h"

#include <string.h>

#include <vector>

#include "fatcodec/fatcodec.h"

namespace {

const unsigned MBR_SECTOR = 512; // a master boot record counts 512-byte sectors
// An extended partition holds at most this many logical partitions; a
// longer chain (or one that comes back to a record it passed) is damage and
// ends there.
const unsigned LOGICAL_MAX = 128;

// A partition as fdisk -l numbers it, in bytes of the image.
struct partition_extent {
    int number;
    uint64_t first, bytes;
    bool extended;     // an extended partition: the container of logical ones
    bool may_hold_fat; // its type is a FAT type (MBR) or EFI System / basic data (GPT)
};

std::string numbered(int number) {
    return "partition " + std::to_string(number);
}

std::string no_fat(const std::string &why) {
    return "no FAT volume (" + why + ")";
}

bool all_zero(const unsigned char *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// What the 512 bytes `boot` (read at byte `at` of the image) are, when they
// are no FAT boot sector: "" for a FAT boot sector. `where` names the place
// ("sector 0" or "partition 2"); `end` is the end of the place, past which
// nothing is read.
std::string what_is(const image_reader &read, const unsigned char *boot, uint64_t at, uint64_t end,
                    const std::string &where) {
    fat_bpb bpb;
    fat_refusal refusal = fat_parse_boot(boot, &bpb);
    if (refusal == FAT_OK) return "";
    if (memcmp(boot + 3, "NTFS    ", 8) == 0) return where + " holds an NTFS file system";
    if (memcmp(boot + 3, "EXFAT   ", 8) == 0) return where + " holds an exFAT file system";
    if (all_zero(boot, 512)) {
        unsigned char super[512];
        // The ext2/3/4 superblock: 1024 bytes in, its magic EF53h at 56.
        if (at + 1024 + sizeof super <= end && read(at + 1024, super, sizeof super) &&
            super[56] == 0x53 && super[57] == 0xEF)
            return where + " holds an ext2, ext3 or ext4 file system";
        return where + " is blank";
    }
    if (fat_looks_like_boot(boot)) return where + ": " + fat_refusal_text(refusal);
    return where + " holds no FAT boot sector";
}

// The problem of the volume at `place` ("" when a whole FAT volume is
// there), its first sector read once (or given as `known`); *fat tells
// whether it is a FAT boot sector at all.
std::string problem_at(const image_reader &read, uint64_t image_bytes, const volume_place &place,
                       const std::string &where, bool *fat = nullptr,
                       const unsigned char *known = nullptr) {
    unsigned char boot[512];
    if (fat) *fat = false;
    if (known)
        memcpy(boot, known, sizeof boot);
    else if (place.base >= image_bytes || image_bytes - place.base < sizeof boot ||
             place.span < sizeof boot || !read(place.base, boot, sizeof boot))
        return no_fat(where + " lies past the image's end");
    uint64_t end = place.span < image_bytes - place.base ? place.base + place.span : image_bytes;
    std::string inside = what_is(read, boot, place.base, end, where);
    if (!inside.empty()) return no_fat(inside);
    if (fat) *fat = true;
    fat_bpb bpb;
    fat_parse_boot(boot, &bpb);
    uint64_t volume = (uint64_t)bpb.total_sectors * bpb.bytes_per_sector;
    uint64_t in_image = image_bytes > place.base ? image_bytes - place.base : 0;
    if (volume <= in_image && volume <= place.span) return "";
    return in_image <= place.span ? "the image is shorter than its volume"
                                  : "the partition is shorter than its volume";
}

volume_place place_of(const partition_extent &p) {
    volume_place place;
    place.base = p.first;
    place.span = p.bytes;
    return place;
}

volume_place nothing(const std::string &problem) {
    volume_place place;
    place.span = 0;
    place.problem = problem;
    return place;
}

// ---------------------------------------------------------------- MBR

// The primaries (1-4, each used slot) and the logical partitions of the
// first extended primary (from 5, in the order of its chain).
std::vector<partition_extent> mbr_partitions(const image_reader &read,
                                             const unsigned char *sector0) {
    std::vector<partition_extent> list;
    const fat_mbr_entry *container = nullptr;
    fat_mbr_entry entries[4];
    for (unsigned i = 0; i < 4; ++i) {
        entries[i] = fat_mbr_entry_at(sector0, i);
        const fat_mbr_entry &e = entries[i];
        if (e.type == 0 || e.sector_count == 0) continue;
        bool extended = fat_mbr_type_is_extended(e.type);
        list.push_back({(int)i + 1, (uint64_t)e.first_lba * MBR_SECTOR,
                        (uint64_t)e.sector_count * MBR_SECTOR, extended,
                        fat_mbr_type_is_fat(e.type)});
        if (extended && !container) container = &entries[i];
    }
    if (!container) return list;
    uint64_t start = container->first_lba, end = start + container->sector_count;
    std::vector<uint64_t> visited;
    uint64_t record = start;
    int number = 5;
    for (unsigned links = 0; links < LOGICAL_MAX && record >= start && record < end; ++links) {
        for (uint64_t seen : visited)
            if (seen == record) return list;
        visited.push_back(record);
        unsigned char ebr[MBR_SECTOR];
        fat_mbr_entry logical, next;
        if (!read(record * MBR_SECTOR, ebr, sizeof ebr) || !fat_ebr_parse(ebr, &logical, &next))
            break;
        if (logical.type != 0)
            list.push_back({number++, (record + logical.first_lba) * MBR_SECTOR,
                            (uint64_t)logical.sector_count * MBR_SECTOR, false,
                            fat_mbr_type_is_fat(logical.type)});
        if (next.type == 0) break;
        record = start + next.first_lba;
    }
    return list;
}

// Without a chosen number: the first FAT primary (as the codec finds it),
// else the first FAT logical partition. A disk whose FAT volume is a
// logical partition alone is used whole that way, as DOS gives it a drive;
// a chosen number reaches any other.
volume_place mbr_place(const image_reader &read, const unsigned char *sector0, uint64_t image_bytes,
                       int partition) {
    std::vector<partition_extent> list = mbr_partitions(read, sector0);
    if (partition == 0) {
        uint32_t first = 0, count = 0;
        uint8_t type = 0;
        const partition_extent *found = nullptr;
        if (fat_mbr_first_partition(sector0, &first, &count, &type)) {
            for (const partition_extent &p : list)
                if (p.number <= 4 && p.first == (uint64_t)first * MBR_SECTOR && p.may_hold_fat) {
                    found = &p;
                    break;
                }
        } else {
            for (const partition_extent &p : list)
                if (p.number >= 5 && p.may_hold_fat) {
                    found = &p;
                    break;
                }
        }
        if (!found || found->first == 0) {
            volume_place place;
            if (fat_looks_like_boot(sector0))
                place.problem = no_fat(what_is(read, sector0, 0, image_bytes, "sector 0"));
            else
                place.problem = no_fat("partition table with no FAT partition");
            return place;
        }
        volume_place place = place_of(*found);
        place.problem = problem_at(read, image_bytes, place, numbered(found->number));
        return place;
    }
    for (const partition_extent &p : list) {
        if (p.number != partition) continue;
        if (p.extended) return nothing(no_fat(numbered(partition) + " is an extended partition"));
        volume_place place = place_of(p);
        place.problem = problem_at(read, image_bytes, place, numbered(partition));
        return place;
    }
    return nothing(no_fat("no " + numbered(partition)));
}

// ---------------------------------------------------------------- GPT

// A valid header with its entry array.
struct gpt_table {
    fat_gpt_header header;
    std::vector<unsigned char> array;
};

// The header at logical sector `lba` and its array, when both are whole.
bool read_gpt_at(const image_reader &read, unsigned sector_bytes, uint64_t lba, fat_gpt_header *raw,
                 gpt_table *table) {
    std::vector<unsigned char> sector(sector_bytes);
    if (lba > UINT64_MAX / sector_bytes || !read(lba * sector_bytes, sector.data(), sector_bytes))
        return false;
    if (!fat_gpt_header_parse(sector.data(), sector_bytes, lba, raw)) return false;
    const fat_gpt_header &h = *raw;
    if (h.entries_lba > UINT64_MAX / sector_bytes) return false;
    table->array.resize((size_t)fat_gpt_array_bytes(h));
    if (!read(h.entries_lba * sector_bytes, table->array.data(), table->array.size()) ||
        !fat_gpt_array_valid(h, table->array.data()))
        return false;
    table->header = h;
    return true;
}

// The primary table at LBA 1; where it is damaged, the backup: at the LBA
// the primary's own field names when its signature is still there, and at
// the disk's last LBA.
bool read_gpt(const image_reader &read, unsigned sector_bytes, uint64_t image_bytes,
              gpt_table *table) {
    fat_gpt_header primary;
    if (read_gpt_at(read, sector_bytes, 1, &primary, table)) return true;
    fat_gpt_header backup;
    if (primary.alternate_lba > 1 &&
        read_gpt_at(read, sector_bytes, primary.alternate_lba, &backup, table))
        return true;
    uint64_t last = image_bytes / sector_bytes;
    return last >= 2 && last - 1 != primary.alternate_lba &&
           read_gpt_at(read, sector_bytes, last - 1, &backup, table);
}

volume_place gpt_place(const image_reader &read, uint64_t image_bytes, int partition) {
    unsigned char head[4096 + 8];
    unsigned sizes[2] = {512, 4096};
    size_t head_bytes = image_bytes < sizeof head ? (size_t)image_bytes : sizeof head;
    unsigned found = read(0, head, head_bytes) ? fat_gpt_sector_bytes(head, head_bytes) : 0;
    if (found == 4096) {
        sizes[0] = 4096;
        sizes[1] = 512;
    }
    gpt_table table;
    unsigned sector_bytes = 0;
    for (unsigned size : sizes)
        if (read_gpt(read, size, image_bytes, &table)) {
            sector_bytes = size;
            break;
        }
    if (!sector_bytes) {
        volume_place place;
        place.problem = no_fat("GPT whose headers are both damaged");
        if (partition != 0) place = nothing(place.problem);
        return place;
    }
    const fat_gpt_header &h = table.header;
    uint64_t lba_limit = UINT64_MAX / sector_bytes;
    auto extent = [&](uint32_t index, fat_gpt_entry *entry) {
        *entry = fat_gpt_entry_at(table.array.data(), h, index);
        return fat_gpt_entry_used(*entry) && entry->last_lba < lba_limit;
    };
    auto place_at = [&](const fat_gpt_entry &e) {
        volume_place place;
        place.base = e.first_lba * sector_bytes;
        place.span = (e.last_lba - e.first_lba + 1) * sector_bytes;
        return place;
    };
    if (partition == 0) {
        for (uint32_t i = 0; i < h.entry_count; ++i) {
            fat_gpt_entry e;
            if (!extent(i, &e) || !fat_gpt_type_may_hold_fat(e.type)) continue;
            volume_place place = place_at(e);
            bool fat = false;
            place.problem = problem_at(read, image_bytes, place, numbered((int)i + 1), &fat);
            if (fat) return place;
        }
        volume_place place;
        place.problem = no_fat("GPT with no FAT partition");
        return place;
    }
    fat_gpt_entry e;
    if ((uint32_t)partition > h.entry_count || !extent((uint32_t)partition - 1, &e))
        return nothing(no_fat("no " + numbered(partition)));
    volume_place place = place_at(e);
    place.problem = problem_at(read, image_bytes, place, numbered(partition));
    return place;
}

} // namespace

volume_place find_volume_place(const image_reader &whole, uint64_t image_bytes, int partition) {
    // Nothing past the image's end is asked for: a table may name any place.
    image_reader read = [&whole, image_bytes](uint64_t offset, void *buffer, size_t count) {
        return offset <= image_bytes && count <= image_bytes - offset &&
               whole(offset, buffer, count);
    };
    if (partition < 0) return nothing(no_fat("no partition number"));
    if (image_bytes == 0)
        return partition ? nothing(no_fat("the file is empty"))
                         : volume_place{0, UINT64_MAX, no_fat("the file is empty")};
    unsigned char sector0[512];
    if (image_bytes < sizeof sector0 || !read(0, sector0, sizeof sector0)) {
        std::string why = no_fat("the file is shorter than one sector");
        return partition ? nothing(why) : volume_place{0, UINT64_MAX, why};
    }
    fat_bpb bpb;
    bool boot = fat_parse_boot(sector0, &bpb) == FAT_OK;
    if (!boot && fat_mbr_protective(sector0)) return gpt_place(read, image_bytes, partition);
    uint32_t first = 0, count = 0;
    uint8_t type = 0;
    bool table = !boot && fat_mbr_signed(sector0) &&
                 (partition != 0 || fat_mbr_first_partition(sector0, &first, &count, &type) ||
                  !mbr_partitions(read, sector0).empty());
    if (table) return mbr_place(read, sector0, image_bytes, partition);
    if (partition != 0)
        return nothing(
            no_fat(numbered(partition) + " chosen, but the image has no partition table"));
    volume_place place;
    place.problem = problem_at(read, image_bytes, place, "sector 0", nullptr, sector0);
    return place;
}
