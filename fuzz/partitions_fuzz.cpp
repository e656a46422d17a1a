// partitions_fuzz.cpp - where the machine finds a volume in a disk image
// (machine/sectors/partitions.h: the master boot record and its chain of
// extended boot records, the GPT and its backup), on a mutated image in
// memory.
//
// Input: one byte of options, then the image. Options bits 0-3: the
// partition chosen (0: the rule; 15: a setting that names no number); bit
// 7: before the search, the CRCs of the GPT headers at LBA 1 and at the last
// LBA (of 512- and of 4096-byte sectors) and of their arrays are made
// right, so that mutations reach the entries behind them.
//
// Checked:
//  - every read lies inside the image;
//  - a place with no problem holds a FAT boot sector that the codec parses,
//    and the whole volume lies inside the image and inside the place;
//  - a chosen number, or a setting without one, that the search refuses
//    gives a place of no bytes, and every place of no bytes says why;
//  - the search gives the same place a second time.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fatcodec/fatcodec.h"
#include "machine/sectors/partitions.h"

namespace {

[[noreturn]] void fail(const char *what, const volume_place &place) {
    fprintf(stderr, "%s: base %llu, span %llu, problem \"%s\"\n", what,
            (unsigned long long)place.base, (unsigned long long)place.span, place.problem.c_str());
    abort();
}

uint64_t ref_le64(const unsigned char *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Makes the CRCs of a GPT header at `at` (of `sector` bytes) right, and
// those of its array when the array lies inside the image.
void repair_header(std::string &image, uint64_t at, unsigned sector) {
    if (at + sector > image.size() || image.compare(at, 8, "EFI PART") != 0) return;
    unsigned char *h = reinterpret_cast<unsigned char *>(&image[at]);
    uint64_t entries = ref_le64(h + 72);
    uint64_t bytes = (uint64_t)le32(h + 80) * le32(h + 84);
    if (entries < image.size() / sector && bytes <= image.size() - entries * sector)
        put_le32(h + 88,
                 fat_crc32(reinterpret_cast<const unsigned char *>(&image[entries * sector]),
                           (size_t)bytes));
    uint32_t size = le32(h + 12);
    if (size < 92 || size > sector) return;
    put_le32(h + 16, 0);
    put_le32(h + 16, fat_crc32(h, size));
}

void repair(std::string &image) {
    for (unsigned sector : {512u, 4096u}) {
        repair_header(image, sector, sector);
        if (image.size() >= 2 * sector)
            repair_header(image, (image.size() / sector - 1) * sector, sector);
    }
}

volume_place search(const std::string &image, int partition) {
    image_reader read = [&image](uint64_t offset, void *buffer, size_t count) {
        if (offset > image.size() || count > image.size() - offset) {
            fprintf(stderr, "a read of %zu bytes at %llu, the image is %zu bytes\n", count,
                    (unsigned long long)offset, image.size());
            abort();
        }
        memcpy(buffer, image.data() + offset, count);
        return true;
    };
    return find_volume_place(read, image.size(), partition);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static std::string image; // its buffer kept from input to input
    image.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] & 0x80) repair(image);
    int partition = data[0] & 0x0F;
    if (partition == 15) partition = -1;

    volume_place place = search(image, partition);
    if (place.span == 0 && place.problem.empty())
        fail("a place of no bytes without a reason", place);
    if (partition < 0 && place.span != 0) fail("a setting without a number served bytes", place);
    if (place.problem.empty()) {
        if (place.base > image.size() || image.size() - place.base < 512)
            fail("no problem, but no boot sector inside the image", place);
        fat_bpb bpb;
        const unsigned char *boot = reinterpret_cast<const unsigned char *>(&image[place.base]);
        if (fat_parse_boot(boot, &bpb) != FAT_OK) fail("no problem, but no FAT boot sector", place);
        uint64_t volume = (uint64_t)bpb.total_sectors * bpb.bytes_per_sector;
        if (volume > image.size() - place.base || volume > place.span)
            fail("no problem, but the volume passes the image or the place", place);
    }
    if (place.problem.find("no partition ") != std::string::npos && place.span != 0)
        fail("a partition that is not there served bytes", place);
    volume_place again = search(image, partition);
    if (again.base != place.base || again.span != place.span || again.problem != place.problem)
        fail("a second search found another place", again);
    return 0;
}
