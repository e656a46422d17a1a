// fat32_image.cpp - reading and editing FAT32 images in place for the tests.
#include "support/fat32_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/driver.h"

namespace {

// Builds the value from the highest byte down, so the bytes 78 56 34 12 give 0x12345678. The cast
// to unsigned char matters where char is signed: without it a byte of 0x80 or more would set all
// the bits above it.
uint32_t get32(const std::string &bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | (unsigned char)bytes[at + i];
    return v;
}

unsigned get16(const std::string &bytes, size_t at) {
    return (unsigned char)bytes[at] | (unsigned char)bytes[at + 1] << 8;
}

std::string le32_bytes(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = (char)(v >> (8 * i));
    return s;
}

} // namespace

fat32_image::fat32_image(const std::string &image_path) : path(image_path) {
    reload();
}

// Works out the layout from the boot sector, then loads the first table copy. The table comes last
// because copy_offset() needs the reserved, sectors_per_fat and bytes_per_sector just read. Call
// this again after another program changed the image: raw_entry(), chain() and free_clusters()
// look only at the copy in memory.
void fat32_image::reload() {
    std::string boot = read(0, 512);
    bytes_per_sector = get16(boot, 11);
    sectors_per_cluster = (unsigned char)boot[13];
    reserved = get16(boot, 14);
    fats = (unsigned char)boot[16];
    total = get16(boot, 19) ? get16(boot, 19) : get32(boot, 32);
    sectors_per_fat = get32(boot, 36);
    root_cluster = get32(boot, 44);
    fsinfo = get16(boot, 48);
    backup_boot = get16(boot, 50);
    data_start = reserved + fats * sectors_per_fat;
    // Cluster numbers start at 2, so the last one is the count plus 1: 1000 data clusters are
    // numbered 2 to 1001.
    last_cluster = (total - data_start) / sectors_per_cluster + 1;
    table = read(copy_offset(0), (size_t)sectors_per_fat * bytes_per_sector);
}

// A failed open or a short read fails the test but still returns `count` bytes, zero where nothing
// was read, so callers can index the result without checking its length.
std::string fat32_image::read(uint64_t offset, size_t count) const {
    std::string bytes(count, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return bytes;
    EXPECT_EQ(pread(fd, &bytes[0], count, (off_t)offset), (ssize_t)count) << path;
    close(fd);
    return bytes;
}

// The image must exist, since nothing here creates it. The ASSERT leaves only this function; the
// caller runs on after a failed open.
void fat32_image::write(uint64_t offset, const std::string &bytes) const {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), (off_t)offset), (ssize_t)bytes.size());
    close(fd);
}

std::string fat32_image::tables() const {
    return read(copy_offset(0), (size_t)fats * sectors_per_fat * bytes_per_sector);
}

uint32_t fat32_image::raw_entry(uint32_t cluster) const {
    return get32(table, 4 * (size_t)cluster);
}

// Changes the table in memory and every copy on disk together, so later chain() calls see the edit
// without a reload(). The information sector is left as it was.
void fat32_image::set_raw_entry(uint32_t cluster, uint32_t value) {
    table.replace(4 * (size_t)cluster, 4, le32_bytes(value));
    for (unsigned copy = 0; copy < fats; ++copy)
        write(copy_offset(copy) + 4ull * cluster, le32_bytes(value));
}

// Ends at a link outside 2 to last_cluster, which covers both a free entry (0) and the end mark
// 0x0FFFFFFF. The size limit ends a chain that loops back on itself. The top four bits of an entry
// are not part of the link and are masked off.
std::vector<uint32_t> fat32_image::chain(uint32_t first) const {
    std::vector<uint32_t> clusters;
    for (uint32_t c = first; c >= 2 && c <= last_cluster && clusters.size() <= last_cluster;
         c = raw_entry(c) & 0x0FFFFFFF)
        clusters.push_back(c);
    return clusters;
}

// Compares the raw 11 bytes of each 32-byte slot, so the name must be padded as on disk ("FILE
// TXT"). An offset of 0 can mean "not there" because the boot sector lies at 0, never a directory.
uint64_t fat32_image::find_entry(uint32_t first, const std::string &name11) const {
    if (first == 0) first = root_cluster;
    for (uint32_t cluster : chain(first)) {
        std::string bytes = read(cluster_offset(cluster), cluster_bytes());
        for (size_t at = 0; at < bytes.size(); at += 32)
            if (bytes.compare(at, 11, name11) == 0) return cluster_offset(cluster) + at;
    }
    return 0;
}

