// fat32_image.h - FAT32 images for the disk tools' tests, read and edited
// in place (pread and pwrite), so that a 1 GiB sparse image costs only the
// bytes a test looks at: the boot sector's layout, table entries in every
// copy, directory entries along chains, the information sector, a filler
// file whose chain is written into the tables alone (its data stays the
// zeros of the sparse image), and what two independent tools read of a
// file: mtype and The Sleuth Kit's icat.
#ifndef TESTS_SUPPORT_FAT32_IMAGE_H
#define TESTS_SUPPORT_FAT32_IMAGE_H

#include <stdint.h>

#include <string>
#include <vector>

struct fat32_image {
    std::string path;
    unsigned bytes_per_sector = 0, sectors_per_cluster = 0, reserved = 0, fats = 0;
    uint32_t sectors_per_fat = 0, total = 0, root_cluster = 0, fsinfo = 0, backup_boot = 0;
    uint32_t data_start = 0, last_cluster = 0;
    std::string table; // the first copy, as read by reload()

    explicit fat32_image(const std::string &image_path);
    void reload();

    std::string read(uint64_t offset, size_t count) const;
    void write(uint64_t offset, const std::string &bytes) const;

    uint32_t cluster_bytes() const { return bytes_per_sector * sectors_per_cluster; }
    uint64_t cluster_offset(uint32_t cluster) const {
        return ((uint64_t)data_start + (uint64_t)(cluster - 2) * sectors_per_cluster) *
               bytes_per_sector;
    }
    uint64_t copy_offset(unsigned copy) const {
        return ((uint64_t)reserved + (uint64_t)copy * sectors_per_fat) * bytes_per_sector;
    }
    // Every copy of the table, read afresh.
    std::string tables() const;

    // An entry of the first copy as it stands (all 32 bits), and a change
    // of the whole 32 bits in every copy (kept in `table` too).
    uint32_t raw_entry(uint32_t cluster) const;
    void set_raw_entry(uint32_t cluster, uint32_t value);
    // The clusters of the chain from `first`, as the first copy links them.
    std::vector<uint32_t> chain(uint32_t first) const;

    // The offset of the entry with that 11-byte name form in the directory
    // that starts at cluster `first` (0: the root); 0 when it is not there.
    uint64_t find_entry(uint32_t first, const std::string &name11) const;
    // The offset of the entry at the end of `names` (11-byte forms), each
    // but the last a directory, from the root.
    uint64_t find_path(const std::vector<std::string> &names) const;
    uint32_t entry_cluster(uint64_t entry) const;
    void set_entry_high_word(uint64_t entry, uint16_t high) const;

    uint32_t free_count() const; // the information sector's
    uint32_t next_free() const;
    void set_fsinfo(uint32_t free_count, uint32_t next_free) const;
    uint32_t free_clusters() const; // counted in the first copy

    // A file of `clusters` clusters from `first` on, in one run, its entry
    // written at `slot`; the information sector's free count set true.
    void put_filler(uint64_t slot, const std::string &name11, uint32_t first, uint32_t clusters);
};

// What mtype reads of `dos` (::/SUB/FILE.TXT); "<missing>" when it fails.
std::string mtype_file(const std::string &image, const std::string &dos);
// What The Sleuth Kit's icat reads of the file at `path` (/SUB/FILE.TXT),
// found by ifind; "<missing>" when it is not found.
std::string icat_file(const std::string &image, const std::string &path);

#endif
