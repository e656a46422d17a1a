// table_test.cpp - the FAT engine reads a FAT16 or FAT32 table in units as
// their entries are needed, not whole at the first service: a file whose
// chain jumps into later units of the table is read, grown past and freed
// whole; a sector of a later unit that holds garbage fails only what runs
// through it; and a write-back rewrites only the table sectors whose
// entries the engine changed, in every copy, never a sector it did not
// read; FAT32's information sector takes the true free count and lowest
// free cluster of a table most of whose units no service read. Each image
// checked with fsck.fat -n and mtools.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fat_fixture.h"
#include "fatcodec/fatcodec.h"
#include "machine/backend.h"
#include "machine/fat/engine.h"
#include "support/driver.h"
#include "support/seeded.h"

namespace {

struct table_kind {
    const char *name;
    unsigned kib;
    const char *options;
};

// Tables of many units: 32,000 and 80,000 clusters, 4 KiB sectors.
const table_kind kinds[] = {
    {"Fat16", 16 * 1024, "-F 16 -s 1"},
    {"Fat32", 40 * 1024, "-F 32 -s 1"},
    {"Fat16Sector4096", 40 * 1024, "-F 16 -S 4096 -s 1"},
};

// The image held in memory: its table entries set in every copy, clusters'
// data moved, the copies' bytes compared.
struct raw_image {
    std::string path, bytes;
    fat_bpb bpb;
    explicit raw_image(const std::string &p) : path(p), bytes(read_file(p)) {
        EXPECT_EQ(fat_parse_boot(at(0), &bpb), FAT_OK);
    }
    unsigned char *at(uint64_t offset) { return reinterpret_cast<unsigned char *>(&bytes[offset]); }
    uint64_t copy_at(unsigned copy) const {
        return ((uint64_t)bpb.fat_start + (uint64_t)copy * bpb.sectors_per_fat) *
               bpb.bytes_per_sector;
    }
    uint64_t cluster_at(uint32_t c) const {
        return fat_cluster_sector(bpb, c) * bpb.bytes_per_sector;
    }
    uint32_t next(uint32_t c) { return fat_entry_get(at(copy_at(0)), bpb.fat_bits, c); }
    void set_next(uint32_t c, uint32_t value) {
        for (unsigned copy = 0; copy < bpb.fat_count; ++copy)
            fat_entry_put(at(copy_at(copy)), bpb.fat_bits, c, value);
    }
    // The byte of copy 0 at which cluster c's entry lies.
    uint64_t entry_at(uint32_t c) const { return copy_at(0) + c * (uint64_t)(bpb.fat_bits / 8); }
    std::string table(unsigned copy) const {
        return bytes.substr(copy_at(copy), (size_t)bpb.sectors_per_fat * bpb.bytes_per_sector);
    }
    uint32_t first_cluster(const std::string &name11) {
        size_t found = bytes.find(name11);
        EXPECT_NE(found, std::string::npos) << name11;
        return fat_dirent_cluster(at(found), bpb.fat_bits);
    }
    void save() const { write_file(path, bytes); }
};

class FatTableUnits : public ::testing::TestWithParam<table_kind> {
  protected:
    scratch_dir dir;
    fat_image image;
    std::string data;
    uint32_t c1 = 0, far = 0, middle = 0;

