// fatcodec_test.cpp - the FAT codec against what the disk itself says: boot
// sectors that mkfs.fat wrote, parsed and compared with fsck.fat's own
// reading of them; table entries of 12, 16 and 32 bits with their
// neighbours; long-name entries and their checksums as mtools wrote them;
// the partition entries of a master boot record.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fatcodec/fatcodec.h"
#include "support/driver.h"
#include "support/image.h"

namespace {

const unsigned char *bytes_of(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// The first `count` bytes of a file (the images here are large and sparse).
std::string read_head(const std::string &path, size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(&bytes[0], (std::streamsize)count);
    bytes.resize((size_t)in.gcount());
    return bytes;
}

// The numbers of `fsck.fat -v -n`'s "Boot sector contents" as it reads them.
struct fsck_view {
    unsigned bytes_per_sector = 0, cluster_bytes = 0, reserved = 0, fat_start = 0;
    unsigned fats = 0, bits = 0, fat_bytes = 0, fat_sectors = 0;
    unsigned root_start = 0, root_entries = 0, root_cluster = 0, data_start = 0;
    unsigned clusters = 0, total = 0;
};

fsck_view read_fsck(const std::string &image) {
    std::string out;
    host_command("fsck.fat -v -n '" + image + "' 2>&1", &out);
    fsck_view v;
    struct field {
        const char *pattern;
        unsigned *into;
    } fields[] = {
        {R"((\d+) bytes per logical sector)", &v.bytes_per_sector},
        {R"((\d+) bytes per cluster)", &v.cluster_bytes},
        {R"((\d+) reserved sectors?)", &v.reserved},
        {R"(First FAT starts at byte \d+ \(sector (\d+)\))", &v.fat_start},
        {R"((\d+) FATs?, \d+ bit entries)", &v.fats},
        {R"(\d+ FATs?, (\d+) bit entries)", &v.bits},
        {R"((\d+) bytes per FAT)", &v.fat_bytes},
        {R"(bytes per FAT \(= (\d+) sectors\))", &v.fat_sectors},
        {R"(Root directory starts at byte \d+ \(sector (\d+)\))", &v.root_start},
        {R"((\d+) root directory entries)", &v.root_entries},
        {R"(Root directory start at cluster (\d+))", &v.root_cluster},
        {R"(Data area starts at byte \d+ \(sector (\d+)\))", &v.data_start},
        {R"((\d+) data clusters)", &v.clusters},
        {R"((\d+) sectors total)", &v.total},
    };
    for (const field &f : fields) {
        std::smatch m;
        if (std::regex_search(out, m, std::regex(f.pattern))) *f.into = std::stoul(m[1]);
    }
    EXPECT_NE(v.total, 0u) << out;
    return v;
}

TEST(FatCodecBoot, VolumesOfMkfsAsFsckReadsThem) {
    struct volume_case {
        unsigned kib;
        const char *options;
        unsigned bits;
        bool total_in_16;
    } cases[] = {
        {1440, "", 12, true},                  // the 1.44 MB floppy
        {1440, "-f 1 -R 3", 12, true},         // one copy, three reserved sectors
        {8192, "-S 1024", 12, true},           // 1024-byte sectors
        {16384, "", 16, true},                 // the largest 16-bit sector count
        {40960, "-F 16", 16, false},           // 40 MiB: the 32-bit count
        {32768, "-F 16 -s 1 -f 1", 16, false}, // 32 MiB, one copy
        {40960, "-F 32 -s 1", 32, false},      // FAT32 with its extension
        {614400, "-F 16 -s 128", 16, false}    // 64 KiB clusters
    };
    for (const volume_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kib) + " KiB " + c.options);
        scratch_dir dir;
        std::string image = dir / "v.img";
        make_volume(image, c.kib, c.options);
        fsck_view want = read_fsck(image);
        std::string head = read_head(image, 1024);
        std::string boot = head.substr(0, 512);

        fat_bpb bpb;
        ASSERT_EQ(fat_parse_boot(bytes_of(boot), &bpb), FAT_OK);
        EXPECT_EQ(bpb.fat_bits, c.bits);
        EXPECT_EQ(bpb.fat_bits, want.bits);
        EXPECT_EQ(bpb.total_in_16, c.total_in_16);
        EXPECT_EQ(bpb.bytes_per_sector, want.bytes_per_sector);
        EXPECT_EQ(bpb.cluster_bytes, want.cluster_bytes);
        EXPECT_EQ(bpb.reserved_sectors, want.reserved);
        EXPECT_EQ(bpb.fat_start, want.fat_start);
        EXPECT_EQ(bpb.fat_count, want.fats);
        EXPECT_EQ(bpb.sectors_per_fat, want.fat_sectors);
        EXPECT_EQ(bpb.sectors_per_fat * bpb.bytes_per_sector, want.fat_bytes);
        EXPECT_EQ(bpb.data_start, want.data_start);
        EXPECT_EQ(bpb.cluster_count, want.clusters);
        EXPECT_EQ(bpb.last_cluster, want.clusters + 1);
        EXPECT_EQ(bpb.total_sectors, want.total);
        EXPECT_EQ(fat_cluster_sector(bpb, 2), want.data_start);
        EXPECT_EQ(fat_cluster_sector(bpb, 5), want.data_start + 3 * bpb.sectors_per_cluster);
        EXPECT_TRUE(fat_looks_like_boot(bytes_of(boot)));
        if (c.bits == 32) {
            EXPECT_EQ(bpb.root_cluster, want.root_cluster);
            EXPECT_EQ(bpb.root_sectors, 0u);
            EXPECT_EQ(bpb.fsinfo_sector, 1u);
            EXPECT_EQ(bpb.backup_boot_sector, 6u);
            EXPECT_EQ(bpb.label_offset, (uint32_t)BPB_LABEL_32);
            std::string info = head.substr(512, 512);
            EXPECT_TRUE(fat_fsinfo_valid(bytes_of(info)));
        } else {
            EXPECT_EQ(bpb.root_start, want.root_start);
            EXPECT_EQ(bpb.root_entries, want.root_entries);
            EXPECT_EQ(bpb.root_sectors, bpb.data_start - bpb.root_start);
            EXPECT_EQ(bpb.label_offset, (uint32_t)BPB_LABEL_16);
        }
        EXPECT_TRUE(bpb.has_ext_record);
        EXPECT_EQ(boot.substr(bpb.label_offset, 11), "NO NAME    ");
    }
}

