// partitions_test.cpp - where the machine finds a volume drive's FAT volume
// (machine/sectors/partitions.h) in disks that sgdisk, sfdisk and fdisk made, with
// FAT volumes that mkfs.fat made inside them: the rule without a chosen
// number, every kind of chosen number, a GPT whose primary header or array
// is damaged, 4096-byte sectors, a chain of extended boot records that
// loops, and the reason given for each image that holds no FAT volume.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "machine/sectors/partitions.h"
#include "support/driver.h"

namespace {

void run_ok(const std::string &command) {
    std::string output;
    ASSERT_EQ(host_command(command + " 2>&1", &output), 0) << command << "\n" << output;
}

// Flips one byte of a file at `offset`.
void flip(const std::string &path, uint64_t offset) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg((std::streamoff)offset);
    char c = 0;
    f.read(&c, 1);
    f.seekp((std::streamoff)offset);
    c = (char)(c ^ 0x5A);
    f.write(&c, 1);
}

// Writes `count` bytes of `value` at `offset`.
void fill(const std::string &path, uint64_t offset, size_t count, char value) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((std::streamoff)offset);
    std::string bytes(count, value);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

void put_le32_at(const std::string &path, uint64_t offset, uint32_t value) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((std::streamoff)offset);
    char b[4] = {(char)value, (char)(value >> 8), (char)(value >> 16), (char)(value >> 24)};
    f.write(b, 4);
}

// The place found in the image at `path`, read as the sector layer reads.
volume_place place_in(const std::string &path, int partition) {
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    image_reader read = [fd](uint64_t offset, void *buffer, size_t count) {
        return pread(fd, buffer, count, (off_t)offset) == (ssize_t)count;
    };
    off_t end = lseek(fd, 0, SEEK_END);
    volume_place place = find_volume_place(read, end < 0 ? 0 : (uint64_t)end, partition);
    close(fd);
    return place;
}

const uint64_t MiB = 1024 * 1024;

// A GPT disk of 40 MiB: 1 a blank Linux partition, 2 a blank basic-data
// one, 3 basic data with FAT16, 4 EFI System with FAT12.
std::string gpt_disk(const scratch_dir &dir) {
    std::string disk = dir / "gpt.img";
    run_ok("truncate -s 40M " + sh_quote(disk) +
           " && sgdisk -n 1:2048:4095 -t 1:8300 -n 2:4096:6143 -t 2:0700"
           " -n 3:6144:+20M -t 3:0700 -n 4:0:+4M -t 4:ef00 " +
           sh_quote(disk) + " >/dev/null");
    run_ok("mkfs.fat -F 16 -s 1 --offset 6144 " + sh_quote(disk) + " 20480 >/dev/null");
    run_ok("mkfs.fat -F 12 --offset " + std::to_string(6144 + 40960) + " " + sh_quote(disk) +
           " 4096 >/dev/null");
    return disk;
}

// An MBR disk of 40 MiB (sfdisk): 1 a blank Linux primary, 2 an extended
// partition holding 5, a blank Linux logical one, and 6, FAT16. With
// `fat_primary`, partition 1 is FAT16 instead.
std::string mbr_disk(const scratch_dir &dir, bool fat_primary) {
    std::string disk = dir / (fat_primary ? "mbr1.img" : "mbr.img");
    run_ok("truncate -s 40M " + sh_quote(disk) +
           " && printf 'label: dos\\nstart=2048, size=4096, type=" + (fat_primary ? "6" : "83") +
           "\\nstart=6144, type=5\\nstart=8192, size=2048, type=83"
           "\\nstart=12288, size=40960, type=6\\n' | sfdisk -q " +
           sh_quote(disk));
    run_ok("mkfs.fat -F 16 -s 1 --offset 12288 " + sh_quote(disk) + " 20480 >/dev/null");
    if (fat_primary) run_ok("mkfs.fat -F 12 --offset 2048 " + sh_quote(disk) + " 2048 >/dev/null");
    return disk;
}

struct place_case {
    const char *what;
    int partition;
    uint64_t base, span; // span 0: nothing served; UINT64_MAX: to the image's end
    std::string problem;
};

void expect_places(const std::string &disk, const std::vector<place_case> &cases) {
    for (const place_case &c : cases) {
        volume_place p = place_in(disk, c.partition);
        EXPECT_EQ(p.base, c.base) << c.what;
        EXPECT_EQ(p.span, c.span) << c.what;
        EXPECT_EQ(p.problem, c.problem) << c.what;
    }
}

