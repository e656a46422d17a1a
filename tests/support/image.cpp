// image.cpp - making, filling and editing FAT images for the tests.
#include "support/image.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/driver.h"

namespace {

// Spaces and other shell characters pass unchanged, but a single quote inside the text would end
// the quoting, so paths and names must not contain one.
std::string shell_quoted(const std::string &text) {
    return "'" + text + "'";
}

// mtools refuses images whose geometry it would not expect on a floppy
// unless told not to check.
std::string mtools(const std::string &command) {
    // MTOOLS_NO_VFAT stops mtools from adding long-name entries for names that are legal in DOS
    // but for their case. Both settings hold only for the one command that follows them.
    return "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 " + command;
}

unsigned get16(const std::string &bytes, size_t offset) {
    return (unsigned char)bytes[offset] | ((unsigned char)bytes[offset + 1] << 8);
}

} // namespace

// The old file is removed first because mkfs.fat -C will not create over an existing one. The
// status checked is that of mkfs.fat, the last command of the line.
void make_volume(const std::string &path, unsigned kib, const std::string &options) {
    std::string output;
    int status = host_command("rm -f " + shell_quoted(path) + "; mkfs.fat -C " + options + " " +
                                  shell_quoted(path) + " " + std::to_string(kib) + " 2>&1",
                              &output);
    ASSERT_EQ(status, 0) << output;
}

// With -o mcopy replaces a file of the same name without asking; a question would have nobody to
// answer it in a test.
void image_copy_in(const std::string &image, const std::string &host, const std::string &dos) {
    std::string output;
    ASSERT_EQ(host_command(mtools("mcopy -o -i " + shell_quoted(image) + " " + shell_quoted(host) +
                                  " " + shell_quoted(dos) + " 2>&1"),
                           &output),
              0)
        << output;
}

void image_mkdir(const std::string &image, const std::string &dos) {
    std::string output;
    ASSERT_EQ(
        host_command(mtools("mmd -i " + shell_quoted(image) + " " + shell_quoted(dos) + " 2>&1"),
                     &output),
        0)
        << output;
}

void image_delete(const std::string &image, const std::string &dos) {
    std::string output;
    ASSERT_EQ(
        host_command(mtools("mdel -i " + shell_quoted(image) + " " + shell_quoted(dos) + " 2>&1"),
                     &output),
        0)
        << output;
}

// Copies the file out beside the image as "<image>.out", reads it and deletes it. Removing any
// leftover first keeps the bytes of an earlier call out of the result.
std::string image_file(const std::string &image, const std::string &dos) {
    std::string out = image + ".out";
    host_command("rm -f " + shell_quoted(out));
    if (host_command(mtools("mcopy -n -i " + shell_quoted(image) + " " + shell_quoted(dos) + " " +
                            shell_quoted(out))) != 0)
        return "<missing>";
    std::string bytes = read_file(out);
    host_command("rm -f " + shell_quoted(out));
    return bytes;
}

// The report is filled in on success as well as on failure; pass null when it is not wanted.
bool volume_clean(const std::string &image, std::string *report) {
    std::string output;
    int status = host_command("fsck.fat -n " + shell_quoted(image) + " 2>&1", &output);
    if (report) *report = output;
    return status == 0;
}

volume_image::volume_image(const std::string &image_path) : path(image_path) {
    reload();
}

// Loads the whole image. Later edits change only `bytes` until save() writes them out, so a
// reload() before save() drops them.
void volume_image::reload() {
    bytes = read_file(path);
    bytes_per_sector = get16(bytes, 11);
    sectors_per_cluster = (unsigned char)bytes[13];
    reserved = get16(bytes, 14);
    fats = (unsigned char)bytes[16];
    root_entries = get16(bytes, 17);
    total = get16(bytes, 19);
    if (total == 0) total = get16(bytes, 32) | get16(bytes, 34) << 16;
    sectors_per_fat = get16(bytes, 22);
    root_start = reserved + fats * sectors_per_fat;
    // On a 1.44 MB floppy with 1 reserved sector, two tables of 9 sectors and 224 root entries,
    // root_start is 19, the root takes 224 * 32 / 512 = 14 sectors and data_start is 33. The
    // checks for zero here and in the next line avoid a division by zero.
    data_start = bytes_per_sector ? root_start + root_entries * 32 / bytes_per_sector : 0;
    unsigned clusters = sectors_per_cluster ? (total - data_start) / sectors_per_cluster : 0;
    // The cluster count alone decides the width of a table entry: the same floppy has 2880 - 33 =
    // 2847 clusters, so 12 bits.
    bits = clusters < 4085 ? 12 : 16;
}