// mkfs.fat makes FAT32 volumes with fewer clusters than FAT32 needs when
// told to; the count decides, so such a volume is no FAT volume, and the
// reason says why.
TEST(FatCodecBoot, LayoutAndCountMustAgree) {
    scratch_dir dir;
    make_volume(dir / "v.img", 40960, "-F 32 -s 8");
    std::string boot = read_head(dir / "v.img", 512);
    fat_bpb bpb;
    EXPECT_EQ(fat_parse_boot(bytes_of(boot), &bpb), FAT_FAT32_TOO_FEW_CLUSTERS);
    EXPECT_EQ(bpb.cluster_count, 10216u);
    EXPECT_STREQ(fat_refusal_text(FAT_FAT32_TOO_FEW_CLUSTERS),
                 "FAT32 layout with too few clusters");
}

// A parameter block built field by field, the 1.44 MB floppy by default.
struct fields {
    unsigned bps = 512, spc = 1, reserved = 1, fats = 2, root = 224, total16 = 2880;
    unsigned spf16 = 9;
    uint32_t total32 = 0, spf32 = 0, root_cluster = 0;
};

std::string boot_of(const fields &f) {
    std::string boot(512, '\0');
    unsigned char *b = reinterpret_cast<unsigned char *>(&boot[0]);
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    put_le16(b + BPB_BYTES_PER_SECTOR, (uint16_t)f.bps);
    b[BPB_SECTORS_PER_CLUSTER] = (unsigned char)f.spc;
    put_le16(b + BPB_RESERVED_SECTORS, (uint16_t)f.reserved);
    b[BPB_FAT_COUNT] = (unsigned char)f.fats;
    put_le16(b + BPB_ROOT_ENTRIES, (uint16_t)f.root);
    put_le16(b + BPB_TOTAL_SECTORS_16, (uint16_t)f.total16);
    b[BPB_MEDIA] = 0xF0;
    put_le16(b + BPB_SECTORS_PER_FAT_16, (uint16_t)f.spf16);
    put_le32(b + BPB_TOTAL_SECTORS_32, f.total32);
    if (f.spf16 == 0) {
        put_le32(b + BPB_SECTORS_PER_FAT_32, f.spf32);
        put_le32(b + BPB_ROOT_CLUSTER_32, f.root_cluster);
    }
    b[BOOT_SIGNATURE] = 0x55;
    b[BOOT_SIGNATURE + 1] = 0xAA;
    return boot;
}

TEST(FatCodecBoot, GeometriesThatAreNoFatVolume) {
    fat_bpb bpb;
    ASSERT_EQ(fat_parse_boot(bytes_of(boot_of(fields())), &bpb), FAT_OK);
    struct refusal {
        const char *what;
        void (*change)(fields &);
        fat_refusal reason;
    } cases[] = {
        {"0-byte sectors", [](fields &f) { f.bps = 0; }, FAT_BAD_SECTOR_SIZE},
        {"768-byte sectors", [](fields &f) { f.bps = 768; }, FAT_BAD_SECTOR_SIZE},
        {"8192-byte sectors", [](fields &f) { f.bps = 8192; }, FAT_BAD_SECTOR_SIZE},
        {"0 sectors per cluster", [](fields &f) { f.spc = 0; }, FAT_BAD_CLUSTER_SIZE},
        {"3 sectors per cluster", [](fields &f) { f.spc = 3; }, FAT_BAD_CLUSTER_SIZE},
        {"no reserved sector", [](fields &f) { f.reserved = 0; }, FAT_NO_RESERVED},
        {"no copy", [](fields &f) { f.fats = 0; }, FAT_NO_FAT},
        {"FAT32 extension of no sectors", [](fields &f) { f.spf16 = 0; }, FAT_NO_FAT},
        {"no sector count", [](fields &f) { f.total16 = 0; }, FAT_NO_SECTORS},
        {"root of part sectors", [](fields &f) { f.root = 225; }, FAT_ROOT_NOT_WHOLE},
        {"root past the end", [](fields &f) { f.total16 = 33; }, FAT_PAST_END},
        {"FAT past the end", [](fields &f) { f.fats = 255, f.spf16 = 12; }, FAT_PAST_END},
        {"no whole cluster", [](fields &f) { f.spc = 4, f.total16 = 36; }, FAT_NO_CLUSTERS},
        {"table of one sector", [](fields &f) { f.spf16 = 1; }, FAT_TABLE_TOO_SMALL},
        {"FAT16 layout, 70000 clusters",
         [](fields &f) { f.total16 = 0, f.total32 = 70000 + 600, f.spf16 = 256; },
         FAT_TOO_MANY_CLUSTERS},
        {"FAT32 root entries",
         [](fields &f) {
             f.total16 = 0, f.total32 = 70000 + 1200, f.spf16 = 0, f.spf32 = 560;
             f.root_cluster = 2;
         },
         FAT_FAT32_ROOT_ENTRIES},
        {"FAT32 root cluster 1",
         [](fields &f) {
             f.root = 0, f.total16 = 0, f.total32 = 70000 + 1200, f.spf16 = 0, f.spf32 = 560;
             f.root_cluster = 1;
         },
         FAT_BAD_ROOT_CLUSTER},
    };
    for (const refusal &r : cases) {
        fields f;
        r.change(f);
        EXPECT_EQ(fat_parse_boot(bytes_of(boot_of(f)), &bpb), r.reason) << r.what;
        EXPECT_STRNE(fat_refusal_text(r.reason), "") << r.what;
        EXPECT_STRNE(fat_refusal_text(r.reason), "not a FAT volume") << r.what;
    }
    // The boundaries around them are volumes.
    fields f;
    f.spc = 128;
    f.total16 = 33 + 128;
    EXPECT_EQ(fat_parse_boot(bytes_of(boot_of(f)), &bpb), FAT_OK);
    EXPECT_EQ(bpb.cluster_count, 1u);
    f = fields();
    f.total16 = 0;
    f.total32 = 2880;
    EXPECT_EQ(fat_parse_boot(bytes_of(boot_of(f)), &bpb), FAT_OK);
    EXPECT_FALSE(bpb.total_in_16);
}

