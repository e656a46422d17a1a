// image.h - FAT images for the tests that read and write volumes: made with
// mkfs.fat and filled with mtools, then read and edited byte by byte where a test needs an exact
// layout (a directory entry in a given slot, a given allocation pattern).
// The geometry here is read straight from the boot sector, apart from the
// frame's own model, so the tests check the frame against the disk.
#ifndef TESTS_SUPPORT_IMAGE_H
#define TESTS_SUPPORT_IMAGE_H

#include <stdint.h>

#include <string>

// mkfs.fat -C <path> <kib> <options>; fails the test when it does not work.
void make_volume(const std::string &path, unsigned kib, const std::string &options = "");
// mcopy of a host file into the image (the DOS path such as ::/SUB/FILE.TXT),
// mmd, mdel; each fails the test when mtools refuses.
void image_copy_in(const std::string &image, const std::string &host, const std::string &dos);
void image_mkdir(const std::string &image, const std::string &dos);
void image_delete(const std::string &image, const std::string &dos);
// The bytes of a file in the image (mcopy out); "<missing>" when absent.
std::string image_file(const std::string &image, const std::string &dos);
// fsck.fat -n: 1 when it reports nothing to fix; its output in *report.
bool volume_clean(const std::string &image, std::string *report = nullptr);

struct volume_image {
    std::string path;
    std::string bytes;

    unsigned bytes_per_sector = 0, sectors_per_cluster = 0, reserved = 0, fats = 0;
    unsigned root_entries = 0, total = 0, sectors_per_fat = 0;
    unsigned root_start = 0, data_start = 0, bits = 12;

    explicit volume_image(const std::string &image_path);
    void reload();
    void save() const;

    // Sectors are bytes_per_sector long (512 on most volumes).
    std::string sector(unsigned n) const {
        return bytes.substr((size_t)n * bytes_per_sector, bytes_per_sector);
    }
    unsigned char *at(size_t offset) { return reinterpret_cast<unsigned char *>(&bytes[offset]); }
    std::string fat_copy(unsigned copy) const;

    // An allocation-table entry of the first copy, and a change to it in
    // every copy.
    unsigned entry(unsigned cluster) const;
    void set_entry(unsigned cluster, unsigned value);

    unsigned cluster_sector(unsigned cluster) const {
        return data_start + (cluster - 2) * sectors_per_cluster;
    }
    // The byte offset of entry `index` of root-directory sector `n` (0 = the
    // root's first sector), and of a directory sector by absolute number.
    size_t root_slot(unsigned n, unsigned index) const {
        return (size_t)(root_start + n) * bytes_per_sector + index * 32;
    }
    size_t slot(unsigned sector, unsigned index) const {
        return (size_t)sector * bytes_per_sector + index * 32;
    }
    // Writes a 32-byte entry: 11-byte name form, attribute, cluster, size.
    void put_entry(size_t offset, const std::string &name11, unsigned attrib, unsigned cluster,
                   uint32_t size);
    // Where the entry with that 11-byte name form lies in a directory that
    // starts at cluster `first` (0: the root); npos when it is not there.
    size_t find_entry(unsigned first, const std::string &name11) const;
};

#endif
