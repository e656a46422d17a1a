// geometry_fuzz.cpp - the boot-sector parse and the allocation-table entry
// access of frame/fatvolume, against rules and a table codec written here.
//
// Input: a 512-byte boot sector (zero padded when short), a count of
// operations, that many 5-byte operations (kind, cluster, value; the 16-bit
// numbers little-endian; on FAT32 bits 1-7 of the kind byte are the
// cluster's bits 16-22, and the value is its 16 bits twice, so the top four
// bits are set too), and bytes that fill the table image in turn.
//
// Checked:
//  - a refusal is a "volume not supported (...)" text; an accepted volume
//    is FAT12, FAT16 or FAT32 (by its count of clusters, FAT32 with its
//    extension and without root entries, a root cluster on the volume, an
//    active copy that exists) with sectors of 512 to 4096 bytes, a power
//    of two of sectors per cluster, a boot sector, a FAT copy, a root of
//    whole sectors, a data area inside the volume, no more device sectors
//    than the disk services reach, and a table that holds the entry of its
//    last cluster;
//  - an entry that reads as accepted lies inside the table and has the
//    value that the codec here decodes (an end mark is reported as such);
//  - a write that is accepted changes exactly that entry, to the value
//    given (12 bits of it in a 12-bit table, 28 in a 32-bit one, whose top
//    four bits stay), and one that is refused changes nothing; the table is
//    exactly as large as the FAT copy, so ASan sees any access past its end.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "frame/fatvolume.h"