TEST(FatCodecBoot, BootSectorOrMasterBootRecord) {
    std::string boot = boot_of(fields());
    EXPECT_TRUE(fat_looks_like_boot(bytes_of(boot)));
    // A damaged boot sector is still one: the machine must not read its
    // code as a partition table.
    fields broken;
    broken.spc = 0;
    EXPECT_TRUE(fat_looks_like_boot(bytes_of(boot_of(broken))));
    // A master boot record: zeros where a boot sector has its parameters,
    // with or without a jump at its start (as some boot loaders have).
    std::string mbr(512, '\0');
    mbr[510] = 0x55;
    mbr[511] = (char)0xAA;
    EXPECT_FALSE(fat_looks_like_boot(bytes_of(mbr)));
    mbr[0] = (char)0xEB;
    mbr[1] = 0x63;
    mbr[2] = (char)0x90;
    EXPECT_FALSE(fat_looks_like_boot(bytes_of(mbr)));
}

// A partition table of four entries: boot flag, type, first sector, count.
std::string mbr_with(const std::vector<std::vector<uint32_t>> &entries) {
    std::string mbr(512, '\0');
    unsigned char *b = reinterpret_cast<unsigned char *>(&mbr[0]);
    for (size_t i = 0; i < entries.size(); ++i) {
        unsigned char *p = b + 446 + 16 * i;
        p[0] = (unsigned char)entries[i][0];
        p[4] = (unsigned char)entries[i][1];
        put_le32(p + 8, entries[i][2]);
        put_le32(p + 12, entries[i][3]);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    return mbr;
}

TEST(FatCodecPartitions, FirstFatPrimaryPartition) {
    struct partition_case {
        const char *what;
        std::vector<std::vector<uint32_t>> entries;
        bool found;
        uint32_t lba, count;
        uint8_t type;
    } cases[] = {
        {"one FAT16 partition", {{0x80, 0x06, 2048, 40960}}, true, 2048, 40960, 0x06},
        {"Linux first, then FAT32 LBA",
         {{0x00, 0x83, 63, 1000}, {0x00, 0x0C, 1063, 0x12345678}},
         true,
         1063,
         0x12345678,
         0x0C},
        {"an empty slot before the FAT12 one",
         {{0, 0, 0, 0}, {0, 0x01, 1, 2880}},
         true,
         1,
         2880,
         1},
        {"each FAT type", {{0, 0x0E, 100, 200}, {0, 0x04, 300, 400}}, true, 100, 200, 0x0E},
        {"no FAT type", {{0, 0x83, 2048, 4096}, {0, 0x07, 8192, 4096}}, false, 0, 0, 0},
        {"a FAT type of no sectors", {{0, 0x06, 2048, 0}}, false, 0, 0, 0},
    };
    for (const partition_case &c : cases) {
        std::string mbr = mbr_with(c.entries);
        uint32_t lba = 7, count = 7;
        uint8_t type = 7;
        ASSERT_EQ(fat_mbr_first_partition(bytes_of(mbr), &lba, &count, &type), c.found) << c.what;
        if (!c.found) continue;
        EXPECT_EQ(lba, c.lba) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(type, c.type) << c.what;
    }
    // No signature: no table.
    std::string unsigned_mbr = mbr_with({{0x80, 0x06, 2048, 40960}});
    unsigned_mbr[511] = 0;
    uint32_t lba, count;
    uint8_t type;
    EXPECT_FALSE(fat_mbr_first_partition(bytes_of(unsigned_mbr), &lba, &count, &type));
}

// The partition of a table built here holds a volume mkfs.fat made at that
// offset: the entry leads to its boot sector.
TEST(FatCodecPartitions, EntryLeadsToTheVolume) {
    scratch_dir dir;
    std::string image = dir / "disk.img";
    ASSERT_EQ(host_command("mkfs.fat -C --offset 2048 -F 16 '" + image + "' 20480 >/dev/null 2>&1"),
              0);
    std::string bytes = read_file(image);
    bytes.replace(0, 512, mbr_with({{0x80, 0x06, 2048, 40960}}));
    uint32_t lba = 0, count = 0;
    uint8_t type = 0;
    ASSERT_FALSE(fat_looks_like_boot(bytes_of(bytes)));
    ASSERT_TRUE(fat_mbr_first_partition(bytes_of(bytes), &lba, &count, &type));
    fat_bpb bpb;
    ASSERT_EQ(fat_parse_boot(bytes_of(bytes) + (size_t)lba * 512, &bpb), FAT_OK);
    EXPECT_EQ(bpb.fat_bits, 16u);
    EXPECT_EQ(bpb.total_sectors, count);
}

TEST(FatCodecTable, TwelveBitEntriesKeepTheirNeighbours) {
    // Every entry of a run written in turn: each write leaves every other
    // entry as it was, on both sides of the shared byte.
    std::vector<unsigned char> table(64, 0);
    std::vector<uint32_t> want(40, 0);
    for (uint32_t k = 0; k < 40; ++k)
        want[k] = (0x9A5 * (k + 1)) & 0x0FFF;
    for (uint32_t k = 0; k < 40; ++k) {
        fat_entry_put(table.data(), 12, k, want[k] | 0xF000); // only 12 bits go in
        for (uint32_t j = 0; j < 40; ++j)
            ASSERT_EQ(fat_entry_get(table.data(), 12, j), j <= k ? want[j] : 0u)
                << "after " << k << ", entry " << j;
    }
    // Then rewritten in the other order with other values.
    for (uint32_t k = 40; k-- > 0;) {
        want[k] = 0xFFF - want[k];
        fat_entry_put(table.data(), 12, k, want[k]);
    }
    for (uint32_t j = 0; j < 40; ++j)
        EXPECT_EQ(fat_entry_get(table.data(), 12, j), want[j]) << j;
    EXPECT_EQ(table[60], 0); // nothing past entry 39 (bytes 0 to 59)

    // The layout: entries 2 and 3 share byte 4.
    unsigned char bytes[6] = {0, 0, 0, 0x03, 0x40, 0x00};
    EXPECT_EQ(fat_entry_get(bytes, 12, 2), 0x003u);
    EXPECT_EQ(fat_entry_get(bytes, 12, 3), 0x004u);
    fat_entry_put(bytes, 12, 3, 0xFFF);
    fat_entry_put(bytes, 12, 2, 0x123);
    EXPECT_EQ(std::vector<unsigned char>(bytes + 3, bytes + 6),
              (std::vector<unsigned char>{0x23, 0xF1, 0xFF}));
}

TEST(FatCodecTable, EntryOffsetAndWidthHoldWhatPutWrites) {
    // Where each entry lies, and that an entry put there changes those
    // bytes and no other (a 12-bit entry shares its word with a neighbour:
    // an even cluster's low 12 bits, an odd cluster's high 12).
    struct offset_case {
        unsigned bits;
        uint32_t cluster;
        uint64_t offset;
        unsigned width;
    } cases[] = {
        {12, 2, 3, 2},
        {12, 3, 4, 2},
        {12, 340, 510, 2},
        {12, 341, 511, 2},
        {12, 4085, 6127, 2},
        {16, 2, 4, 2},
        {16, 3, 6, 2},
        {16, 65524, 131048, 2},
        {32, 2, 8, 4},
        {32, 3, 12, 4},
        {32, 0x0FFFFFF5, 0x3FFFFFD4ull, 4},
    };
    for (const offset_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit, cluster " + std::to_string(c.cluster));
        EXPECT_EQ(fat_entry_offset(c.bits, c.cluster), c.offset);
        EXPECT_EQ(fat_entry_width(c.bits), c.width);
        if (c.offset > 1u << 20) continue; // no table that large in a test
        std::vector<unsigned char> table(c.offset + c.width + 4, 0);
        fat_entry_put(table.data(), c.bits, c.cluster, 0x0FFFFFFF);
        for (size_t at = 0; at < table.size(); ++at)
            if (at < c.offset || at >= c.offset + c.width) {
                EXPECT_EQ(table[at], 0) << "byte " << at;
            }
        EXPECT_EQ(fat_entry_get(table.data(), c.bits, c.cluster), fat_end_mark(c.bits));
        EXPECT_TRUE(fat_entry_inside(c.bits, c.cluster, c.offset + c.width));
        EXPECT_FALSE(fat_entry_inside(c.bits, c.cluster, c.offset + c.width - 1));
    }
}

TEST(FatCodecTable, SixteenAndThirtyTwoBitEntries) {
    unsigned char t16[8] = {0};
    fat_entry_put(t16, 16, 1, 0xFFF8);
    fat_entry_put(t16, 16, 2, 0x1234);
    EXPECT_EQ(std::vector<unsigned char>(t16, t16 + 6),
              (std::vector<unsigned char>{0, 0, 0xF8, 0xFF, 0x34, 0x12}));
    EXPECT_EQ(fat_entry_get(t16, 16, 2), 0x1234u);

    // FAT32: the top four bits of an entry are not the entry's and stay.
    unsigned char t32[16];
    memset(t32, 0xFF, sizeof t32);
    put_le32(t32 + 8, 0xA0000000);
    fat_entry_put(t32, 32, 2, 0x00000005);
    EXPECT_EQ(le32(t32 + 8), 0xA0000005u);
    fat_entry_put(t32, 32, 2, 0xFFFFFFFF);
    EXPECT_EQ(le32(t32 + 8), 0xAFFFFFFFu);
    EXPECT_EQ(fat_entry_get(t32, 32, 2), 0x0FFFFFFFu);
    EXPECT_EQ(le32(t32 + 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(t32 + 12), 0xFFFFFFFFu);
}

TEST(FatCodecTable, MarksAndTableBounds) {
    struct mark_case {
        unsigned bits;
        uint32_t value;
        bool end, bad;
    } marks[] = {
        {12, 0xFF6, false, false},     {12, 0xFF7, false, true},
        {12, 0xFF8, true, false},      {12, 0xFFF, true, false},
        {16, 0xFFF7, false, true},     {16, 0xFFF8, true, false},
        {16, 0x0FF8, false, false},    {32, 0x0FFFFFF7, false, true},
        {32, 0x0FFFFFF8, true, false}, {32, 0x0000FFF8, false, false},
    };
    for (const mark_case &m : marks) {
        EXPECT_EQ(fat_is_end(m.bits, m.value), m.end) << m.bits << " " << std::hex << m.value;
        EXPECT_EQ(fat_is_bad(m.bits, m.value), m.bad) << m.bits << " " << std::hex << m.value;
    }
    EXPECT_EQ(fat_end_mark(12), 0xFFFu);
    EXPECT_EQ(fat_end_mark(16), 0xFFFFu);
    EXPECT_EQ(fat_end_mark(32), 0x0FFFFFFFu);
    EXPECT_TRUE(fat_is_end(12, fat_end_mark(12)));

    // One 512-byte sector holds the 12-bit entries 0 to 340 (entry 341
    // reaches into byte 512), 256 of 16 bits, 128 of 32.
    EXPECT_TRUE(fat_entry_inside(12, 340, 512));
    EXPECT_FALSE(fat_entry_inside(12, 341, 512));
    EXPECT_TRUE(fat_entry_inside(16, 255, 512));
    EXPECT_FALSE(fat_entry_inside(16, 256, 512));
    EXPECT_TRUE(fat_entry_inside(32, 127, 512));
    EXPECT_FALSE(fat_entry_inside(32, 128, 512));
    EXPECT_EQ(fat_table_bytes_needed(12, 340), 512u);
    EXPECT_EQ(fat_table_bytes_needed(16, 255), 512u);
    EXPECT_EQ(fat_table_bytes_needed(32, 127), 512u);
    EXPECT_FALSE(fat_entry_inside(32, 0xFFFFFFFF, 512));
}

TEST(FatCodecEntries, ShortEntryFields) {
    unsigned char raw[32];
    memset(raw, 0xCC, sizeof raw);
    fat_dirent e;
    memcpy(e.name, "REPORT  TXT", 11);
    e.attrib = 0x21;
    e.time = 0x6000;
    e.date = 0x5A21;
    e.first_cluster = 0x00123456;
    e.size = 0x01020304;
    fat_dirent_put(raw, 32, e);
    EXPECT_EQ(le16(raw + DIRENT_CLUSTER_HIGH), 0x0012u);
    EXPECT_EQ(le16(raw + DIRENT_CLUSTER_LOW), 0x3456u);
    EXPECT_EQ(raw[DIRENT_NT_RESERVED], 0xCC); // bytes it does not own are kept
    EXPECT_EQ(raw[DIRENT_CREATE_DATE], 0xCC);
    fat_dirent back;
    fat_dirent_get(raw, 32, &back);
    EXPECT_EQ(std::string((char *)back.name, 11), "REPORT  TXT");
    EXPECT_EQ(back.attrib, 0x21);
    EXPECT_EQ(back.time, 0x6000);
    EXPECT_EQ(back.date, 0x5A21);
    EXPECT_EQ(back.first_cluster, 0x00123456u);
    EXPECT_EQ(back.size, 0x01020304u);
    EXPECT_EQ(fat_date_year(back.date), 2025u);
    EXPECT_EQ(fat_date_month(back.date), 1u);
    EXPECT_EQ(fat_date_day(back.date), 1u);
    // FAT12/16 have no high word: it reads as 0 and is written as 0.
    EXPECT_EQ(fat_dirent_cluster(raw, 16), 0x3456u);
    fat_dirent_set_cluster(raw, 16, 0x00123456);
    EXPECT_EQ(le16(raw + DIRENT_CLUSTER_HIGH), 0u);
    EXPECT_EQ(fat_dirent_cluster(raw, 32), 0x3456u);
}

// mcopy with long names writes long-name entries ahead of each short one:
// their checksum is the codec's checksum of that short name, and their
// characters, in order, spell the long name.
TEST(FatCodecEntries, LongNamesAsMtoolsWritesThem) {
    scratch_dir dir;
    std::string image = dir / "v.img";
    make_volume(image, 1440);
    const std::vector<std::string> names = {"A rather long file name.text", "MixedCase Name.txt",
                                            "Thirteen_char", "x.y.z"};
    for (const std::string &name : names) {
        write_file(dir / name, name);
        ASSERT_EQ(host_command("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + (dir / name) +
                               "' ::/ 2>&1"),
                  0);
    }
    std::string bytes = read_file(image);
    fat_bpb bpb;
    ASSERT_EQ(fat_parse_boot(bytes_of(bytes), &bpb), FAT_OK);
    std::map<std::string, bool> seen;
    std::vector<fat_lfn> pieces;
    for (uint32_t i = 0; i < bpb.root_entries; ++i) {
        const unsigned char *raw = bytes_of(bytes) + (size_t)bpb.root_start * 512 + i * 32;
        if (raw[0] == DIRENT_END) break;
        if (raw[DIRENT_ATTRIB] == ATTRIB_LONG_NAME) {
            fat_lfn piece;
            fat_lfn_get(raw, &piece);
            pieces.push_back(piece);
            continue;
        }
        ASSERT_FALSE(pieces.empty()) << "a short entry without a long name";
        EXPECT_TRUE(pieces.front().last);
        EXPECT_EQ(pieces.front().order, pieces.size());
        std::string name;
        for (size_t p = pieces.size(); p-- > 0;) {
            EXPECT_EQ(pieces[p].checksum, fat_lfn_checksum(raw)) << name;
            EXPECT_EQ(pieces[p].order, pieces.size() - p);
            for (uint16_t ch : pieces[p].chars) {
                if (ch == 0 || ch == 0xFFFF) break;
                name += (char)ch;
            }
        }
        seen[name] = true;
        // Written back, a piece is the same 32 bytes.
        unsigned char again[32];
        fat_lfn_put(again, pieces.back());
        EXPECT_EQ(memcmp(again, raw - 32, 32), 0) << name;
        pieces.clear();
    }
    for (const std::string &name : names)
        EXPECT_TRUE(seen[name]) << name;
    // The checksum of a known name, worked by hand: each step rotates the
    // sum right by one bit and adds the next byte.
    EXPECT_EQ(fat_lfn_checksum(reinterpret_cast<const unsigned char *>("A          ")), 0x80);
}

} // namespace

namespace {

// Every short entry of the root directory that mcopy gave long-name entries,
// with those entries (in directory order) and the short name's 11 bytes.
struct named_entry {
    std::string chain; // the long-name entries before the short one
    std::string short_name;
};

std::vector<named_entry> root_chains(const std::string &bytes) {
    fat_bpb bpb;
    std::vector<named_entry> out;
    if (fat_parse_boot(bytes_of(bytes), &bpb) != FAT_OK) return out;
    std::string chain;
    for (uint32_t i = 0; i < bpb.root_entries; ++i) {
        size_t at = (size_t)bpb.root_start * bpb.bytes_per_sector + i * 32;
        const unsigned char *raw = bytes_of(bytes) + at;
        if (raw[0] == DIRENT_END) break;
        if (raw[0] == DIRENT_DELETED) continue;
        if (raw[DIRENT_ATTRIB] == ATTRIB_LONG_NAME) {
            chain += bytes.substr(at, 32);
            continue;
        }
        if (!chain.empty()) out.push_back({chain, bytes.substr(at, 11)});
        chain.clear();
    }
    return out;
}

std::string read_chain(const std::string &chain, const std::string &short_name, bool *ok) {
    char text[LFN_UTF8_MAX];
    size_t length = 0;
    *ok = fat_lfn_read(bytes_of(chain), (unsigned)(chain.size() / 32), bytes_of(short_name), text,
                       &length);
    return std::string(text, *ok ? length : 0);
}

// Long names as mcopy writes them (UTF-8 names through a UTF-8 locale): the
// codec reads each chain back into the host name, and builds the very same
// entries from the name and the short name, byte for byte: the order bytes,
// the 40h flag, the terminator and the FFFFh padding, the checksum.
TEST(FatCodecLongNames, BuildAndReadAgreeWithMtools) {
    scratch_dir dir;
    std::string image = dir / "v.img";
    make_volume(image, 1440);
    const std::vector<std::string> names = {
        "My Letter.txt",                  // one piece with padding
        "Thirteen_char",                  // exactly one full piece: no terminator
        "Twenty-six characters long",     // two full pieces
        "A rather long file name.text",   // a terminator in the third piece
        "R\xC3\xA9sum\xC3\xA9 final.doc", // two-byte UTF-8
        "\xE2\x82\xAC price list.txt",    // three-byte UTF-8
        std::string(100, 'n') + ".txt",   // eight pieces
    };
    for (const std::string &name : names) {
        write_file(dir / name, name);
        std::string output;
        ASSERT_EQ(host_command("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" +
                                   (dir / name) + "' ::/ 2>&1",
                               &output),
                  0)
            << output;
    }
    std::vector<named_entry> chains = root_chains(read_file(image));
    ASSERT_EQ(chains.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        bool ok;
        EXPECT_EQ(read_chain(chains[i].chain, chains[i].short_name, &ok), names[i]);
        EXPECT_TRUE(ok) << names[i];
        unsigned char built[LFN_ENTRIES_MAX * 32];
        unsigned count = 0;
        ASSERT_TRUE(fat_lfn_build(names[i].data(), names[i].size(), bytes_of(chains[i].short_name),
                                  built, &count))
            << names[i];
        EXPECT_EQ(std::string((const char *)built, count * 32), chains[i].chain) << names[i];
    }
}

// A chain is read only when it is whole and belongs to the short entry.
TEST(FatCodecLongNames, BrokenChainsAreNotRead) {
    const std::string name = "A rather long file name.text"; // three pieces
    const std::string short_name = "ARATHE~1TEX";
    unsigned char built[LFN_ENTRIES_MAX * 32];
    unsigned count = 0;
    ASSERT_TRUE(fat_lfn_build(name.data(), name.size(), bytes_of(short_name), built, &count));
    ASSERT_EQ(count, 3u);
    std::string chain((const char *)built, count * 32);
    bool ok;
    EXPECT_EQ(read_chain(chain, short_name, &ok), name);
    EXPECT_TRUE(ok);

    struct broken_case {
        const char *what;
        std::string chain, short_name;
    };
    std::string swapped = chain.substr(32, 32) + chain.substr(0, 32) + chain.substr(64);
    std::string no_flag = chain;
    no_flag[0] = (char)(no_flag[0] & ~LFN_LAST_FLAG);
    std::string deleted = chain;
    deleted[32] = (char)DIRENT_DELETED;
    std::string short_piece = chain;
    short_piece[64 + 1] = 0; // piece 1 ends the name before its end
    short_piece[64 + 2] = 0;
    std::string not_lfn = chain;
    not_lfn[32 + DIRENT_ATTRIB] = 0x20;
    const std::vector<broken_case> cases = {
        {"another short name", chain, "ARATHE~2TEX"},
        {"the top piece missing", chain.substr(32), short_name},
        {"the lowest piece missing", chain.substr(0, 64), short_name},
        {"pieces out of order", swapped, short_name},
        {"no 40h flag", no_flag, short_name},
        {"a deleted piece", deleted, short_name},
        {"a lower piece not full", short_piece, short_name},
        {"not a long-name entry", not_lfn, short_name},
    };
    for (const broken_case &c : cases) {
        read_chain(c.chain, c.short_name, &ok);
        EXPECT_FALSE(ok) << c.what;
    }
}

// What a long name may hold, and what becomes of bytes that are not UTF-8.
TEST(FatCodecLongNames, ValidNames) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"My Letter.txt", true},
        {"archive.tar.gz", true},
        {" leading blank", true},
        {"caf\xC3\xA9", true},
        {"emoji \xF0\x9F\x98\x80", true}, // a surrogate pair
        {std::string(255, 'a'), true},
        {std::string(254, 'a') + "\xF0\x9F\x98\x80", false}, // 256 units
        {std::string(256, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"trailing dot.", false},
        {"trailing blank ", false},
        {"a\\b", false},
        {"a/b", false},
        {"a:b", false},
        {"a*b", false},
        {"a?b", false},
        {"a\"b", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
        {"tab\there", false},
        {"del\x7F", false},
        {"\xE9t\xE9.txt", false},    // Latin-1 bytes: not UTF-8
        {"\xC3\xA9\xC3", false},     // cut short
        {"\xC0\xAF", false},         // overlong "/"
        {"\xED\xA0\x80", false},     // an encoded surrogate
        {"\xF4\x90\x80\x80", false}, // past 10FFFFh
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fat_lfn_name_valid(c.first.data(), c.first.size()), c.second) << c.first;
        unsigned char built[LFN_ENTRIES_MAX * 32];
        unsigned count = 0;
        EXPECT_EQ(
            fat_lfn_build(c.first.data(), c.first.size(), bytes_of("X          "), built, &count),
            c.second)
            << c.first;
        if (!c.second) continue;
        bool ok;
        EXPECT_EQ(read_chain(std::string((const char *)built, count * 32), "X          ", &ok),
                  c.first);
    }
}