uint64_t fat32_image::find_path(const std::vector<std::string> &names) const {
    uint32_t dir = 0;
    uint64_t at = 0;
    for (const std::string &name : names) {
        at = find_entry(dir, name);
        if (at == 0) return 0;
        dir = entry_cluster(at);
    }
    return at;
}

// The cluster number is split in the entry: high word at 20, low word at 26. Words of 1 and 2 give
// 0x10002.
uint32_t fat32_image::entry_cluster(uint64_t entry) const {
    std::string e = read(entry, 32);
    return (uint32_t)get16(e, 20) << 16 | get16(e, 26);
}

void fat32_image::set_entry_high_word(uint64_t entry, uint16_t high) const {
    write(entry + 20, std::string{(char)(high & 0xFF), (char)(high >> 8)});
}

uint32_t fat32_image::free_count() const {
    return get32(read((uint64_t)fsinfo * bytes_per_sector + 488, 4), 0);
}

uint32_t fat32_image::next_free() const {
    return get32(read((uint64_t)fsinfo * bytes_per_sector + 492, 4), 0);
}

// The free count and the next free cluster lie side by side, at 488 and 492, so one write of eight
// bytes sets both.
void fat32_image::set_fsinfo(uint32_t count, uint32_t next) const {
    write((uint64_t)fsinfo * bytes_per_sector + 488, le32_bytes(count) + le32_bytes(next));
}

uint32_t fat32_image::free_clusters() const {
    uint32_t count = 0;
    for (uint32_t c = 2; c <= last_cluster; ++c)
        if ((raw_entry(c) & 0x0FFFFFFF) == 0) ++count;
    return count;
}

void fat32_image::put_filler(uint64_t slot, const std::string &name11, uint32_t first,
                             uint32_t clusters) {
    std::string links;
    // Each cluster links to the next and the last gets the end mark: with `first` 10 and three
    // clusters, 10 holds 11, 11 holds 12 and 12 holds 0x0FFFFFFF. Nothing here checks that the run
    // is free or inside the volume; the caller must choose it so.
    for (uint32_t i = 0; i < clusters; ++i)
        links += le32_bytes(i + 1 == clusters ? 0x0FFFFFFF : first + i + 1);
    table.replace(4 * (size_t)first, links.size(), links);
    // The links are consecutive, so each copy takes one write, where set_raw_entry() would open
    // the image once per cluster and copy.
    for (unsigned copy = 0; copy < fats; ++copy)
        write(copy_offset(copy) + 4ull * first, links);
    std::string entry(32, '\0');
    entry.replace(0, 11, name11);
    entry[11] = 0x20;
    entry[20] = (char)((first >> 16) & 0xFF);
    entry[21] = (char)(first >> 24);
    entry[23] = 0x60; // 12:00
    entry[24] = 0x21;
    entry[25] = 0x5A; // 2025-01-01
    entry[26] = (char)(first & 0xFF);
    entry[27] = (char)((first >> 8) & 0xFF);
    entry.replace(28, 4, le32_bytes(clusters * cluster_bytes()));
    write(slot, entry);
    // Must come after the change to `table`, because free_clusters() counts there. The next free
    // cluster is written back unchanged.
    set_fsinfo(free_clusters(), next_free());
}

std::string mtype_file(const std::string &image, const std::string &dos) {
    std::string out;
    if (host_command("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' '" + dos + "' 2>/dev/null",
                     &out) != 0)
        return "<missing>";
    return out;
}

std::string icat_file(const std::string &image, const std::string &path) {
    std::string inode;
    // The output of ifind becomes part of the next command, so anything but digits and newlines
    // counts as not found, even when ifind reports success.
    if (host_command("ifind -n '" + path + "' '" + image + "' 2>/dev/null", &inode) != 0 ||
        inode.empty() || inode.find_first_not_of("0123456789\n") != std::string::npos)
        return "<missing>";
    // A newline left after the inode number would end the icat command early and cut off its
    // redirection.
    inode.erase(inode.find_last_not_of('\n') + 1);
    std::string out;
    if (host_command("icat '" + image + "' " + inode + " 2>/dev/null", &out) != 0)
        return "<missing>";
    return out;
}