namespace {

unsigned ref_le16(const unsigned char *p) {
    return p[0] | (p[1] << 8);
}

unsigned long long ref_le32(const unsigned char *p) {
    return ref_le16(p) | ((unsigned long long)ref_le16(p + 2) << 16);
}

[[noreturn]] void fail(const char *what, unsigned cluster) {
    fprintf(stderr, "%s (cluster %u)\n", what, cluster);
    abort();
}

struct layout {
    unsigned fat_bytes;
    unsigned bits;
    unsigned last_cluster;
};

// The volume's layout as the boot sector gives it, when it lies in the
// range the disk tools take; false otherwise.
bool reference_layout(const unsigned char *boot, layout *out) {
    unsigned long long bps = ref_le16(boot + 11), spc = boot[13], reserved = ref_le16(boot + 14);
    unsigned long long fats = boot[16], root = ref_le16(boot + 17), total = ref_le16(boot + 19);
    unsigned long long spf = ref_le16(boot + 22);
    bool extended = spf == 0; // the FAT32 extension follows
    if (extended) spf = ref_le32(boot + 36);
    if (total == 0) total = ref_le32(boot + 32);
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
    if (spc == 0 || (spc & (spc - 1)) != 0) return false;
    if (reserved == 0 || fats == 0 || spf == 0 || total == 0) return false;
    if ((root * 32) % bps != 0) return false;
    unsigned long long data = reserved + fats * spf + root * 32 / bps;
    if (data >= total) return false;
    unsigned long long clusters = (total - data) / spc;
    if (clusters == 0) return false;
    unsigned bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if ((bits == 32) != extended || clusters > 0x0FFFFFF5ull) return false;
    if (bits == 32 && root != 0) return false;
    unsigned long long last = clusters + 1;
    unsigned long long last_entry_end = bits == 12   ? (last * 3) / 2 + 2
                                        : bits == 16 ? last * 2 + 2
                                                     : last * 4 + 4;
    if (last_entry_end > spf * bps) return false;
    if (bits == 32) {
        unsigned long long root_cluster = ref_le32(boot + 44);
        if (root_cluster < 2 || root_cluster > last) return false;
        unsigned flags = ref_le16(boot + 40);
        if ((flags & 0x80) && (flags & 0x0F) >= fats) return false;
    }
    if (total * (bps / 512) > 0x100000000ull) return false;
    if (spf * bps > 0xFFFFFFFFull) return false;
    out->fat_bytes = (unsigned)(spf * bps);
    out->bits = bits;
    out->last_cluster = (unsigned)last;
    return true;
}

// Entry `n` of a table held in `t`, when it lies inside.
bool decode(const std::vector<unsigned char> &t, unsigned bits, unsigned n, unsigned *value) {
    if (bits == 32) {
        if (4ull * n + 4 > t.size()) return false;
        *value = (unsigned)(ref_le32(&t[4 * (size_t)n]) & 0x0FFFFFFF);
        return true;
    }
    if (bits == 16) {
        if (2ull * n + 2 > t.size()) return false;
        *value = t[2 * n] | (t[2 * n + 1] << 8);
        return true;
    }
    size_t o = n + n / 2;
    if (o + 2 > t.size()) return false;
    *value = (n % 2 == 0) ? (t[o] | ((t[o + 1] & 0x0F) << 8)) : ((t[o] >> 4) | (t[o + 1] << 4));
    return true;
}

void encode(std::vector<unsigned char> &t, unsigned bits, unsigned n, unsigned value) {
    if (bits == 32) {
        size_t o = 4 * (size_t)n;
        value = (value & 0x0FFFFFFF) | (t[o + 3] & 0xF0u) << 24;
        for (int i = 0; i < 4; ++i)
            t[o + i] = (unsigned char)(value >> (8 * i));
        return;
    }
    if (bits == 16) {
        t[2 * n] = (unsigned char)value;
        t[2 * n + 1] = (unsigned char)(value >> 8);
        return;
    }
    size_t o = n + n / 2;
    value &= 0x0FFF;
    if (n % 2 == 0) {
        t[o] = (unsigned char)value;
        t[o + 1] = (unsigned char)((t[o + 1] & 0xF0) | (value >> 8));
    } else {
        t[o] = (unsigned char)((t[o] & 0x0F) | ((value & 0x0F) << 4));
        t[o + 1] = (unsigned char)(value >> 4);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned char boot[512] = {0};
    memcpy(boot, data, size < sizeof boot ? size : sizeof boot);
    const uint8_t *rest = data + (size < sizeof boot ? size : sizeof boot);
    size_t rest_size = size - (size_t)(rest - data);

    layout ref;
    bool accept = reference_layout(boot, &ref);
    const char *refusal = parse_geometry(boot);
    if (refusal && strncmp(refusal, "volume not supported (", 22) != 0)
        fail("a refusal of another form", 0);
    if (accept != (refusal == nullptr)) {
        fprintf(stderr, "boot sector %s, expected %s\n", refusal ? refusal : "accepted",
                accept ? "accepted" : "refused");
        abort();
    }
    if (!accept) return 0;
    // The entry checks below need a table image as large as the FAT copy:
    // keep them to tables a fuzzer can fill quickly.
    if (ref.fat_bytes > (1u << 20)) return 0;

    size_t ops = rest_size > 0 ? rest[0] : 0;
    const uint8_t *op = rest + (rest_size > 0 ? 1 : 0);
    const uint8_t *end = data + size;
    if ((size_t)(end - op) / 5 < ops) ops = (size_t)(end - op) / 5;
    const uint8_t *fill = op + 5 * ops;
    size_t fill_size = (size_t)(end - fill);

    obtain_fat_image();
    if (fat_image_size != ref.fat_bytes) fail("table image of another size", 0);
    std::vector<unsigned char> shadow(ref.fat_bytes, 0);
    for (size_t i = 0; i < shadow.size() && fill_size > 0; ++i)
        shadow[i] = fill[i % fill_size];
    memcpy(fat_image, shadow.data(), shadow.size());

    for (size_t i = 0; i < ops; ++i, op += 5) {
        unsigned cluster = ref_le16(op + 1), value = ref_le16(op + 3);
        if (ref.bits == 32) {
            cluster |= (unsigned)(op[0] >> 1) << 16;
            value |= value << 16;
        }
        unsigned expected = 0;
        bool inside = cluster <= ref.last_cluster && decode(shadow, ref.bits, cluster, &expected);
        if (op[0] & 1) {
            uint16_t status = write_fat_entry(cluster, value);
            if (status == 0) {
                if (!inside) fail("a write outside the table accepted", cluster);
                encode(shadow, ref.bits, cluster, value);
            }
            if (memcmp(fat_image, shadow.data(), shadow.size()) != 0)
                fail(status == 0 ? "a write changed more or other than its entry"
                                 : "a refused write changed the table",
                     cluster);
        } else {
            uint32_t got = 0xABCDEF;
            uint16_t status = read_fat_entry(cluster, &got);
            unsigned end_mark = ref.bits == 12 ? 0xFF8 : ref.bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
            if (status == 0 && (!inside || got != expected || expected >= end_mark))
                fail("an accepted read that is wrong", cluster);
            if (status != 0 && got != 0xABCDEF && (!inside || got != expected || got < end_mark))
                fail("a refused read that gave a value", cluster);
        }
    }
    free(fat_image);
    fat_image = nullptr;
    fat_image_size = 0;
    return 0;
}