    // JUMP.BIN of three clusters whose second and third lie in the last and
    // a middle unit of the table; KEEP.TXT before it.
    void SetUp() override {
        image = make_fat(dir / "t.img", GetParam().kib, GetParam().options);
        write_file(dir / "keep.txt", "keep me\n");
        put_file(image, dir / "keep.txt", "::/KEEP.TXT");
        raw_image probe(image.path);
        size_t cluster = probe.bpb.cluster_bytes;
        data = test_bytes(3 * cluster - 7, 1);
        write_file(dir / "jump.bin", data);
        put_file(image, dir / "jump.bin", "::/JUMP.BIN");
        raw_image v(image.path);
        c1 = v.first_cluster("JUMP    BIN");
        ASSERT_EQ(v.next(c1), c1 + 1);
        ASSERT_EQ(v.next(c1 + 1), c1 + 2);
        far = v.bpb.last_cluster - 3;
        middle = v.bpb.last_cluster / 2;
        ASSERT_GT(v.entry_at(middle) - v.copy_at(0), 2 * FAT_TABLE_UNIT);
        memcpy(v.at(v.cluster_at(far)), v.at(v.cluster_at(c1 + 1)), cluster);
        memcpy(v.at(v.cluster_at(middle)), v.at(v.cluster_at(c1 + 2)), cluster);
        memset(v.at(v.cluster_at(c1 + 1)), 0, 2 * cluster);
        v.set_next(c1, far);
        v.set_next(far, middle);
        v.set_next(middle, fat_end_mark(v.bpb.fat_bits));
        v.set_next(c1 + 1, FAT_FREE);
        v.set_next(c1 + 2, FAT_FREE);
        v.save();
        std::string report;
        ASSERT_TRUE(fsck_clean(image, &report)) << report;
        ASSERT_EQ(mtools_content(image, "::/JUMP.BIN"), data);
    }
};

TEST_P(FatTableUnits, AChainThroughLaterUnitsIsReadGrownPastAndFreedWhole) {
    map_drive_a(image);
    EXPECT_EQ(engine_content("\\JUMP.BIN"), data);
    // A new file takes the clusters freed low in the table.
    std::string fresh = test_bytes(4 * raw_image(image.path).bpb.cluster_bytes, 2);
    ASSERT_EQ(engine_write_file("\\NEW.BIN", fresh), 0);
    ASSERT_EQ(volume_backend.remove(0, "\\JUMP.BIN"), 0);
    std::string report;
    EXPECT_TRUE(fsck_clean(image, &report)) << report; // FAT32: the free count too
    raw_image after(image.path);
    EXPECT_EQ(after.next(c1), FAT_FREE);
    EXPECT_EQ(after.next(far), FAT_FREE);
    EXPECT_EQ(after.next(middle), FAT_FREE);
    for (unsigned copy = 1; copy < after.bpb.fat_count; ++copy)
        EXPECT_EQ(after.table(copy), after.table(0)) << copy;
    EXPECT_EQ(mtools_content(image, "::/NEW.BIN"), fresh);
    EXPECT_EQ(mtools_content(image, "::/KEEP.TXT"), "keep me\n");
    EXPECT_EQ(mtools_content(image, "::/JUMP.BIN"), "<missing>");
}

// The sector holding the far cluster's entry is garbage in every copy: the
// chain through it fails to read, everything else works, and no write-back
// rewrites that sector or any other the engine did not change.
TEST_P(FatTableUnits, ADamagedSectorLaterInTheTableFailsOnlyWhatRunsThroughIt) {
    raw_image v(image.path);
    size_t sector = v.bpb.bytes_per_sector;
    uint64_t damaged = (v.entry_at(far) - v.copy_at(0)) / sector * sector;
    // Every entry of the sector links to cluster 1, which no chain may name.
    std::string garbage(sector, '\0');
    for (size_t i = 0; i < sector; i += v.bpb.fat_bits / 8)
        garbage[i] = 1;
    for (unsigned copy = 0; copy < v.bpb.fat_count; ++copy)
        memcpy(v.at(v.copy_at(copy) + damaged), garbage.data(), sector);
    v.save();
    std::string before = raw_image(image.path).table(0);

    map_drive_a(image);
    EXPECT_EQ(engine_content("\\KEEP.TXT"), "keep me\n");
    EXPECT_EQ(engine_content("\\JUMP.BIN").substr(0, 7), "<error ");
    std::string fresh = test_bytes(3000, 3);
    ASSERT_EQ(engine_write_file("\\NEW.BIN", fresh), 0);
    ASSERT_EQ(volume_backend.remove(0, "\\KEEP.TXT"), 0);

    raw_image after(image.path);
    for (unsigned copy = 0; copy < after.bpb.fat_count; ++copy)
        EXPECT_EQ(after.bytes.substr(after.copy_at(copy) + damaged, sector), garbage) << copy;
    // Only the sectors of the entries of NEW.BIN and KEEP.TXT changed.
    std::string now = after.table(0);
    std::vector<size_t> changed;
    for (size_t s = 0; s * sector < now.size(); ++s)
        if (now.compare(s * sector, sector, before, s * sector, sector) != 0) changed.push_back(s);
    uint64_t low = (after.entry_at(after.first_cluster("NEW     BIN")) - after.copy_at(0)) / sector;
    for (size_t s : changed)
        EXPECT_LE(s, low + 1) << "table sector " << s << " rewritten";
    EXPECT_FALSE(changed.empty());
    for (unsigned copy = 1; copy < after.bpb.fat_count; ++copy)
        EXPECT_EQ(after.table(copy), now) << copy;
    EXPECT_EQ(mtools_content(image, "::/NEW.BIN"), fresh);
    EXPECT_EQ(mtools_content(image, "::/KEEP.TXT"), "<missing>");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatTableUnits, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<table_kind> &info) {
                             return std::string(info.param.name);
                         });