// ---------------------------------------------------------------- GPT and extended records

TEST(FatCodecGpt, Crc32IsTheStandardOne) {
    const std::string check = "123456789";
    EXPECT_EQ(fat_crc32(bytes_of(check), check.size()), 0xCBF43926u);
    // A CRC continued over a second piece is the CRC of the whole.
    uint32_t first = fat_crc32(bytes_of(check), 4);
    EXPECT_EQ(fat_crc32(bytes_of(check) + 4, 5, first), 0xCBF43926u);
    EXPECT_EQ(fat_crc32(nullptr, 0), 0u);
}

// A disk sgdisk made: a Linux partition, an EFI System one and a basic-data
// one, read back through the codec as sgdisk -i reports them.
TEST(FatCodecGpt, HeadersAndEntriesAsSgdiskWroteThem) {
    scratch_dir dir;
    std::string disk = dir / "gpt.img";
    ASSERT_EQ(host_command("truncate -s 20M '" + disk +
                           "' && sgdisk -n 1:2048:4095 -t 1:8300 -n 2:4096:+8M -t 2:ef00"
                           " -n 3:0:0 -t 3:0700 '" +
                           disk + "' >/dev/null 2>&1"),
              0);
    const uint64_t sectors = 20 * 2048, last = sectors - 1;
    std::string head = read_file_at(disk, 0, 4096 + 8);
    EXPECT_TRUE(fat_mbr_protective(bytes_of(head)));
    EXPECT_EQ(fat_gpt_sector_bytes(bytes_of(head), head.size()), 512u);

    fat_gpt_header h;
    ASSERT_TRUE(fat_gpt_header_parse(bytes_of(head) + 512, 512, 1, &h));
    EXPECT_EQ(h.my_lba, 1u);
    EXPECT_EQ(h.alternate_lba, last);
    EXPECT_EQ(h.entries_lba, 2u);
    EXPECT_EQ(h.entry_count, 128u);
    EXPECT_EQ(h.entry_bytes, 128u);
    EXPECT_EQ(h.first_usable_lba, 34u);
    EXPECT_EQ(h.last_usable_lba, last - 33);
    std::string array = read_file_at(disk, 2 * 512, (size_t)fat_gpt_array_bytes(h));
    ASSERT_TRUE(fat_gpt_array_valid(h, bytes_of(array)));

    struct expected_entry {
        uint64_t first, last;
        bool may_hold_fat;
    } expected[] = {
        {2048, 4095, false}, {4096, 4096 + 16384 - 1, true}, {4096 + 16384, last - 33, true}};
    for (uint32_t i = 0; i < 3; ++i) {
        fat_gpt_entry e = fat_gpt_entry_at(bytes_of(array), h, i);
        EXPECT_TRUE(fat_gpt_entry_used(e)) << i;
        EXPECT_EQ(e.first_lba, expected[i].first) << i;
        EXPECT_EQ(e.last_lba, expected[i].last) << i;
        EXPECT_EQ(fat_gpt_type_may_hold_fat(e.type), expected[i].may_hold_fat) << i;
    }
    EXPECT_FALSE(fat_gpt_entry_used(fat_gpt_entry_at(bytes_of(array), h, 3)));

    // The backup header at the last sector, its array before it.
    std::string backup = read_file_at(disk, last * 512, 512);
    fat_gpt_header b;
    ASSERT_TRUE(fat_gpt_header_parse(bytes_of(backup), 512, last, &b));
    EXPECT_EQ(b.alternate_lba, 1u);
    EXPECT_EQ(b.entries_lba, last - 32);
    EXPECT_EQ(b.entries_crc, h.entries_crc);

    // Damage: a header read from another sector than its own, a changed
    // byte inside the header, a changed byte of the array.
    EXPECT_FALSE(fat_gpt_header_parse(bytes_of(backup), 512, 1, &b));
    std::string hurt = head.substr(512, 512);
    hurt[40] ^= 1; // the first usable sector, under the CRC
    EXPECT_FALSE(fat_gpt_header_parse(bytes_of(hurt), 512, 1, &b));
    EXPECT_EQ(b.alternate_lba, last); // the fields are still read
    hurt = head.substr(512, 512);
    hurt[200] ^= 1; // past the header's 92 bytes: not under its CRC
    EXPECT_TRUE(fat_gpt_header_parse(bytes_of(hurt), 512, 1, &b));
    array[128 + 33] ^= 1;
    EXPECT_FALSE(fat_gpt_array_valid(h, bytes_of(array)));
    hurt = head.substr(512, 512);
    hurt[0] = 'X';
    EXPECT_FALSE(fat_gpt_header_parse(bytes_of(hurt), 512, 1, &b));
}

