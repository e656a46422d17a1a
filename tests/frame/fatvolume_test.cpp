// fatvolume_test.cpp - the frame's volume model and the machine's volume
// drives: geometry and its range check, the 12/16-bit decision, entry
// packing and bounds, cluster positions, storing the table, and absolute
// sectors with their status codes, on real images made with mkfs.fat.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "frame/dos.h"
#include "frame/fatvolume.h"
#include "frame/frame.h"
#include "frame/sectors.h"
#include "machine/drives/machine.h"
#include "support/driver.h"
#include "support/image.h"
#include "support/seeded.h"

namespace {

struct boot_fields {
    unsigned bps = 512, spc = 1, reserved = 1, fats = 2, root = 224, total = 2880, spf = 9;
    uint32_t total32 = 0;
};

std::vector<unsigned char> boot_sector(const boot_fields &f) {
    std::vector<unsigned char> boot(512, 0);
    auto put16 = [&boot](size_t at, unsigned v) {
        boot[at] = (unsigned char)(v & 0xFF);
        boot[at + 1] = (unsigned char)(v >> 8);
    };
    put16(11, f.bps);
    boot[13] = (unsigned char)f.spc;
    put16(14, f.reserved);
    boot[16] = (unsigned char)f.fats;
    put16(17, f.root);
    put16(19, f.total);
    boot[21] = 0xF0;
    put16(22, f.spf);
    put16(32, f.total32 & 0xFFFF);
    put16(34, f.total32 >> 16);
    return boot;
}

// Maps drive A: to `host` in this process, the way a program sees it.
void map_drive_a(const std::string &host, const char *protect = "") {
    setenv("ORVANDEL_A", host.c_str(), 1);
    setenv("ORVANDEL_PROTECT", protect, 1);
    machine_reset();
}

// A table image for entry tests: `size` bytes of zeros, followed by guard
// bytes that no entry access may touch.
struct table_fixture {
    std::vector<unsigned char> memory;
    table_fixture(uint32_t size, uint8_t bits, uint32_t limit) : memory(size + 64, 0xA5) {
        memset(memory.data(), 0, size);
        fat_image = memory.data();
        fat_image_size = size;
        fat_bits = bits;
        cluster_limit = limit;
    }
    bool guard_intact(uint32_t size) const {
        for (size_t i = size; i < memory.size(); ++i)
            if (memory[i] != 0xA5) return false;
        return true;
    }
};

} // namespace

TEST(FatEntries, TwelveBitPackingSharesTheMiddleByte) {
    table_fixture t(512, 12, 2000);
    fat_image[3] = 0x03;
    fat_image[4] = 0x40;
    fat_image[5] = 0x00;
    uint32_t value = 0;
    EXPECT_EQ(read_fat_entry(2, &value), 0);
    EXPECT_EQ(value, 0x003);
    EXPECT_EQ(read_fat_entry(3, &value), 0);
    EXPECT_EQ(value, 0x004);

    EXPECT_EQ(write_fat_entry(3, 0xFFF), 0);
    EXPECT_EQ(std::vector<unsigned char>(fat_image + 3, fat_image + 6),
              (std::vector<unsigned char>{0x03, 0xF0, 0xFF}));
    EXPECT_EQ(write_fat_entry(2, 0x123), 0);
    EXPECT_EQ(std::vector<unsigned char>(fat_image + 3, fat_image + 6),
              (std::vector<unsigned char>{0x23, 0xF1, 0xFF}));
    // A 12-bit table stores only the low 12 bits of a value.
    EXPECT_EQ(write_fat_entry(2, 0xF456), 0);
    EXPECT_EQ(read_fat_entry(2, &value), 0);
    EXPECT_EQ(value, 0x456);
    EXPECT_EQ(read_fat_entry(3, &value), 1);
    EXPECT_EQ(value, 0xFFF);
}

TEST(FatEntries, MarksAndTheirStatus) {
    struct mark {
        uint8_t bits;
        uint32_t value;
        uint16_t status;
    } marks[] = {
        {12, 0x000, 0},  {12, 0x005, 0},  {12, 0xFF7, 0},  {12, 0xFF8, 1},  {12, 0xFFF, 1},
        {16, 0x0000, 0}, {16, 0xFFF7, 0}, {16, 0xFFF8, 1}, {16, 0xFFFF, 1}, {16, 0x1234, 0},
    };
    for (const mark &m : marks) {
        table_fixture t(512, m.bits, 200);
        for (uint16_t cluster : {2, 7, 100}) {
            ASSERT_EQ(write_fat_entry(cluster, m.value), 0);
            uint32_t value = 0xBEEF;
            EXPECT_EQ(read_fat_entry(cluster, &value), m.status)
                << (int)m.bits << "-bit " << std::hex << m.value;
            EXPECT_EQ(value, m.value);
        }
    }
}

