// cirv_test.cpp - CIRV end to end on FAT images mapped as drive A:; the
// labels it writes are read back with mlabel, and every refusal leaves the
// image as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/driver.h"
#include "support/drives_fixture.h"
#include "support/fat32_image.h"
#include "support/image.h"
#include "support/seeded.h"

namespace {

class CirvTest : public ::testing::Test {
  protected:
    scratch_dir dir;
    std::string image = dir / "a.img";

    run_result cirv(const std::vector<std::string> &args, const std::string &protect = "") {
        run_spec s = tool_spec("cirv", args, {{'A', image}}, "A:\\");
        s.protect = protect;
        return run_program(s);
    }

    // What mlabel reads as the volume label.
    std::string mlabel() {
        std::string out;
        host_command("MTOOLS_SKIP_CHECK=1 mlabel -s -i '" + image + "' :: 2>&1", &out);
        return out;
    }

    // What fatlabel reads as the label.
    std::string fatlabel() {
        std::string out;
        host_command("fatlabel '" + image + "' 2>&1", &out);
        return out;
    }

    // After a write: fsck.fat finds nothing to fix (boot sector and root
    // agree), and mlabel and fatlabel read `stored` (11 bytes).
    void expect_consistent(const std::string &stored) {
        std::string report;
        EXPECT_TRUE(volume_clean(image, &report)) << report;
        EXPECT_EQ(mlabel(), " Volume label is " + stored + "\n");
        std::string trimmed = stored.substr(0, stored.find_last_not_of(' ') + 1);
        EXPECT_EQ(fatlabel(), trimmed + "\n");
    }

