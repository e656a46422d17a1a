// partitions.h - where a volume drive's FAT volume lies in its image or
// device, and why a drive holds none. Sector 0 a FAT boot sector: the
// volume at byte 0. A protective master boot record (type EEh): the GPT
// behind it (512- or 4096-byte logical sectors, the header and entry-array
// CRCs checked, the backup header where the primary is damaged), the first
// EFI System or basic-data partition that holds a FAT boot sector. Another
// master boot record: its first primary partition of a FAT type, else the
// first logical partition of a FAT type in its extended partition. A drive
// may choose its partition by number, as fdisk -l numbers them (primaries
// 1-4, logical partitions from 5, GPT entries from 1). The reading is the
// caller's (the sector layer, image.cpp); the tables are parsed by the
// codec (fatcodec/).
#ifndef MACHINE_SECTORS_PARTITIONS_H
#define MACHINE_SECTORS_PARTITIONS_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

// Reads `count` bytes at byte `offset` of the image; false unless all of
// them could be read.
typedef std::function<bool(uint64_t offset, void *buffer, size_t count)> image_reader;

struct volume_place {
    uint64_t base = 0;          // the volume's first byte in the image
    uint64_t span = UINT64_MAX; // the partition's bytes (no bound: to the image's end)
    // "" when a whole FAT volume is there; else the reason a drive on this
    // image cannot be used (or, for "the image is shorter than its
    // volume", used only in part), as its warning says it.
    std::string problem;
};

// Where the volume lies in an image of `image_bytes` bytes. `partition`: 0
// follows the rule above; n > 0 takes partition n, whatever its type; < 0
// stands for a setting that names no partition number. A chosen partition
// that is not there (or a setting that names none) gives a place of no
// bytes (span 0), so nothing of the image is read or written.
volume_place find_volume_place(const image_reader &read, uint64_t image_bytes, int partition);

#endif