void volume_image::save() const {
    write_file(path, bytes);
}

std::string volume_image::fat_copy(unsigned copy) const {
    return bytes.substr((size_t)(reserved + copy * sectors_per_fat) * bytes_per_sector,
                        (size_t)sectors_per_fat * bytes_per_sector);
}

unsigned volume_image::entry(unsigned cluster) const {
    size_t base = (size_t)reserved * bytes_per_sector;
    if (bits == 16) return get16(bytes, base + 2 * cluster);
    // Two 12-bit entries share three bytes. Cluster 4 starts at byte 6 and takes the low 12 bits
    // of the word there; cluster 5 starts at byte 7 and takes the high 12 bits.
    unsigned word = get16(bytes, base + 3 * cluster / 2);
    return (cluster & 1) ? word >> 4 : word & 0x0FFF;
}

// Writes every table copy in memory, so they stay alike, while entry() reads back the first.
void volume_image::set_entry(unsigned cluster, unsigned value) {
    for (unsigned copy = 0; copy < fats; ++copy) {
        size_t base = (size_t)(reserved + copy * sectors_per_fat) * bytes_per_sector;
        if (bits == 16) {
            bytes[base + 2 * cluster] = (char)(value & 0xFF);
            bytes[base + 2 * cluster + 1] = (char)(value >> 8);
            continue;
        }
        size_t offset = base + 3 * cluster / 2;
        unsigned word = get16(bytes, offset);
        // The word also holds four bits of the neighbouring entry, which must survive. Setting
        // cluster 5 to 0xABC in a word of 0x1237 gives 0xABC7.
        word = (cluster & 1) ? ((value & 0x0FFF) << 4) | (word & 0x000F)
                             : (word & 0xF000) | (value & 0x0FFF);
        bytes[offset] = (char)(word & 0xFF);
        bytes[offset + 1] = (char)(word >> 8);
    }
}

// Replaces the whole 32-byte slot, with the name padded or cut to 11 bytes. It links no clusters:
// a file longer than one cluster needs its chain made with set_entry().
void volume_image::put_entry(size_t offset, const std::string &name11, unsigned attrib,
                             unsigned cluster, uint32_t size) {
    std::string entry(32, '\0');
    entry.replace(0, 11, (name11 + std::string(11, ' ')).substr(0, 11));
    entry[11] = (char)attrib;
    entry[22] = 0x00;
    entry[23] = 0x60; // 12:00
    entry[24] = 0x21;
    entry[25] = 0x5A; // 2025-01-01
    entry[26] = (char)(cluster & 0xFF);
    entry[27] = (char)(cluster >> 8);
    for (int i = 0; i < 4; ++i)
        entry[28 + i] = (char)(size >> (8 * i));
    bytes.replace(offset, 32, entry);
}

// Returns an offset into `bytes`, or npos. The name is not padded here as it is in put_entry(), so
// it must be the full 11 bytes.
size_t volume_image::find_entry(unsigned first, const std::string &name11) const {
    auto scan = [&](unsigned sector) -> size_t {
        for (unsigned i = 0; i < bytes_per_sector / 32; ++i)
            if (bytes.compare(slot(sector, i), 11, name11) == 0) return slot(sector, i);
        return std::string::npos;
    };
    // The root directory is a fixed run of sectors before the data area, not a chain, so it is
    // searched by sector.
    if (first == 0) {
        for (unsigned s = root_start; s < data_start; ++s)
            if (scan(s) != std::string::npos) return scan(s);
        return std::string::npos;
    }
    // The limit of 70000 hops is more than a 16-bit table can have entries, so it cuts off only a
    // chain that loops.
    for (unsigned cluster = first, hops = 0; cluster >= 2 && hops < 70000; ++hops) {
        for (unsigned s = 0; s < sectors_per_cluster; ++s)
            if (scan(cluster_sector(cluster) + s) != std::string::npos)
                return scan(cluster_sector(cluster) + s);
        cluster = entry(cluster);
        // Values from 0xFF7 (0xFFF7 with 16 bits) up are the bad-cluster and end marks, not links.
        if (cluster >= (bits == 16 ? 0xFFF7u : 0xFF7u)) break;
    }
    return std::string::npos;
}