TEST(VolumePlace, GptTheFirstFatPartitionOfTheRightTypeOrTheChosenOne) {
    scratch_dir dir;
    std::string disk = gpt_disk(dir);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    expect_places(
        disk,
        {
            {"the rule: basic data with FAT", 0, 6144 * 512, 20 * MiB, ""},
            {"chosen: the EFI System one", 4, 47104 * 512, 4 * MiB, ""},
            {"chosen: the same as the rule", 3, 6144 * 512, 20 * MiB, ""},
            {"chosen: a blank Linux one", 1, 2048 * 512, MiB,
             "no FAT volume (partition 1 is blank)"},
            {"chosen: a blank basic-data one", 2, 4096 * 512, MiB,
             "no FAT volume (partition 2 is blank)"},
            {"chosen: an unused entry", 5, 0, 0, "no FAT volume (no partition 5)"},
            {"chosen: past the entries", 129, 0, 0, "no FAT volume (no partition 129)"},
            {"a setting that names no number", -1, 0, 0, "no FAT volume (no partition number)"},
        });
}

// A damaged primary header or array: the backup header (at the LBA the
// primary names, or at the disk's last one) gives the same partitions.
TEST(VolumePlace, GptDamagedPrimaryFallsBackToTheBackup) {
    struct damage {
        const char *what;
        uint64_t offset;
        size_t zeros; // 0: flip the byte
    } cases[] = {
        {"a byte of the header", 512 + 40, 0},
        {"a byte of the entry array", 1024 + 128 + 33, 0},
        {"the whole header gone", 512, 512},
        {"the whole array gone", 1024, 32 * 512},
    };
    scratch_dir dir;
    std::string whole = gpt_disk(dir), disk = dir / "damaged.img";
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (const damage &d : cases) {
        run_ok("cp --sparse=always " + sh_quote(whole) + " " + sh_quote(disk));
        if (d.zeros)
            fill(disk, d.offset, d.zeros, '\0');
        else
            flip(disk, d.offset);
        SCOPED_TRACE(d.what);
        expect_places(disk, {{"the rule", 0, 6144 * 512, 20 * MiB, ""},
                             {"chosen", 4, 47104 * 512, 4 * MiB, ""}});
        // sgdisk agrees that the primary is damaged and the backup whole.
        std::string report;
        host_command("sgdisk -v " + sh_quote(disk) + " 2>&1", &report);
        EXPECT_NE(report.find("backup"), std::string::npos) << report;
        // Both damaged: no table, and nothing chosen is served.
        flip(disk, 40 * MiB - 512 + 40);
        expect_places(disk, {{"both headers", 0, 0, UINT64_MAX,
                              "no FAT volume (GPT whose headers are both damaged)"},
                             {"both headers, chosen", 3, 0, 0,
                              "no FAT volume (GPT whose headers are both damaged)"}});
    }
}

TEST(VolumePlace, GptWithNoFatPartition) {
    scratch_dir dir;
    std::string disk = dir / "linux.img";
    run_ok("truncate -s 8M " + sh_quote(disk) +
           " && sgdisk -n 1:2048:+4M -t 1:8300 -n 2:0:0 -t 2:8300 " + sh_quote(disk) +
           " >/dev/null");
    // A FAT volume in a Linux partition is no FAT partition of the rule,
    // but it can be chosen.
    run_ok("mkfs.fat -F 12 --offset 2048 " + sh_quote(disk) + " 1024 >/dev/null");
    expect_places(disk,
                  {{"the rule", 0, 0, UINT64_MAX, "no FAT volume (GPT with no FAT partition)"},
                   {"chosen", 1, 2048 * 512, 4 * MiB, ""}});
}

// fdisk -b 4096: a GPT of 4096-byte sectors, its EFI System partition
// formatted with 4096-byte sectors.
TEST(VolumePlace, GptOf4096ByteSectors) {
    scratch_dir dir;
    std::string disk = dir / "gpt4k.img";
    run_ok("truncate -s 24M " + sh_quote(disk) +
           " && printf 'g\\nn\\n1\\n256\\n+16M\\nt\\n1\\nn\\n2\\n\\n+5M\\nw\\n' | fdisk -b 4096 " +
           sh_quote(disk) + " >/dev/null");
    run_ok("mkfs.fat -F 16 -S 4096 -s 1 --offset 256 " + sh_quote(disk) + " 16384 >/dev/null");
    expect_places(disk, {{"the rule", 0, 256 * 4096, 16 * MiB, ""},
                         {"chosen 1", 1, 256 * 4096, 16 * MiB, ""},
                         {"chosen 2: blank", 2, (256 + 4096) * 4096, 5 * MiB,
                          "no FAT volume (partition 2 is blank)"}});
    // The primary header gone: the backup, at the last 4096-byte sector.
    fill(disk, 4096, 4096, '\0');
    expect_places(disk, {{"the backup", 0, 256 * 4096, 16 * MiB, ""}});
}

