// cirv_test.cpp - CIRV end to end on FAT images mapped as drive A:; the
// labels it writes are read back with mlabel, and every refusal leaves the
// image as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image.h"
#include "support/driver.h"

namespace {

const char help_screen[] = "Orvandel [read or write disk volume label : ver 3.0]\n"
                           "(c) 1991 the Orvandel authors - free to copy and share, no warranty "
                           "made\n"
                           "\n"
                           "CIRV drive-letter [options]\n"
                           "options:\n"
                           "  /wLABEL = write LABEL to disk\n"
                           "notes:\n"
                           "  LABEL can not exceed 11 characters.\n"
                           "  remember to quote white space labels.\n";

// Drive A: is one image file, which the fixture names but does not create: a test calls
// make_volume first unless it wants the drive without a volume.
class CirvTest : public ::testing::Test {
  protected:
    scratch_dir dir;
    // dir must stay declared above image: members are initialised in declaration order, and this
    // path is built from dir.
    std::string image = dir / "a.img";

    // `protect` names the write-protected drives; the default leaves A: writable. Each call starts
    // the program anew, so a label shown by a later call was read from the image.
    run_result cirv(const std::vector<std::string> &args, const std::string &protect = "") {
        run_spec s;
        s.program = "cirv";
        s.args = args;
        s.drives = {{'A', image}};
        s.drive = "A:\\";
        s.protect = protect;
        return run_program(s);
    }

    // What mlabel reads as the volume label.
    std::string mlabel() {
        std::string out;
        // 2>&1 puts mtools' own errors into the returned text, so a failing mlabel shows up in the
        // comparison.
        host_command("MTOOLS_SKIP_CHECK=1 mlabel -s -i '" + image + "' :: 2>&1", &out);
        return out;
    }