TEST(FatEntries, ClusterLimitIsTheHighestAccepted) {
    for (uint8_t bits : {12, 16}) {
        table_fixture t(512, bits, 100);
        std::vector<unsigned char> before(fat_image, fat_image + 512);
        uint32_t value = 0xBEEF;
        EXPECT_EQ(read_fat_entry(101, &value), 1);
        EXPECT_EQ(value, 0xBEEF);
        EXPECT_EQ(write_fat_entry(101, 0x0123), 1);
        EXPECT_EQ(std::vector<unsigned char>(fat_image, fat_image + 512), before);
        EXPECT_EQ(write_fat_entry(100, 0x0123), 0);
        EXPECT_EQ(read_fat_entry(100, &value), 0);
        EXPECT_EQ(value, 0x0123);
    }
}

TEST(FatEntries, NoAccessPastTheLastDataCluster) {
    // The 8 MiB FAT12 volume: 4081 data clusters, the last 4082; its table
    // holds entries up to 4095, a spare tail that is never touched.
    scratch_dir dir;
    make_volume(dir / "v.img", 8192);
    volume_image v(dir / "v.img");
    ASSERT_EQ(parse_geometry(reinterpret_cast<const unsigned char *>(v.bytes.data())), nullptr);
    ASSERT_EQ(fat_bits, 12);
    ASSERT_EQ(last_cluster, 4082);
    ASSERT_EQ(cluster_limit, 4082);
    uint32_t size = (uint32_t)sectors_per_fat * 512;
    table_fixture t(size, fat_bits, cluster_limit);
    uint32_t value = 0xBEEF;
    EXPECT_EQ(write_fat_entry(4082, 0xABC), 0);
    EXPECT_EQ(read_fat_entry(4082, &value), 0);
    EXPECT_EQ(value, 0xABC);
    value = 0xBEEF;
    EXPECT_EQ(read_fat_entry(4083, &value), 1);
    EXPECT_EQ(value, 0xBEEF);
    EXPECT_EQ(write_fat_entry(4083, 0xFFF), 1);
    EXPECT_EQ(write_fat_entry(4095, 0xFFF), 1);
    EXPECT_EQ(write_fat_entry(65535, 0xFFF), 1);
    std::vector<unsigned char> tail(fat_image + 3 * 4083 / 2 + 1, fat_image + size);
    EXPECT_EQ(tail, std::vector<unsigned char>(tail.size(), 0));
    EXPECT_TRUE(t.guard_intact(size));

    // The table's end bounds access too, for a 16-bit table smaller than
    // its volume.
    table_fixture t16(512, 16, 1000);
    EXPECT_EQ(write_fat_entry(255, 0x1234), 0);
    EXPECT_EQ(write_fat_entry(256, 0x1234), 1);
    EXPECT_EQ(read_fat_entry(256, &value), 1);
    EXPECT_TRUE(t16.guard_intact(512));
}

// mkfs.fat -F 12 -s 64 on 1437 KiB: 2,864 sectors, data from sector 35, so
// the last data cluster is 45 although total / per cluster is 44.
TEST(FatEntries, TheLastDataClusterIsReachable) {
    scratch_dir dir;
    make_volume(dir / "v.img", 1437, "-F 12 -s 64");
    volume_image v(dir / "v.img");
    ASSERT_EQ(v.total, 2864u);
    ASSERT_EQ(parse_geometry(reinterpret_cast<const unsigned char *>(v.bytes.data())), nullptr);
    EXPECT_EQ(data_start, 35u);
    EXPECT_EQ(last_cluster, 45);
    table_fixture t((uint32_t)sectors_per_fat * 512, fat_bits, cluster_limit);
    uint32_t value = 0xBEEF;
    EXPECT_EQ(write_fat_entry(45, 0xFFF), 0);
    EXPECT_EQ(read_fat_entry(45, &value), 1);
    EXPECT_EQ(value, 0xFFF);
    EXPECT_EQ(write_fat_entry(46, 0x123), 1);
}