// A header with every field its CRC covers set here: sizes out of range
// are refused even with a right CRC.
TEST(FatCodecGpt, HeaderFieldsOutOfRangeAreRefused) {
    auto header = [](uint32_t size, uint32_t count, uint32_t entry_bytes, uint64_t first,
                     uint64_t last) {
        std::string h(512, '\0');
        unsigned char *b = reinterpret_cast<unsigned char *>(&h[0]);
        memcpy(b, "EFI PART", 8);
        put_le32(b + 8, 0x00010000);
        put_le32(b + 12, size);
        put_le32(b + 24, 1);
        put_le32(b + 40, (uint32_t)first);
        put_le32(b + 48, (uint32_t)last);
        put_le32(b + 72, 2);
        put_le32(b + 80, count);
        put_le32(b + 84, entry_bytes);
        put_le32(b + 16, fat_crc32(b, size <= 512 ? size : 512));
        return h;
    };
    fat_gpt_header h;
    EXPECT_TRUE(fat_gpt_header_parse(bytes_of(header(92, 128, 128, 34, 100)), 512, 1, &h));
    EXPECT_TRUE(fat_gpt_header_parse(bytes_of(header(92, 4, 256, 34, 100)), 512, 1, &h));
    EXPECT_FALSE(fat_gpt_header_parse(bytes_of(header(91, 128, 128, 34, 100)), 512, 1, &h));
    EXPECT_FALSE(fat_gpt_header_parse(bytes_of(header(513, 128, 128, 34, 100)), 512, 1, &h));
    EXPECT_FALSE(fat_gpt_header_parse(bytes_of(header(92, 128, 96, 34, 100)), 512, 1, &h));
    EXPECT_FALSE(fat_gpt_header_parse(bytes_of(header(92, 128, 192, 34, 100)), 512, 1, &h));
    EXPECT_FALSE(fat_gpt_header_parse(bytes_of(header(92, 0, 128, 34, 100)), 512, 1, &h));
    EXPECT_FALSE(fat_gpt_header_parse(bytes_of(header(92, 1u << 20, 128, 34, 100)), 512, 1, &h));
    EXPECT_FALSE(fat_gpt_header_parse(bytes_of(header(92, 128, 128, 100, 34)), 512, 1, &h));
}

