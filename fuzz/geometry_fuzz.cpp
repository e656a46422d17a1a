// geometry_fuzz.cpp - the boot-sector parse and the allocation-table entry
// access of frame/fatvolume, against rules and a table codec written here.
//
// Input: a 512-byte boot sector (zero padded when short), a count of
// operations, that many 5-byte operations (kind, cluster, value; the 16-bit
// numbers little-endian), and bytes that fill the table image in turn.
//
// Checked:
//  - a refusal is a "volume not supported (...)" text; an accepted volume
//    is FAT12 or FAT16 (by its count of clusters) with sectors of 512 to
//    4096 bytes, a power of two of sectors per cluster, a boot sector, a
//    FAT copy, a root of whole sectors, a data area inside the volume, no
//    more device sectors than the disk services reach, and a table that
//    holds the entry of its last cluster;
//  - an entry that reads as accepted lies inside the table and has the
//    value that the codec here decodes (an end mark is reported as such);
//  - a write that is accepted changes exactly that entry, to the value
//    given (12 bits of it in a 12-bit table), and one that is refused
//    changes nothing; the table is exactly as large as the FAT copy, so
//    ASan sees any access past its end.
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
    bool twelve;
    unsigned last_cluster;
};

// The volume's layout as the boot sector gives it, when it lies in the
// range the disk tools take; false otherwise.
bool reference_layout(const unsigned char *boot, layout *out) {
    unsigned long long bps = ref_le16(boot + 11), spc = boot[13], reserved = ref_le16(boot + 14);
    unsigned long long fats = boot[16], root = ref_le16(boot + 17), total = ref_le16(boot + 19);
    unsigned long long spf = ref_le16(boot + 22);
    if (total == 0) total = ref_le32(boot + 32);
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
    if (spc == 0 || (spc & (spc - 1)) != 0) return false;
    // A 16-bit FAT size of 0 is a FAT32 volume, which the disk tools refuse.
    if (reserved == 0 || fats == 0 || spf == 0 || total == 0) return false;
    if ((root * 32) % bps != 0) return false;
    unsigned long long data = reserved + fats * spf + root * 32 / bps;
    if (data >= total) return false;
    unsigned long long clusters = (total - data) / spc;
    if (clusters == 0 || clusters >= 65525) return false;
    if (total * (bps / 512) > 0x100000000ull) return false;
    out->fat_bytes = (unsigned)(spf * bps);
    out->twelve = clusters < 4085;
    out->last_cluster = (unsigned)clusters + 1;
    unsigned long long last_entry_end =
        out->twelve ? (out->last_cluster * 3ull) / 2 + 2 : out->last_cluster * 2ull + 2;
    return last_entry_end <= out->fat_bytes;
}

// Entry `n` of a 12- or 16-bit table held in `t`, when it lies inside.
bool decode(const std::vector<unsigned char> &t, bool twelve, unsigned n, unsigned *value) {
    if (!twelve) {
        if (2 * n + 2 > t.size()) return false;
        *value = t[2 * n] | (t[2 * n + 1] << 8);
        return true;
    }
    size_t o = n + n / 2;
    if (o + 2 > t.size()) return false;
    *value = (n % 2 == 0) ? (t[o] | ((t[o + 1] & 0x0F) << 8)) : ((t[o] >> 4) | (t[o + 1] << 4));
    return true;
}

void encode(std::vector<unsigned char> &t, bool twelve, unsigned n, unsigned value) {
    if (!twelve) {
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
        unsigned expected = 0;
        bool inside = decode(shadow, ref.twelve, cluster, &expected);
        if (op[0] & 1) {
            uint16_t status = write_fat_entry((uint16_t)cluster, (uint16_t)value);
            if (status == 0) {
                if (!inside || cluster > 0xFFFF)
                    fail("a write outside the table accepted", cluster);
                encode(shadow, ref.twelve, cluster, value);
            }
            if (memcmp(fat_image, shadow.data(), shadow.size()) != 0)
                fail(status == 0 ? "a write changed more or other than its entry"
                                 : "a refused write changed the table",
                     cluster);
        } else {
            uint16_t got = 0xABCD;
            uint16_t status = read_fat_entry((uint16_t)cluster, &got);
            unsigned end_mark = ref.twelve ? 0xFF8 : 0xFFF8;
            if (status == 0 && (!inside || got != expected || expected >= end_mark))
                fail("an accepted read that is wrong", cluster);
            if (status != 0 && got != 0xABCD && (!inside || got != expected || got < end_mark))
                fail("a refused read that gave a value", cluster);
        }
    }
    free(fat_image);
    fat_image = nullptr;
    fat_image_size = 0;
    return 0;
}