TEST(FatGeometry, TypeFollowsTheCountOfDataClusters) {
    // 1 reserved, 2 copies of 16 sectors, 512 root entries: data at 65.
    struct type_case {
        boot_fields fields;
        uint8_t bits;
    } cases[] = {
        {{512, 1, 1, 2, 512, 65 + 4084, 16}, 12}, {{512, 1, 1, 2, 512, 65 + 4085, 16}, 16},
        {{512, 1, 1, 2, 224, 2880, 9}, 12},       // the 1.44 MB floppy
        {{512, 4, 1, 2, 512, 40960, 40}, 16},     // 10240 counting all sectors, too
        {{512, 4, 4, 2, 512, 16384, 12}, 12},     // 8 MiB: 4096 of all sectors, 4081 data
        {{512, 2, 1, 2, 512, 65 + 8168, 16}, 12}, // 4084 clusters of 2 sectors
        {{512, 2, 1, 2, 512, 65 + 8170, 16}, 16}, // 4085 of them
    };
    for (const type_case &c : cases) {
        std::vector<unsigned char> boot = boot_sector(c.fields);
        ASSERT_EQ(parse_geometry(boot.data()), nullptr) << c.fields.total;
        EXPECT_EQ(fat_bits, c.bits) << c.fields.total << "/" << c.fields.spc;
        testing::internal::CaptureStdout();
        announce_fat_type();
        std::string line = testing::internal::GetCapturedStdout();
        if (c.bits == 12) {
            EXPECT_EQ(line, "YEVOK - 12 bit FAT table assumed\n");
            EXPECT_EQ(end_of_chain, 0x0FFF);
        } else {
            EXPECT_EQ(line, "YEVOK - 16 bit FAT table assumed\n");
            EXPECT_EQ(end_of_chain, 0xFFFF);
        }
    }
}

// The head of a large sparse image: the boot sector is all the geometry needs.
std::string image_head(const std::string &path) {
    std::string head;
    host_command("head -c 512 '" + path + "'", &head);
    return head;
}

TEST(FatGeometry, DerivedValuesOfRealVolumes) {
    struct real_case {
        unsigned kib;
        const char *options;
        uint8_t bits;
    } cases[] = {
        {1440, "", 12},
        {8192, "", 12},
        {16384, "", 16},
        {1440, "-R 2", 12},
        {1440, "-f 1", 12},
        {1440, "-f 4", 12},
        {40960, "-F 16", 16},           // 81,920 sectors: the 32-bit count
        {32768, "-F 16 -s 1 -f 1", 16}, // a table of 128 KiB, one copy
        {614400, "-F 16 -s 128", 16},   // 64 KiB clusters
        {2097152, "-F 16", 16},         // the largest FAT16 volume mkfs.fat makes
    };
    for (const real_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kib) + " KiB " + c.options);
        scratch_dir dir;
        make_volume(dir / "v.img", c.kib, c.options);
        std::string head = image_head(dir / "v.img");
        const unsigned char *boot = reinterpret_cast<const unsigned char *>(head.data());
        ASSERT_EQ(parse_geometry(boot), nullptr);
        fat_bpb bpb;
        ASSERT_EQ(fat_parse_boot(boot, &bpb), FAT_OK);
        EXPECT_EQ(fat_bits, c.bits);
        EXPECT_EQ(total_sectors, bpb.total_sectors);
        EXPECT_LE(total_sectors, c.kib * 2u); // mkfs.fat rounds down to whole tracks
        EXPECT_GT(total_sectors + 64, c.kib * 2u);
        EXPECT_EQ(fat_count, bpb.fat_count);
        EXPECT_EQ(sectors_per_cluster, bpb.sectors_per_cluster);
        EXPECT_EQ(sectors_per_fat, bpb.sectors_per_fat);
        EXPECT_EQ(reserved_sectors, bpb.reserved_sectors);
        EXPECT_EQ(root_start, reserved_sectors + (uint32_t)fat_count * sectors_per_fat);
        EXPECT_EQ(data_start, root_start + root_entries * 32u / 512);
        EXPECT_EQ(last_cluster, (total_sectors - data_start) / sectors_per_cluster + 1);
        EXPECT_EQ(cluster_limit, last_cluster);
        EXPECT_EQ(cluster_to_sector(2), data_start);
        EXPECT_EQ(cluster_to_sector(10), data_start + 8u * sectors_per_cluster);
        EXPECT_EQ(cluster_to_sector(last_cluster),
                  data_start + (uint32_t)(last_cluster - 2) * sectors_per_cluster);
        EXPECT_LE(cluster_to_sector(last_cluster) + sectors_per_cluster, total_sectors);
    }
}