// fdisk -b 4096 writes a GPT of 4096-byte sectors: "EFI PART" at 4096.
TEST(FatCodecGpt, SectorsOf4096Bytes) {
    scratch_dir dir;
    std::string disk = dir / "gpt4k.img";
    ASSERT_EQ(host_command("truncate -s 16M '" + disk +
                           "' && printf 'g\\nn\\n1\\n256\\n\\nw\\n' | fdisk -b 4096 '" + disk +
                           "' >/dev/null 2>&1"),
              0);
    std::string head = read_file_at(disk, 0, 2 * 4096);
    ASSERT_EQ(fat_gpt_sector_bytes(bytes_of(head), head.size()), 4096u);
    EXPECT_TRUE(fat_mbr_protective(bytes_of(head)));
    fat_gpt_header h;
    ASSERT_TRUE(fat_gpt_header_parse(bytes_of(head) + 4096, 4096, 1, &h));
    fat_gpt_header other;
    EXPECT_FALSE(fat_gpt_header_parse(bytes_of(head) + 512, 512, 1, &other)); // none at 512
    EXPECT_EQ(h.alternate_lba, 16u * 256 - 1);
    std::string array = read_file_at(disk, h.entries_lba * 4096, (size_t)fat_gpt_array_bytes(h));
    ASSERT_TRUE(fat_gpt_array_valid(h, bytes_of(array)));
    fat_gpt_entry e = fat_gpt_entry_at(bytes_of(array), h, 0);
    EXPECT_EQ(e.first_lba, 256u);
    EXPECT_EQ(fat_gpt_sector_bytes(bytes_of(head), 4096 + 7), 0u); // too short to tell
}