TEST(VolumePlace, MbrPrimariesAndLogicalPartitions) {
    scratch_dir dir;
    std::string only_logical = mbr_disk(dir, false);
    std::string with_primary = mbr_disk(dir, true);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    expect_places(
        only_logical,
        {
            // No FAT primary: the first FAT logical partition.
            {"the rule", 0, 12288 * 512, 20 * MiB, ""},
            {"chosen 6", 6, 12288 * 512, 20 * MiB, ""},
            {"chosen 1: Linux, blank", 1, 2048 * 512, 2 * MiB,
             "no FAT volume (partition 1 is blank)"},
            {"chosen 5: Linux, blank", 5, 8192 * 512, MiB, "no FAT volume (partition 5 is blank)"},
            {"chosen 2: the extended one", 2, 0, 0,
             "no FAT volume (partition 2 is an extended partition)"},
            {"chosen 3: an empty slot", 3, 0, 0, "no FAT volume (no partition 3)"},
            {"chosen 7: past the chain", 7, 0, 0, "no FAT volume (no partition 7)"},
        });
    expect_places(with_primary, {
                                    // A FAT primary comes first, as it always did.
                                    {"the rule", 0, 2048 * 512, 2 * MiB, ""},
                                    {"chosen 6", 6, 12288 * 512, 20 * MiB, ""},
                                });
}

// A chain of extended boot records that comes back on itself ends where
// it loops; the partitions before are still there.
TEST(VolumePlace, ExtendedChainThatLoopsEnds) {
    scratch_dir dir;
    std::string disk = mbr_disk(dir, false);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The second record (where the first one's link leads) links back to
    // the first, at the extended partition's start (0 sectors from it).
    const uint64_t first = 6144;
    std::string link = read_file_at(disk, first * 512 + 446 + 16 + 8, 4);
    ASSERT_EQ(link.size(), 4u);
    uint64_t second =
        first + ((unsigned char)link[0] | (unsigned char)link[1] << 8 |
                 (unsigned char)link[2] << 16 | (uint32_t)(unsigned char)link[3] << 24);
    put_le32_at(disk, second * 512 + 446 + 16 + 8, 0);
    put_le32_at(disk, second * 512 + 446 + 16 + 12, 2048);
    fill(disk, second * 512 + 446 + 16 + 4, 1, 0x05);
    expect_places(disk, {{"the rule", 0, 12288 * 512, 20 * MiB, ""},
                         {"chosen 7", 7, 0, 0, "no FAT volume (no partition 7)"}});
    // The first record linking to itself: partition 5 alone.
    put_le32_at(disk, first * 512 + 446 + 16 + 8, 0);
    expect_places(disk, {{"chosen 6", 6, 0, 0, "no FAT volume (no partition 6)"},
                         {"the rule", 0, 0, UINT64_MAX,
                          "no FAT volume (partition table with no FAT partition)"}});
}

// Images that hold no FAT volume where the rule looks: the reason each gives.
TEST(VolumePlace, ReasonsOfImagesWithoutAFatVolume) {
    scratch_dir dir;
    std::string image = dir / "x.img";
    auto reason = [&](int partition) { return place_in(image, partition).problem; };

    write_file(image, "");
    EXPECT_EQ(reason(0), "no FAT volume (the file is empty)");
    write_file(image, std::string(100, 'x'));
    EXPECT_EQ(reason(0), "no FAT volume (the file is shorter than one sector)");
    run_ok("rm -f " + sh_quote(image) + " && truncate -s 1M " + sh_quote(image));
    EXPECT_EQ(reason(0), "no FAT volume (sector 0 is blank)");
    write_file(image, std::string(4096, 'x'));
    EXPECT_EQ(reason(0), "no FAT volume (sector 0 holds no FAT boot sector)");
    if (host_command("command -v mkfs.ext2 >/dev/null") == 0) {
        run_ok("rm -f " + sh_quote(image) + " && mkfs.ext2 -q " + sh_quote(image) + " 1024");
        EXPECT_EQ(reason(0), "no FAT volume (sector 0 holds an ext2, ext3 or ext4 file system)");
    }
    // A FAT volume cut short, and one without a table chosen by number.
    run_ok("rm -f " + sh_quote(image) + " && mkfs.fat -C " + sh_quote(image) + " 1440 >/dev/null");
    EXPECT_EQ(reason(0), "");
    volume_place chosen = place_in(image, 1);
    EXPECT_EQ(chosen.span, 0u);
    EXPECT_EQ(chosen.problem,
              "no FAT volume (partition 1 chosen, but the image has no partition table)");
    run_ok("truncate -s 100K " + sh_quote(image));
    EXPECT_EQ(reason(0), "the image is shorter than its volume");
    // A damaged boot sector: the codec's reason.
    run_ok("rm -f " + sh_quote(image) + " && mkfs.fat -C " + sh_quote(image) + " 1440 >/dev/null");
    fill(image, 13, 1, '\0');
    EXPECT_EQ(reason(0), "no FAT volume (sector 0: bad sectors per cluster)");
    // A table whose FAT partition is shorter than the volume in it.
    std::string disk = dir / "short.img";
    run_ok("truncate -s 30M " + sh_quote(disk) +
           " && printf 'label: dos\\nstart=2048, size=20480, type=6\\n' | sfdisk -q " +
           sh_quote(disk));
    run_ok("mkfs.fat -F 16 -s 1 --offset 2048 " + sh_quote(disk) + " 20480 >/dev/null");
    expect_places(disk, {{"a short partition", 0, 2048 * 512, 10 * MiB,
                          "the partition is shorter than its volume"}});
}

} // namespace