TEST(FatGeometry, VolumesTheToolsDoNotTake) {
    const boot_fields good;
    ASSERT_EQ(parse_geometry(boot_sector(good).data()), nullptr);
    struct refusal {
        const char *what;
        boot_fields fields;
        const char *text;
    };
    std::vector<refusal> cases;
    auto with = [&](const char *what, void (*change)(boot_fields &), const char *text) {
        boot_fields f = good;
        change(f);
        cases.push_back({what, f, text});
    };
    with(
        "768-byte sectors", [](boot_fields &f) { f.bps = 768; }, "sector size not 512 to 4096");
    with(
        "0-byte sectors", [](boot_fields &f) { f.bps = 0; }, "sector size not 512 to 4096");
    with(
        "0 sectors per cluster", [](boot_fields &f) { f.spc = 0; }, "bad sectors per cluster");
    with(
        "3 sectors per cluster", [](boot_fields &f) { f.spc = 3; }, "bad sectors per cluster");
    with(
        "no reserved sector", [](boot_fields &f) { f.reserved = 0; }, "no reserved boot sector");
    with(
        "no FAT copy", [](boot_fields &f) { f.fats = 0; }, "no FAT copy");
    with(
        "no sector count", [](boot_fields &f) { f.total = 0; }, "no sector count");
    with(
        "root of part sectors", [](boot_fields &f) { f.root = 225; },
        "root directory not whole sectors");
    with(
        "root past the end", [](boot_fields &f) { f.total = 30; },
        "FAT or root directory past the end of the volume");
    with(
        "table too small", [](boot_fields &f) { f.spf = 1; }, "FAT too small for the volume");
    with(
        "FAT16 layout, FAT32 count",
        [](boot_fields &f) {
            f.total = 0;
            f.total32 = 70000 + 600;
            f.spf = 256;
        },
        "too many clusters for the FAT type");
    for (const refusal &r : cases) {
        const char *text = parse_geometry(boot_sector(r.fields).data());
        ASSERT_NE(text, nullptr) << r.what;
        EXPECT_EQ(std::string(text), std::string("volume not supported (") + r.text + ")")
            << r.what;
    }
    // What the 16-bit geometry could not hold is taken.
    boot_fields big = good;
    big.bps = 4096;
    big.root = 128; // one sector
    EXPECT_EQ(parse_geometry(boot_sector(big).data()), nullptr);
    EXPECT_EQ(bytes_per_sector, 4096);
    big = good;
    big.spc = 128;
    big.total = 33 + 128 * 10;
    EXPECT_EQ(parse_geometry(boot_sector(big).data()), nullptr);
    EXPECT_EQ(last_cluster, 11);
    big = good;
    big.total = 0;
    big.total32 = 200000;
    big.spc = 4;
    big.spf = 200;
    EXPECT_EQ(parse_geometry(boot_sector(big).data()), nullptr);
    EXPECT_EQ(total_sectors, 200000u);
    EXPECT_EQ(fat_bits, 16);
}

// FAT32 as mkfs.fat makes it: the root is a cluster, the information and
// backup boot sectors are named, the label field is FAT32's. A FAT32
// layout with fewer clusters than FAT32 has is named for what it is.
TEST(FatGeometry, Fat32VolumesAndTheirFields) {
    struct fat32_case {
        unsigned kib;
        const char *options;
        unsigned bps;
    } cases[] = {
        {34000, "-F 32 -s 1", 512}, {1048576, "-F 32", 512}, {1048576, "-F 32 -S 4096", 4096}};
    for (const fat32_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kib) + " KiB " + c.options);
        scratch_dir dir;
        make_volume(dir / "v.img", c.kib, c.options);
        std::string head;
        host_command("head -c 4096 '" + (dir / "v.img") + "'", &head);
        const unsigned char *boot = reinterpret_cast<const unsigned char *>(head.data());
        ASSERT_EQ(parse_geometry(boot), nullptr);
        fat_bpb bpb;
        ASSERT_EQ(fat_parse_boot(boot, &bpb), FAT_OK);
        EXPECT_EQ(fat_bits, 32);
        EXPECT_EQ(bytes_per_sector, c.bps);
        EXPECT_EQ(sectors_per_fat, bpb.sectors_per_fat);
        EXPECT_EQ(root_cluster, 2u);
        EXPECT_EQ(fsinfo_sector, 1u);
        EXPECT_EQ(backup_boot, 6u);
        EXPECT_EQ(boot_label_field, 71);
        EXPECT_EQ(active_fat, 0);
        EXPECT_EQ(data_start, reserved_sectors + 2u * sectors_per_fat);
        EXPECT_EQ(last_cluster, bpb.last_cluster);
        EXPECT_GT(last_cluster, 65536u);
        EXPECT_EQ(cluster_to_sector(last_cluster),
                  data_start + (last_cluster - 2) * sectors_per_cluster);
        testing::internal::CaptureStdout();
        announce_fat_type();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "YEVOK - 32 bit FAT table assumed\n");
        EXPECT_EQ(end_of_chain, 0x0FFFFFFFu);
    }
    scratch_dir dir;
    make_volume(dir / "v.img", 40960, "-F 32 -s 8");
    std::string head = image_head(dir / "v.img");
    const char *text = parse_geometry(reinterpret_cast<const unsigned char *>(head.data()));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "volume not supported (FAT32 layout with too few clusters)");
}