// sfdisk's extended partition: each record names its logical partition
// from itself and the next record from the extended partition's start.
TEST(FatCodecPartitions, ExtendedBootRecordsAsSfdiskWroteThem) {
    scratch_dir dir;
    std::string disk = dir / "ext.img";
    ASSERT_EQ(host_command("truncate -s 20M '" + disk +
                           "' && printf 'label: dos\\nstart=2048, size=2048, type=83\\n"
                           "start=4096, type=f\\nstart=6144, size=2048, type=6\\n"
                           "start=10240, size=4096, type=c\\n' | sfdisk -q '" +
                           disk + "' 2>&1"),
              0);
    std::string mbr = read_file_at(disk, 0, 512);
    fat_mbr_entry ext = fat_mbr_entry_at(bytes_of(mbr), 1);
    EXPECT_EQ(ext.type, 0x0F);
    EXPECT_TRUE(fat_mbr_type_is_extended(ext.type));
    EXPECT_EQ(ext.first_lba, 4096u);
    EXPECT_FALSE(fat_mbr_protective(bytes_of(mbr)));

    fat_mbr_entry logical, next;
    std::string first = read_file_at(disk, 4096 * 512, 512);
    ASSERT_TRUE(fat_ebr_parse(bytes_of(first), &logical, &next));
    EXPECT_EQ(logical.type, 0x06);
    EXPECT_EQ(4096 + logical.first_lba, 6144u);
    EXPECT_EQ(logical.sector_count, 2048u);
    EXPECT_TRUE(fat_mbr_type_is_extended(next.type));
    uint64_t second_at = 4096 + next.first_lba;
    std::string second = read_file_at(disk, second_at * 512, 512);
    ASSERT_TRUE(fat_ebr_parse(bytes_of(second), &logical, &next));
    EXPECT_EQ(logical.type, 0x0C);
    EXPECT_EQ(second_at + logical.first_lba, 10240u);
    EXPECT_EQ(next.type, 0); // the last record links nowhere
    second[511] = 0;
    EXPECT_FALSE(fat_ebr_parse(bytes_of(second), &logical, &next));

    for (uint8_t t : {0x05, 0x0F, 0x85})
        EXPECT_TRUE(fat_mbr_type_is_extended(t)) << (int)t;
    for (uint8_t t : {0x00, 0x06, 0x83, 0xEE})
        EXPECT_FALSE(fat_mbr_type_is_extended(t)) << (int)t;
}

} // namespace