// FAT32's information sector after a delete: the free count and the next
// free cluster as the whole table gives them, whose units past the first
// no service read, with used and free entries there as the cases place
// them (a free entry's top four bits are not its own).
TEST(FatTableCount, TheInformationSectorCountsTheUnitsNoServiceRead) {
    struct placed {
        double at;      // where in the clusters, as a fraction of them
        uint32_t value; // the entry there, in every copy
    };
    struct count_case {
        const char *name;
        std::vector<placed> entries;
    };
    const count_case cases[] = {
        {"bad clusters in a middle and the last unit", {{0.5, 0x0FFFFFF7u}, {0.999, 0x0FFFFFF7u}}},
        {"free entries with their top bits set", {{0.3, 0xF0000000u}, {0.7, 0x10000000u}}},
        {"a used entry at each unit's first and last entry",
         {{0.25, 0x0FFFFFF7u}, {0.2501, 0x0FFFFFF7u}, {0.75, 0x0FFFFFF7u}}},
    };
    for (const count_case &k : cases) {
        SCOPED_TRACE(k.name);
        scratch_dir dir;
        fat_image image = make_fat(dir / "c.img", 40 * 1024, "-F 32 -s 1");
        write_file(dir / "del.txt", "delete me\n");
        put_file(image, dir / "del.txt", "::/DEL.TXT");
        raw_image v(image.path);
        for (const placed &e : k.entries) {
            uint32_t c = 2 + (uint32_t)(e.at * (v.bpb.last_cluster - 2));
            for (unsigned copy = 0; copy < v.bpb.fat_count; ++copy)
                put_le32(v.at(v.entry_at(c) +
                              copy * (uint64_t)v.bpb.sectors_per_fat * v.bpb.bytes_per_sector),
                         e.value);
        }
        v.save();
        map_drive_a(image);
        ASSERT_EQ(volume_backend.remove(0, "\\DEL.TXT"), 0);
        raw_image after(image.path);
        uint32_t free_clusters = 0, lowest = 0;
        for (uint32_t c = 2; c <= after.bpb.last_cluster; ++c)
            if ((le32(after.at(after.entry_at(c))) & 0x0FFFFFFFu) == 0) {
                ++free_clusters;
                if (lowest == 0) lowest = c;
            }
        const unsigned char *info = after.at((uint64_t)after.bpb.fsinfo_sector * 512);
        EXPECT_EQ(le32(info + FSINFO_FREE_COUNT), free_clusters);
        EXPECT_EQ(le32(info + FSINFO_NEXT_FREE), lowest);
        EXPECT_EQ(mtools_content(image, "::/DEL.TXT"), "<missing>");
        // The used entries placed above belong to no file: fsck.fat finds
        // them lost, and nothing worse.
        std::string report;
        fsck_clean(image, &report);
        EXPECT_TRUE(worse_than_lost(report).empty()) << report;
    }
}

} // namespace