// FAT32 entries are their low 28 bits; a write keeps the top four bits.
TEST(FatEntries, Fat32EntriesKeepTheirTopBits) {
    table_fixture t(4096, 32, 1000);
    fat_image[4 * 5 + 3] = 0xF0; // entry 5: F0000000h, free by its 28 bits
    uint32_t value = 0xBEEF;
    EXPECT_EQ(read_fat_entry(5, &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(write_fat_entry(5, 0x0FFFFFFF), 0);
    EXPECT_EQ(read_fat_entry(5, &value), 1);
    EXPECT_EQ(value, 0x0FFFFFFFu);
    EXPECT_EQ(std::vector<unsigned char>(fat_image + 20, fat_image + 24),
              (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(write_fat_entry(6, 0xF0012345), 0); // the value's own top bits are not stored
    EXPECT_EQ(std::vector<unsigned char>(fat_image + 24, fat_image + 28),
              (std::vector<unsigned char>{0x45, 0x23, 0x01, 0x00}));
    EXPECT_EQ(read_fat_entry(6, &value), 0);
    EXPECT_EQ(value, 0x12345u);
    EXPECT_EQ(write_fat_entry(0x0FFFFFF0, 1), 1); // far above the limit
    EXPECT_TRUE(t.guard_intact(4096));
}

// No heap for the table image: one line with the tool's name and the
// text of "not enough memory", before anything else is printed.
TEST(FatImage, NoHeapEndsTheProgram) {
    set_tool_name("PLOMIR");
    bytes_per_sector = 512;
    sectors_per_fat = 65535; // 32 MiB: more than a heap already taken could lend
    auto without_heap = [] {
        error_number = 0;
        struct rlimit none;
        none.rlim_cur = 0;
        none.rlim_max = 0;
        setrlimit(RLIMIT_DATA, &none);
        obtain_fat_image();
    };
    EXPECT_EXIT(without_heap(), testing::ExitedWithCode(1), "^PLOMIR:  - Not enough core\n$");
}

class VolumeDrive : public ::testing::Test {
  protected:
    scratch_dir dir;
    std::string image = dir / "v.img";
    void TearDown() override {
        unsetenv("ORVANDEL_A");
        unsetenv("ORVANDEL_PROTECT");
        machine_reset();
    }
};

TEST_F(VolumeDrive, StatusCodesOfTheSectorServices) {
    write_file(image, test_bytes(4 * 512, 1));
    unsigned char buffer[512];
    unsigned status = 0xFF;

    map_drive_a(image);
    EXPECT_EQ(dos_abs_read(0, 3, buffer, &status), 0);
    EXPECT_EQ(std::string((char *)buffer, 512), read_file(image).substr(3 * 512, 512));

    struct status_case {
        const char *what;
        std::string host;
        const char *protect;
        int drive;
        bool write;
        unsigned sector;
        unsigned status;
        int error;
    } cases[] = {
        {"no mapping (B:)", image, "", 1, false, 0, 0x01, 22},
        {"a folder", dir.path, "", 0, false, 0, 0x01, 22},
        {"a missing image", dir / "none.img", "", 0, false, 0, 0x02, 2},
        {"a missing image, write", dir / "none.img", "", 0, true, 0, 0x02, 2},
        {"past the end", image, "", 0, false, 4, 0x08, 12},
        {"past the end, write", image, "", 0, true, 4, 0x08, 12},
        {"protected write", image, "A", 0, true, 0, 0x00, 0},
        {"drive -1", image, "", -1, false, 0, 0x01, 22},
    };
    for (const status_case &c : cases) {
        map_drive_a(c.host, c.protect);
        std::string before = read_file(image);
        error_number = 99;
        status = 0xFF;
        int failed = c.write ? dos_abs_write(c.drive, c.sector, buffer, &status)
                             : dos_abs_read(c.drive, c.sector, buffer, &status);
        EXPECT_EQ(failed, 1) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(error_number, c.error) << c.what;
        EXPECT_TRUE(read_file(image) == before) << c.what;
    }
    // A protected drive still reads.
    map_drive_a(image, "a");
    EXPECT_EQ(dos_abs_read(0, 0, buffer, &status), 0);
}

TEST_F(VolumeDrive, AWriteIsOnTheFileWhenTheCallReturns) {
    write_file(image, std::string(3 * 512, '\0'));
    map_drive_a(image);
    std::string sector = test_bytes(512, 7);
    unsigned status = 0;
    ASSERT_EQ(dos_abs_write(0, 2, sector.data(), &status), 0);
    std::string bytes = read_file(image);
    EXPECT_EQ(bytes.size(), 3u * 512);
    EXPECT_TRUE(bytes.substr(2 * 512) == sector);
    EXPECT_TRUE(bytes.substr(0, 2 * 512) == std::string(2 * 512, '\0'));
}

TEST_F(VolumeDrive, APartialLastSectorIsNotASector) {
    write_file(image, std::string(512 + 100, 'x'));
    map_drive_a(image);
    unsigned char buffer[512];
    unsigned status = 0;
    EXPECT_EQ(dos_abs_read(0, 1, buffer, &status), 1);
    EXPECT_EQ(status, 0x08u);
    EXPECT_EQ(dos_abs_write(0, 1, buffer, &status), 1);
    EXPECT_TRUE(read_file(image) == std::string(512 + 100, 'x'));
}

TEST_F(VolumeDrive, FailedTransfersEndTheProgram) {
    set_tool_name("PLOMIR");
    unsigned char buffer[512] = {0};
    map_drive_a(dir / "none.img");
    EXPECT_EXIT(read_sector(0, 0, buffer), testing::ExitedWithCode(1),
                "^orvandel: warning: drive A: [^\n]*/none.img: no such file\n"
                "PLOMIR: sector read error - No such file or directory\n$");
    write_file(image, std::string(2 * 512, '\0'));
    map_drive_a(image, "A");
    EXPECT_EXIT(write_sector(0, 0, buffer), testing::ExitedWithCode(1),
                "^orvandel: warning: drive A: [^\n]*: no FAT volume \\(sector 0 is blank\\)\n"
                "PLOMIR: sector write error\n$");
    map_drive_a(image);
    EXPECT_EXIT(read_sector(0, 2, buffer), testing::ExitedWithCode(1),
                "^orvandel: warning: drive A: [^\n]*: no FAT volume \\(sector 0 is blank\\)\n"
                "PLOMIR: sector read error - Not enough core\n$");
    EXPECT_TRUE(read_file(image) == std::string(2 * 512, '\0'));
}

TEST_F(VolumeDrive, StoringTheTableCopies) {
    // fat count and the copies that must change; -f 2 with /p: only the first.
    struct store_case {
        const char *options;
        int primary_only;
        unsigned changed_copies;
    } cases[] = {{"", 0, 2},     {"", 1, 1},     {"-f 1", 0, 1}, {"-f 3", 0, 3},
                 {"-f 3", 1, 1}, {"-f 4", 0, 4}, {"-f 4", 1, 1}};
    for (const store_case &c : cases) {
        make_volume(image, 1440, c.options);
        map_drive_a(image);
        volume_image before(image);
        load_geometry(0);
        obtain_fat_image();
        read_fat_image(0);
        ASSERT_TRUE(std::string((char *)fat_image, fat_image_size) == before.fat_copy(0));
        for (uint16_t cluster = 2; cluster < 600; ++cluster)
            write_fat_entry(cluster, (uint16_t)(cluster + 1));
        std::string changed((char *)fat_image, fat_image_size);
        store_fat_image(0, c.primary_only);
        free(fat_image);
        fat_image = nullptr;

        volume_image after(image);
        for (unsigned copy = 0; copy < before.fats; ++copy)
            EXPECT_TRUE(after.fat_copy(copy) ==
                        (copy < c.changed_copies ? changed : before.fat_copy(copy)))
                << c.options << " /p " << c.primary_only << " copy " << copy;
        // Nothing but the table copies changed: not the boot sector, not
        // the root directory behind a single copy.
        size_t fats_begin = (size_t)before.reserved * 512;
        size_t fats_end = (size_t)before.root_start * 512;
        EXPECT_TRUE(after.bytes.substr(0, fats_begin) == before.bytes.substr(0, fats_begin));
        EXPECT_TRUE(after.bytes.substr(fats_end) == before.bytes.substr(fats_end)) << c.options;
    }
}

// An image the host opens only for reading (an immutable file: even root
// cannot write it) is a write-protected disk.
TEST_F(VolumeDrive, ReadOnlyHostFileIsWriteProtected) {
    write_file(image, std::string(2 * 512, 'r'));
    if (host_command("chattr +i '" + image + "'") != 0) GTEST_SKIP() << "no chattr +i here";
    map_drive_a(image);
    unsigned char buffer[512] = {0};
    unsigned status = 0xFF;
    int read_failed = dos_abs_read(0, 1, buffer, &status);
    int write_failed = dos_abs_write(0, 1, buffer, &status);
    host_command("chattr -i '" + image + "'");
    EXPECT_EQ(read_failed, 0);
    EXPECT_EQ(write_failed, 1);
    EXPECT_EQ(status, 0x00u);
    EXPECT_TRUE(read_file(image) == std::string(2 * 512, 'r'));
}

// An image cut short of its volume, at its data area or by one sector, is
// refused when the geometry is loaded; a whole one is not.
TEST_F(VolumeDrive, AnImageShorterThanItsVolumeIsRefused) {
    set_tool_name("PLOMIR");
    make_volume(image, 1440);
    std::string whole = read_file(image);
    map_drive_a(image);
    load_geometry(0);
    EXPECT_EQ(total_sectors, 2880u);
    for (size_t length : {(size_t)16896, whole.size() - 512, whole.size() - 1}) {
        SCOPED_TRACE(length);
        write_file(image, whole.substr(0, length));
        map_drive_a(image);
        EXPECT_EXIT(load_geometry(0), testing::ExitedWithCode(1),
                    "^PLOMIR: volume not supported \\(image shorter than the volume\\)\n$");
    }
}

// Logical sectors of 1024 to 4096 bytes are that many 512-byte sectors of
// the image in a row, read and written whole.
TEST_F(VolumeDrive, LogicalSectorsOfMoreThan512Bytes) {
    // Three whole sectors of the largest size and part of a fourth.
    std::string bytes = test_bytes(3 * 4096 + 1000, 3);
    write_file(image, bytes);
    map_drive_a(image);
    std::vector<unsigned char> buffer(4096 + 16, 0xA5);
    for (unsigned size : {512u, 1024u, 2048u, 4096u}) {
        SCOPED_TRACE(size);
        set_sector_size((uint16_t)size);
        EXPECT_EQ(sector_size(), size);
        read_sector(0, 1, buffer.data());
        EXPECT_TRUE(std::string((char *)buffer.data(), size) == bytes.substr(size, size));
        EXPECT_EQ(buffer[4096], 0xA5);
        std::string sector = test_bytes(size, size);
        write_sector(0, 2, sector.data());
        std::string after = read_file(image);
        EXPECT_TRUE(after.substr(2 * size, size) == sector);
        EXPECT_TRUE(after.substr(0, 2 * size) == bytes.substr(0, 2 * size));
        EXPECT_TRUE(after.substr(3 * size) == bytes.substr(3 * size));
        write_file(image, bytes);
    }
    // A size that is no multiple of 512 is not taken.
    set_sector_size(700);
    EXPECT_EQ(sector_size(), 512u);

    // A logical sector that reaches past the end fails as a whole read.
    set_tool_name("PLOMIR");
    set_sector_size(4096);
    EXPECT_EXIT(read_sector(0, 3, buffer.data()), testing::ExitedWithCode(1),
                "^PLOMIR: sector read error - Not enough core\n$");
    set_sector_size(512);
}

// load_geometry sets the size from the boot sector and holds the whole
// boot sector afterwards.
TEST_F(VolumeDrive, GeometryOfA4096ByteSectorVolume) {
    make_volume(image, 32768, "-S 4096");
    map_drive_a(image);
    load_geometry(0);
    EXPECT_EQ(bytes_per_sector, 4096);
    EXPECT_EQ(sector_size(), 4096u);
    EXPECT_EQ(total_sectors, 32768u / 4);
    std::string bytes = read_file(image);
    EXPECT_TRUE(std::string((char *)sector_buffer, 4096) == bytes.substr(0, 4096));
    obtain_fat_image();
    read_fat_image(0);
    EXPECT_TRUE(std::string((char *)fat_image, fat_image_size) ==
                bytes.substr((size_t)reserved_sectors * 4096, (size_t)sectors_per_fat * 4096));
    free(fat_image);
    fat_image = nullptr;
    set_sector_size(512);
}

// Entries read from the disk, a table sector at a time, are those of the
// table image: FAT12 entries that straddle two sectors (entry 341 begins
// at byte 511) included, on FAT12, FAT16 and FAT32 volumes filled by mtools.
TEST_F(VolumeDrive, EntriesReadFromTheDiskAreThoseOfTheImage) {
    struct disk_case {
        unsigned kib;
        const char *options;
    } cases[] = {{1440, ""}, {16384, "-F 16 -s 1"}, {34000, "-F 32 -s 1"}};
    for (const disk_case &c : cases) {
        SCOPED_TRACE(c.options);
        make_volume(image, c.kib, c.options);
        write_file(dir / "big", test_bytes(400 * 512, 1));
        write_file(dir / "small", test_bytes(3000, 2));
        image_copy_in(image, dir / "small", "::/A.DAT");
        image_copy_in(image, dir / "big", "::/B.DAT");
        image_delete(image, "::/A.DAT");
        image_copy_in(image, dir / "big", "::/C.DAT");
        map_drive_a(image);
        load_geometry(0);
        obtain_fat_image();
        read_fat_image(0);
        for (uint32_t cluster = 0; cluster <= last_cluster + 2; ++cluster) {
            uint32_t in_image = 0xBEEF, on_disk = 0xBEEF;
            uint16_t status = read_fat_entry(cluster, &in_image);
            ASSERT_EQ(read_fat_entry_on_disk(0, cluster, &on_disk), status) << cluster;
            ASSERT_EQ(on_disk, in_image) << cluster;
        }
        free(fat_image);
        fat_image = nullptr;
        set_sector_size(512);
    }
}

// FAT32 with mirroring off (bit 7 of the extension flags): the copy that
// bits 0-3 name is the one read, and the one /p writes; written to every
// copy, it goes first. A copy number past the copies refuses the volume.
TEST_F(VolumeDrive, Fat32ActiveCopyWithMirroringOff) {
    make_volume(image, 34000, "-F 32 -s 1");
    std::string bytes = read_file(image);
    unsigned spf = (unsigned char)bytes[36] | (unsigned char)bytes[37] << 8;
    size_t copy0 = 32 * 512, copy1 = copy0 + (size_t)spf * 512;
    bytes[40] = (char)0x81;        // mirroring off, copy 1 active
    bytes[copy1 + 4 * 100] = 0x07; // cluster 100 in use in copy 1 alone
    write_file(image, bytes);
    for (int primary_only : {1, 0}) {
        SCOPED_TRACE(primary_only);
        write_file(image, bytes);
        map_drive_a(image);
        load_geometry(0);
        EXPECT_EQ(active_fat, 1);
        obtain_fat_image();
        read_fat_image(0);
        uint32_t value = 0;
        EXPECT_EQ(read_fat_entry(100, &value), 0);
        EXPECT_EQ(value, 7u);
        write_fat_entry(200, 0x0FFFFFFF);
        store_fat_image(0, primary_only);
        free(fat_image);
        fat_image = nullptr;
        std::string after = read_file(image);
        EXPECT_EQ((unsigned char)after[copy1 + 4 * 200], 0xFF);
        EXPECT_EQ((unsigned char)after[copy0 + 4 * 200], primary_only ? 0x00 : 0xFF);
        EXPECT_EQ((unsigned char)after[copy0 + 4 * 100], primary_only ? 0x00 : 0x07);
    }
    bytes[40] = (char)0x82; // copy 2 of two
    write_file(image, bytes);
    std::string head = bytes.substr(0, 512);
    EXPECT_STREQ(parse_geometry(reinterpret_cast<const unsigned char *>(head.data())),
                 "volume not supported (active FAT copy not on the volume)");
}