    // The entries of the root directory whose attribute byte is `attrib`.
    std::vector<size_t> entries_with(unsigned attrib) {
        volume_image v(image);
        std::vector<size_t> found;
        for (unsigned i = 0; i < v.root_entries; ++i) {
            // A 512-byte sector holds 16 entries of 32 bytes: entry 17 is slot 1 of sector 1.
            size_t at = v.root_slot(i / 16, i % 16);
            // Byte 11 follows the 11-byte name. The whole byte must match, so asking for 0x08 does
            // not find 0x28. Deleted entries are not skipped. The cast keeps bytes from 0x80 up
            // from comparing as negative numbers.
            if ((unsigned char)v.bytes[at + 11] == attrib) found.push_back(at);
        }
        return found;
    }
};

TEST_F(CirvTest, HelpScreen) {
    // The argument need only start with "?". No image has been made at this point, so the help
    // must come without a readable drive.
    run_result r = cirv({"?x", "A:"});
    EXPECT_EQ(r.out, help_screen);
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
    // Labels are padded with spaces to 11 bytes and keep their case. In "B:ANYTHING:A:" the letter
    // before the last colon counts, since only A: is mapped. Of two /w options the first wins, but
    // of two drives the last.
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
    for (unsigned kib : {1440u, 16384u}) {
        for (const label_case &c : cases) {
            SCOPED_TRACE(c.stored);
            // A fresh image for each case keeps the label of the case before from being rewritten,
            // so the new one lands in the first root entry.
            make_volume(image, kib);
            volume_image before(image);
            run_result r = cirv(c.args);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            // One sector changed: the root directory's first.
            volume_image after(image);
            size_t first = (size_t)before.root_start * 512;
            // These two checks cover all bytes outside the sector at `first`. Wrapping the
            // comparison in EXPECT_TRUE keeps a mismatch from printing the whole image.
            EXPECT_TRUE(after.bytes.substr(0, first) == before.bytes.substr(0, first));
            EXPECT_TRUE(after.bytes.substr(first + 512) == before.bytes.substr(first + 512));
            EXPECT_EQ(after.bytes.substr(first, 11), c.stored);
            // 0x28 is archive (0x20) plus volume label (0x08).
            EXPECT_EQ((unsigned char)after.bytes[first + 11], 0x28);

            r = cirv({"A:"});
            EXPECT_EQ(r.out, c.stored + "\n");
            EXPECT_EQ(mlabel(), " Volume label is " + c.stored + "\n");
        }
    }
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
    // A single match at the old offset shows that no second label was added in a free entry.
    EXPECT_EQ(entries_with(0x28), std::vector<size_t>{v.root_slot(0, 1)});
    volume_image after(image);
    std::string entry = after.bytes.substr(v.root_slot(0, 1), 32);
    EXPECT_EQ(entry.substr(0, 11), "NEW        ");
    EXPECT_EQ(entry.substr(12), old_entry.substr(12)); // time and date kept
    EXPECT_EQ(cirv({"A:"}).out, "NEW        \n");
}

TEST_F(CirvTest, OnlyTheWholeByte28IsALabel) {
    // mkfs.fat writes its label entry with the attribute 0x08 alone.
    make_volume(image, 1440, "-n MKFSLABEL");
    ASSERT_EQ(entries_with(0x08).size(), 1u);
    EXPECT_EQ(cirv({"A:"}).out, "no label found\n");
    run_result r = cirv({"A:", "/wMINE"});
    EXPECT_EQ(r.err, "");
    std::vector<size_t> labels = entries_with(0x28);
    ASSERT_EQ(labels.size(), 1u);
    // An entry is 32 bytes long. The image is read again after the write, so this also shows that
    // the 0x08 entry is still there.
    EXPECT_EQ(labels[0], entries_with(0x08)[0] + 32); // the first free entry after it
    EXPECT_EQ(cirv({"A:"}).out, "MINE       \n");
}

TEST_F(CirvTest, LabelShownUpToANulByte) {
    make_volume(image, 1440);
    volume_image v(image);
    // The explicit length is needed: built from the literal alone, the string would end at the NUL
    // and hold just "AB".
    v.put_entry(v.root_slot(0, 0), std::string("AB\0CDEFGHIJ", 11), 0x28, 0, 0);
    v.save();
    EXPECT_EQ(cirv({"A:"}).out, "AB\n");
}

TEST_F(CirvTest, EntriesInTheRootsLastSector) {
    make_volume(image, 1440);
    volume_image v(image);
    // With 224 root entries, for example, this is 223: slot 15 of sector 13. The loop stops short
    // of it and fills the rest.
    unsigned last = v.root_entries - 1;
    for (unsigned i = 0; i < last; ++i) {
        char name[24];
        // The result is the 11-byte form without a dot, such as FILE0007TXT: eight characters of
        // name and three of extension.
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

TEST_F(CirvTest, ReusesADeletedEntry) {
    make_volume(image, 1440);
    volume_image v(image);
    v.put_entry(v.root_slot(0, 0), "KEEP    TXT", 0x20, 0, 0);
    // A first byte of 0xE5 marks a FAT entry as deleted; the escape ends there because "O" is no
    // hex digit. The cluster 5 and size 1234 are nonzero so that the checks below can tell a
    // cleared field from a kept one.
    v.put_entry(v.root_slot(0, 1), "\xE5OLD    TXT", 0x20, 5, 1234);
    v.save();
    std::string old_entry = v.bytes.substr(v.root_slot(0, 1), 32);
    EXPECT_EQ(cirv({"A:", "/wREUSED"}).err, "");
    volume_image after(image);
    std::string entry = after.bytes.substr(v.root_slot(0, 1), 32);
    EXPECT_EQ(entry.substr(0, 12), std::string("REUSED     \x28"));
    // The start cluster in bytes 26 and 27 is cleared, while bytes 12 to 25 and the size from byte
    // 28 on keep the deleted file's values.
    EXPECT_EQ(entry.substr(26, 2), std::string(2, '\0'));
    EXPECT_EQ(entry.substr(12, 14), old_entry.substr(12, 14));
    EXPECT_EQ(entry.substr(28), old_entry.substr(28));
}

TEST_F(CirvTest, RefusalsLeaveTheImageAsItWas) {
    // TWELVECHARSX is 12 characters, one over the limit. It and the bad option are refused even
    // after a valid /wOK, so a good first label is not written before the remaining arguments are
    // checked.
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
    // Unlike the last-sector test, this loop fills the final entry too, leaving neither a free nor
    // a deleted one to take the label.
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
    // cirv() reads `image` at each call, so A: now maps to a path where no file exists; the last
    // check shows that the run does not create one.
    image = dir / "missing.img";
    r = cirv({"A:"});
    EXPECT_EQ(r.err, "CIRV: sector read error - No such file or directory\n");
    EXPECT_FALSE(file_exists(image));
}

TEST_F(CirvTest, VolumeOutsideTheRange) {
    // 32768 KiB is 65536 sectors of 512 bytes, one more than the limit. The 16384 KiB volume used
    // for writing labels has 32768 and is accepted.
    make_volume(image, 32768);
    std::string before = read_file(image);
    run_result r = cirv({"A:", "/wBIG"});
    EXPECT_EQ(r.err, "CIRV: volume not supported (more than 65535 sectors)\n");
    EXPECT_TRUE(read_file(image) == before);
}

} // namespace
