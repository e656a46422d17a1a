// cirv_test.cpp - CIRV end to end on FAT images mapped as drive A:; the
// labels it writes are read back with mlabel, and every refusal leaves the
// image as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/driver.h"
#include "support/drives_fixture.h"
#include "support/image.h"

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
    std::string bytes = pattern_bytes(3000, 4);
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
    EXPECT_EQ(r.err, "CIRV: sector read error - Invalid argument\n");
    image = dir / "missing.img";
    r = cirv({"A:"});
    EXPECT_EQ(r.err, "CIRV: sector read error - No such file or directory\n");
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
    EXPECT_EQ(r.err, "CIRV: volume not supported (image shorter than the volume)\n");
    EXPECT_TRUE(read_file(image) == before);
}

TEST_F(CirvTest, VolumeOutsideTheRange) {
    make_volume(image, 40960, "-F 32 -s 8"); // FAT32's layout, too few clusters for it
    std::string before = read_file(image);
    run_result r = cirv({"A:", "/wBIG"});
    EXPECT_EQ(r.err, "CIRV: volume not supported (FAT32 layout with too few clusters)\n");
    EXPECT_TRUE(read_file(image) == before);
}

} // namespace