    // The entries of the root directory whose attribute byte is `attrib`.
    std::vector<size_t> entries_with(unsigned attrib) {
        volume_image v(image);
        std::vector<size_t> found;
        for (unsigned i = 0; i < v.root_entries; ++i) {
            size_t at = (size_t)v.root_start * v.bytes_per_sector + i * 32; // the root is one run
            if ((unsigned char)v.bytes[at + 11] == attrib) found.push_back(at);
        }
        return found;
    }
};

TEST_F(CirvTest, HelpScreen) {
    run_result r = cirv({"?x", "A:"});
    EXPECT_EQ(r.out, golden_file("volume_label/help.out"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(CirvTest, NoLabel) {
    make_volume(image, 1440);
    run_result r = cirv({"A:"});
    EXPECT_EQ(r.out, "no label found\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CirvTest, WritesLabelsThatReadBack) {
    struct label_case {
        std::vector<std::string> args;
        std::string stored; // the 11 bytes of the entry
    } cases[] = {
        {{"A:", "/wWORK"}, "WORK       "},
        {{"a:", "/wnew"}, "new        "},
        {{"B:ANYTHING:A:", "-WELEVENCHARS"}, "ELEVENCHARS"},
        {{"A:", "/wMY DISK"}, "MY DISK    "},
        {{"A:", "/wONE", "/wTWO"}, "ONE        "},
        {{"C:", "A:", "/wLAST"}, "LAST       "},
    };
    struct volume_case {
        unsigned kib;
        const char *options;
    } volumes[] = {{1440, ""},        {16384, ""},       {32768, "-F 16"}, {40960, "-F 16 -f 1"},
                   {8192, "-S 1024"}, {32768, "-S 4096"}};
    for (const volume_case &vc : volumes) {
        for (const label_case &c : cases) {
            SCOPED_TRACE(std::to_string(vc.kib) + " KiB " + vc.options + ": " + c.stored);
            make_volume(image, vc.kib, vc.options);
            volume_image before(image);
            run_result r = cirv(c.args);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            // The root directory's first sector changed, and the boot
            // sector's label field.
            volume_image after(image);
            size_t first = (size_t)before.root_start * before.bytes_per_sector;
            EXPECT_EQ(after.bytes.substr(0, 43), before.bytes.substr(0, 43));
            EXPECT_EQ(after.bytes.substr(43, 11), c.stored);
            EXPECT_TRUE(after.bytes.substr(54, first - 54) == before.bytes.substr(54, first - 54));
            size_t end = first + before.bytes_per_sector;
            EXPECT_TRUE(after.bytes.substr(end) == before.bytes.substr(end));
            EXPECT_EQ(after.bytes.substr(first, 11), c.stored);
            EXPECT_EQ((unsigned char)after.bytes[first + 11], 0x28);

            r = cirv({"A:"});
            EXPECT_EQ(r.out, c.stored + "\n");
            expect_consistent(c.stored);
        }
    }
}

// Without the extended boot signature the boot sector has no label field:
// it stays as it was.
TEST_F(CirvTest, BootSectorWithoutItsLabelField) {
    make_volume(image, 1440);
    volume_image v(image);
    v.bytes[38] = 0;
    v.save();
    run_result r = cirv({"A:", "/wPLAIN"});
    EXPECT_EQ(r.err, "");
    volume_image after(image);
    EXPECT_TRUE(after.bytes.substr(0, 512) == v.bytes.substr(0, 512));
    EXPECT_EQ(after.bytes.substr((size_t)v.root_start * 512, 12), "PLAIN      \x28");
    EXPECT_EQ(mlabel(), " Volume label is PLAIN      \n");
}

TEST_F(CirvTest, RewritesTheLabelInPlace) {
    make_volume(image, 1440);
    volume_image v(image);
    v.put_entry(v.root_slot(0, 0), "FIRST   TXT", 0x20, 0, 0);
    v.put_entry(v.root_slot(0, 1), "OLDLABEL   ", 0x28, 0, 0);
    v.save();
    std::string old_entry = v.bytes.substr(v.root_slot(0, 1), 32);

    EXPECT_EQ(cirv({"A:"}).out, "OLDLABEL   \n");
    run_result r = cirv({"A:", "/wNEW"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries_with(0x28), std::vector<size_t>{v.root_slot(0, 1)});
    volume_image after(image);
    std::string entry = after.bytes.substr(v.root_slot(0, 1), 32);
    EXPECT_EQ(entry.substr(0, 11), "NEW        ");
    EXPECT_EQ(entry.substr(12), old_entry.substr(12)); // time and date kept
    EXPECT_EQ(cirv({"A:"}).out, "NEW        \n");
}

// mkfs.fat -n and mlabel write their label entries with the attribute 08h
// alone: CIRV reads them and rewrites them in place, never adding a second.
TEST_F(CirvTest, LabelsOtherToolsWrote) {
    struct maker_case {
        const char *what;
        const char *mkfs_options;
        const char *mlabel;
        std::string stored;
    } makers[] = {
        {"mkfs.fat -n", "-n MKFSLABEL", nullptr, "MKFSLABEL  "},
        {"mlabel", "", "MLABELLED", "MLABELLED  "},
        {"mlabel after mkfs.fat -n", "-n FIRST", "SECOND", "SECOND     "},
    };
    for (const maker_case &m : makers) {
        SCOPED_TRACE(m.what);
        make_volume(image, 1440, m.mkfs_options);
        if (m.mlabel) {
            ASSERT_EQ(host_command("MTOOLS_SKIP_CHECK=1 mlabel -i '" + image + "' ::" + m.mlabel),
                      0);
        }
        std::vector<size_t> labels = entries_with(0x08);
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(cirv({"A:"}).out, m.stored + "\n");

        run_result r = cirv({"A:", "/wMINE"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(entries_with(0x28), labels);
        EXPECT_TRUE(entries_with(0x08).empty());
        EXPECT_EQ(cirv({"A:"}).out, "MINE       \n");
        expect_consistent("MINE       ");
    }
}

// Entries that carry the label bit but are no label: long-name entries
// (0Fh), a deleted label, a never-used slot with stray bits.
TEST_F(CirvTest, EntriesThatAreNoLabel) {
    make_volume(image, 1440);
    volume_image v(image);
    v.put_entry(v.root_slot(0, 0), "\xE5OLDLABEL  ", 0x08, 0, 0);
    v.put_entry(v.root_slot(0, 1), "\x41l\0o\0n\0g\0 \0", 0x0F, 0, 0);
    v.put_entry(v.root_slot(0, 2), "LONGNA~1TXT", 0x20, 0, 0);
    v.put_entry(v.root_slot(0, 4), std::string("\0STRAY     ", 11), 0x08, 0, 0);
    v.save();
    EXPECT_EQ(cirv({"A:"}).out, "no label found\n");
    EXPECT_EQ(cirv({"A:", "/wNEW"}).err, "");
    // The first never-used slot takes it; the deleted label stays deleted.
    EXPECT_EQ(entries_with(0x28), std::vector<size_t>{v.root_slot(0, 3)});
    EXPECT_EQ(volume_image(image).bytes.substr(v.root_slot(0, 0), 32),
              v.bytes.substr(v.root_slot(0, 0), 32));
    EXPECT_EQ(cirv({"A:"}).out, "NEW        \n");
}

TEST_F(CirvTest, LabelShownUpToANulByte) {
    make_volume(image, 1440);
    volume_image v(image);
    v.put_entry(v.root_slot(0, 0), std::string("AB\0CDEFGHIJ", 11), 0x28, 0, 0);
    v.save();
    EXPECT_EQ(cirv({"A:"}).out, "AB\n");
}

TEST_F(CirvTest, EntriesInTheRootsLastSector) {
    make_volume(image, 1440);
    volume_image v(image);
    unsigned last = v.root_entries - 1;
    for (unsigned i = 0; i < last; ++i) {
        char name[24];
        snprintf(name, sizeof name, "FILE%04uTXT", i);
        v.put_entry(v.root_slot(i / 16, i % 16), name, 0x20, 0, 0);
    }
    v.save();
    // The only free entry is the last one.
    run_result r = cirv({"A:", "/wLASTSLOT"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries_with(0x28), std::vector<size_t>{v.root_slot(last / 16, last % 16)});
    // ... and a label there is found.
    EXPECT_EQ(cirv({"A:"}).out, "LASTSLOT   \n");
    r = cirv({"A:", "/wAGAIN"});
    EXPECT_EQ(entries_with(0x28), std::vector<size_t>{v.root_slot(last / 16, last % 16)});
    EXPECT_EQ(cirv({"A:"}).out, "AGAIN      \n");
}

// A new label takes a never-used slot before a deleted one, so a deleted
// file stays recoverable; a deleted entry is taken only when no other slot
// is left, and then owns no data: first cluster 0 and size 0, its time and
// date kept.
TEST_F(CirvTest, NeverUsedSlotsBeforeDeletedOnes) {
    make_volume(image, 1440);
    volume_image v(image);
    v.put_entry(v.root_slot(0, 0), "KEEP    TXT", 0x20, 0, 0);
    v.put_entry(v.root_slot(0, 1), "\xE5OLD    TXT", 0x20, 5, 1234);
    v.save();
    EXPECT_EQ(cirv({"A:", "/wFRESH"}).err, "");
    volume_image after(image);
    EXPECT_EQ(after.bytes.substr(v.root_slot(0, 1), 32), v.bytes.substr(v.root_slot(0, 1), 32));
    EXPECT_EQ(entries_with(0x28), std::vector<size_t>{v.root_slot(0, 2)});

    // Every slot in use but the deleted one.
    make_volume(image, 1440);
    v.reload();
    for (unsigned i = 0; i < v.root_entries; ++i) {
        char name[24];
        snprintf(name, sizeof name, "FILE%04uTXT", i);
        v.put_entry(v.root_slot(i / 16, i % 16), name, 0x20, 0, 0);
    }
    size_t slot = v.root_slot(3, 7);
    v.put_entry(slot, "\xE5OLD    TXT", 0x20, 5, 1234);
    v.bytes[slot + 20] = 0x12; // a stray high cluster word
    v.save();
    std::string old_entry = v.bytes.substr(slot, 32);
    EXPECT_EQ(cirv({"A:", "/wREUSED"}).err, "");
    std::string entry = volume_image(image).bytes.substr(slot, 32);
    EXPECT_EQ(entry.substr(0, 12), std::string("REUSED     \x28"));
    EXPECT_EQ(entry.substr(12, 8), old_entry.substr(12, 8));
    EXPECT_EQ(entry.substr(20, 2), std::string(2, '\0'));
    EXPECT_EQ(entry.substr(22, 4), old_entry.substr(22, 4)); // time and date
    EXPECT_EQ(entry.substr(26, 6), std::string(6, '\0'));    // no cluster, no size
    std::string report;
    EXPECT_TRUE(volume_clean(image, &report)) << report;
}

// A label written after a file was deleted leaves the file's entry alone:
// PLOMIR brings the file back afterwards, and the volume stays clean.
TEST_F(CirvTest, DeletedFileStaysRecoverable) {
    make_volume(image, 1440);
    std::string bytes = test_bytes(3000, 4);
    write_file(dir / "doc", bytes);
    image_copy_in(image, dir / "doc", "::/DOC.TXT");
    image_copy_in(image, dir / "doc", "::/OTHER.TXT");
    image_delete(image, "::/DOC.TXT");
    run_result r = cirv({"A:", "/wAFTERDEL"});
    EXPECT_EQ(r.err, "");
    expect_consistent("AFTERDEL   ");

    run_spec s;
    s.program = "plomir";
    s.args = {"A:\\DOC.TXT"};
    s.drives = {{'A', image}};
    s.drive = "A:\\";
    r = run_program(s);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(image_file(image, "::/DOC.TXT") == bytes);
    expect_consistent("AFTERDEL   ");
}

TEST_F(CirvTest, RefusalsLeaveTheImageAsItWas) {
    struct refusal {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{}, "CIRV: no target drive given\n"},
        {{"/wX"}, "CIRV: no target drive given\n"},
        {{"A", "/wX"}, "CIRV: illegal drive number\n"},
        {{":", "/wX"}, "CIRV: illegal drive number\n"},
        {{"A:", "/wTWELVECHARSX"}, "CIRV: new-volume-label to long\n"},
        {{"A:", "/wOK", "/wTWELVECHARSX"}, "CIRV: new-volume-label to long\n"},
        {{"A:", "/w"}, "CIRV: new-volume-label missing\n"},
        {{"A:", "-W"}, "CIRV: new-volume-label missing\n"},
        {{"A:", "/x"}, "CIRV: x is not a valid option\n"},
        {{"A:", "/wOK", "/x"}, "CIRV: x is not a valid option\n"},
    };
    make_volume(image, 1440);
    std::string before = read_file(image);
    for (const refusal &c : cases) {
        run_result r = cirv(c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(read_file(image) == before);
    }
}

TEST_F(CirvTest, FullRootDirectory) {
    make_volume(image, 1440);
    volume_image v(image);
    for (unsigned i = 0; i < v.root_entries; ++i) {
        char name[24];
        snprintf(name, sizeof name, "FILE%04uTXT", i);
        v.put_entry(v.root_slot(i / 16, i % 16), name, 0x20, 0, 0);
    }
    v.save();
    std::string before = read_file(image);
    run_result r = cirv({"A:", "/wFULL"});
    EXPECT_EQ(r.err, "CIRV: root directory full\n");
    EXPECT_TRUE(read_file(image) == before);
    EXPECT_EQ(cirv({"A:"}).out, "no label found\n");
}

TEST_F(CirvTest, DriveFailures) {
    make_volume(image, 1440);
    std::string before = read_file(image);
    run_result r = cirv({"A:", "/wPROT"}, "A");
    EXPECT_EQ(r.err, "CIRV: sector write error\n");
    EXPECT_TRUE(read_file(image) == before);
    EXPECT_EQ(cirv({"A:"}, "A").out, "no label found\n"); // a protected drive reads

    r = cirv({"Q:"});
    EXPECT_EQ(r.err, "orvandel: warning: drive Q: is not mapped\n"
                     "CIRV: sector read error - Invalid argument\n");
    image = dir / "missing.img";
    r = cirv({"A:"});
    EXPECT_EQ(r.err, "orvandel: warning: drive A: " + image +
                         ": no such file\nCIRV: sector read error - No such file or directory\n");
    EXPECT_FALSE(file_exists(image));
}

// The largest FAT16 volume mkfs.fat makes, as a sparse image.
TEST_F(CirvTest, LabelOnTheLargestFat16Volume) {
    make_volume(image, 2097152, "-F 16 -n BEFORE");
    EXPECT_EQ(cirv({"A:"}).out, "BEFORE     \n");
    run_result r = cirv({"A:", "/wHUGE"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(cirv({"A:"}).out, "HUGE       \n");
    expect_consistent("HUGE       ");
}

// A volume cut short of its sectors is damaged: refused, as PLOMIR refuses
// it, before anything is written.
TEST_F(CirvTest, ImageShorterThanItsVolume) {
    make_volume(image, 1440);
    write_file(image, read_file(image).substr(0, 16896));
    std::string before = read_file(image);
    run_result r = cirv({"A:", "/wCUT"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvandel: warning: drive A: " + image +
                         ": the image is shorter than its volume\n"
                         "CIRV: volume not supported (image shorter than the volume)\n");
    EXPECT_TRUE(read_file(image) == before);
}

TEST_F(CirvTest, VolumeOutsideTheRange) {
    make_volume(image, 40960, "-F 32 -s 8"); // FAT32's layout, too few clusters for it
    std::string before = read_file(image);
    run_result r = cirv({"A:", "/wBIG"});
    EXPECT_EQ(r.err, "orvandel: warning: drive A: " + image +
                         ": no FAT volume (sector 0: FAT32 layout with too few clusters)\n"
                         "CIRV: volume not supported (FAT32 layout with too few clusters)\n");
    EXPECT_TRUE(read_file(image) == before);
}

// FAT32 volumes, small and 1 GiB sparse with 512- and 4096-byte sectors:
// the label entry goes into the root's cluster chain, and the label field
// at offset 71 of the boot sector and of its backup (sector 6) gets it too;
// nothing else changes, and fsck.fat, mlabel and fatlabel agree.
TEST_F(CirvTest, LabelsOnFat32Volumes) {
    struct volume_case {
        unsigned kib;
        const char *options;
    } volumes[] = {
        {34000, "-F 32 -s 1"}, {1048576, "-F 32"}, {1048576, "-F 32 -S 4096 -n OLDNAME"}};
    for (const volume_case &vc : volumes) {
        SCOPED_TRACE(std::to_string(vc.kib) + " KiB " + vc.options);
        make_volume(image, vc.kib, vc.options);
        write_file(dir / "f", "data");
        image_copy_in(image, dir / "f", "::/FILE.TXT");
        fat32_image v(image);
        unsigned bps = v.bytes_per_sector;
        ASSERT_EQ(v.backup_boot, 6u);
        uint64_t root = v.cluster_offset(v.root_cluster);
        std::string boot = v.read(0, bps), backup = v.read(6ull * bps, bps);
        std::string root_before = v.read(root, v.cluster_bytes());
        std::string reserved_before = v.read(0, (size_t)v.reserved * bps);

        run_result r = cirv({"A:", "/wMY CARD"});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        std::string stored = "MY CARD    ";
        fat32_image after(image);
        std::string reserved_after = after.read(0, (size_t)v.reserved * bps);
        for (uint64_t sector : {0ull, 6ull}) {
            size_t at = sector * bps;
            EXPECT_EQ(reserved_after.substr(at + 71, 11), stored) << sector;
            EXPECT_EQ(reserved_after.substr(at, 71), reserved_before.substr(at, 71)) << sector;
            EXPECT_TRUE(reserved_after.substr(at + 82, bps - 82) ==
                        reserved_before.substr(at + 82, bps - 82))
                << sector;
        }
        EXPECT_TRUE(reserved_after.substr(bps, 5 * bps) == reserved_before.substr(bps, 5 * bps));
        EXPECT_TRUE(reserved_after.substr(7 * bps) == reserved_before.substr(7 * bps));
        EXPECT_TRUE(after.tables() == v.tables());
        // The label entry: in the root cluster, after the file's entries
        // (or in the slot of mkfs.fat -n's label), and nothing else there.
        std::string root_after = after.read(root, v.cluster_bytes());
        size_t slot = root_before.find(std::string("OLDNAME    \x08", 12));
        for (size_t at = 0; slot == std::string::npos && at < root_before.size(); at += 32)
            if (root_before[at] == '\0') slot = at;
        ASSERT_NE(slot, std::string::npos);
        EXPECT_EQ(root_after.substr(slot, 12), stored + "\x28");
        EXPECT_TRUE(root_after.substr(0, slot) == root_before.substr(0, slot));
        EXPECT_TRUE(root_after.substr(slot + 32) == root_before.substr(slot + 32));

        EXPECT_EQ(cirv({"A:"}).out, stored + "\n");
        expect_consistent(stored);
        // Written again, in place.
        EXPECT_EQ(cirv({"A:", "/wSECOND"}).err, "");
        EXPECT_EQ(fat32_image(image).read(root + slot, 11), "SECOND     ");
        expect_consistent("SECOND     ");
    }
}

// A FAT32 root whose first cluster is full: the label mlabel put in the
// root's second cluster, behind a gap, is found and rewritten in place; a
// root whose every cluster is full gets no label ("root directory full":
// CIRV does not grow a directory).
TEST_F(CirvTest, LabelInTheSecondClusterOfAFat32Root) {
    make_volume(image, 34000, "-F 32 -s 1");
    for (int i = 0; i < 16; ++i) {
        write_file(dir / ("E" + std::to_string(i)), "");
        image_copy_in(image, dir / ("E" + std::to_string(i)), "::/");
    }
    write_file(dir / "data", test_bytes(2000, 1));
    image_copy_in(image, dir / "data", "::/DATA.BIN");
    ASSERT_EQ(host_command("MTOOLS_SKIP_CHECK=1 mlabel -i '" + image + "' ::SECONDCLUS"), 0);
    fat32_image v(image);
    std::vector<uint32_t> root = v.chain(v.root_cluster);
    ASSERT_EQ(root.size(), 2u);
    uint64_t label = v.find_entry(0, "SECONDCLUS ");
    ASSERT_EQ((label - v.cluster_offset(root[1])) / 512, 0u);
    EXPECT_EQ(cirv({"A:"}).out, "SECONDCLUS \n");
    EXPECT_EQ(cirv({"A:", "/wMINE"}).err, "");
    EXPECT_EQ(fat32_image(image).read(label, 12), "MINE       \x28");
    expect_consistent("MINE       ");

    // Both root clusters full, no label entry.
    make_volume(image, 34000, "-F 32 -s 1");
    for (int i = 0; i < 32; ++i) {
        write_file(dir / ("F" + std::to_string(i)), "");
        image_copy_in(image, dir / ("F" + std::to_string(i)), "::/");
    }
    ASSERT_EQ(fat32_image(image).chain(2).size(), 2u);
    std::string before = read_file(image);
    run_result r = cirv({"A:", "/wFULL"});
    EXPECT_EQ(r.err, "CIRV: root directory full\n");
    EXPECT_TRUE(read_file(image) == before);
}

// Labels that fatlabel refuses (and fsck.fat reports as damaged) are
// refused with one line before the disk is read, on FAT16 and FAT32 alike;
// labels at the edge of what they accept are written and read back.
TEST_F(CirvTest, LabelsOtherToolsWouldCallDamaged) {
    const std::vector<std::string> refused = {
        "A.B",        "A*B", "A?B", " AB", " ",    "   ",  "\xC3\x89" /* É in UTF-8 */,
        "A\tB",       "A+B", "A,B", "A;B", "A=B",  "A[B",  "A]B",
        "A|B",        "A<B", "A>B", "A:B", "A\"B", "A\\B", "A/B",
        "CAF\xC3\x89"};
    const std::vector<std::string> accepted = {"lower",      "A B",         "A~B!#$%", "A'B(C)",
                                               "X-1_2@&^{}", "TRAILING   ", "A\x7F"};
    for (const char *options : {"-F 16", "-F 32 -s 1"}) {
        SCOPED_TRACE(options);
        make_volume(image, 34000, options);
        // The boot sectors, the tables and the root lie in the first 2 MiB.
        auto head = [this] {
            std::string bytes;
            host_command("head -c 2097152 '" + image + "'", &bytes);
            return bytes;
        };
        std::string before = head();
        std::string copy = dir / "copy.img";
        host_command("cp '" + image + "' '" + copy + "'");
        for (const std::string &label : refused) {
            SCOPED_TRACE("refused: " + label);
            run_result r = cirv({"A:", "/w" + label});
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "CIRV: illegal new-volume-label\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(head() == before);
            // fatlabel refuses it too.
            EXPECT_NE(host_command("fatlabel '" + copy + "' '" + label + "'"), 0);
        }
        for (const std::string &label : accepted) {
            SCOPED_TRACE("accepted: " + label);
            run_result r = cirv({"A:", "/w" + label});
            EXPECT_EQ(r.err, "");
            std::string stored = label + std::string(11 - label.size(), ' ');
            EXPECT_EQ(cirv({"A:"}).out, stored + "\n");
            std::string report;
            EXPECT_TRUE(volume_clean(image, &report)) << report;
            EXPECT_EQ(mlabel(), " Volume label is " + stored + "\n");
        }
    }
}

// A volume of 1024-byte sectors whose image is shorter than the volume,
// by half a sector or by its data area: refused by CIRV as by PLOMIR,
// before anything is written.
TEST_F(CirvTest, ShortImageWithLargeSectors) {
    for (const char *options : {"-S 1024", "-S 4096"}) {
        make_volume(image, 8192, options);
        std::string whole = read_file(image);
        for (size_t cut : {whole.size() - 512, whole.size() / 2}) {
            SCOPED_TRACE(std::string(options) + ", " + std::to_string(cut) + " bytes");
            write_file(image, whole.substr(0, cut));
            for (const char *program : {"cirv", "plomir"}) {
                run_spec s = tool_spec(program,
                                       std::string(program) == "cirv"
                                           ? std::vector<std::string>{"A:", "/wCUT"}
                                           : std::vector<std::string>{"A:\\X.TXT"},
                                       {{'A', image}}, "A:\\");
                run_result r = run_program(s);
                EXPECT_EQ(r.out, "");
                // The machine names the cut image first, once.
                EXPECT_EQ(r.err, "orvandel: warning: drive A: " + image +
                                     ": the image is shorter than its volume\n" +
                                     (std::string(program) == "cirv" ? "CIRV" : "PLOMIR") +
                                     ": volume not supported (image shorter than the volume)\n");
                EXPECT_TRUE(read_file(image) == whole.substr(0, cut));
            }
        }
    }
}

} // namespace
