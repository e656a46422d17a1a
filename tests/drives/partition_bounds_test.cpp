// partition_bounds_test.cpp - a chosen partition of a GPT disk and a GPT
// disk of 4096-byte sectors as drives: the writing programs (TOVA to a full
// disk, ZERK, PLOMIR, CIRV) change the partition alone, every byte around
// it stays as it was, fsck.fat and mtools agree with what they wrote, and
// the absolute sectors count from the partition's first byte and end at
// its last.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/dos.h"
#include "machine/drives/machine.h"
#include "support/driver.h"

namespace {

void run_ok(const std::string &command, std::string *output = nullptr) {
    std::string out;
    ASSERT_EQ(host_command(command + " 2>&1", &out), 0) << command << "\n" << out;
    if (output) *output = out;
}

const size_t MiB = 1024 * 1024;

// A GPT disk: 1 basic data with FAT12 (what the rule would find), 2 basic
// data with FAT16 (the drive, chosen by number), 3 a partition of marker
// bytes right after it; the bytes between them marked too.
struct chosen_disk {
    scratch_dir dir;
    std::string path = dir / "disk.img";
    size_t first = 4096 * 512, bytes = 20 * MiB; // partition 2
    std::string mtools = path + "@@" + std::to_string(first);

    chosen_disk() {
        run_ok(
            "truncate -s 30M " + sh_quote(path) +
            " && sgdisk -n 1:2048:4095 -t 1:0700 -n 2:4096:+20M -t 2:0700 -n 3:0:+2M -t 3:0700 " +
            sh_quote(path) + " >/dev/null");
        run_ok("mkfs.fat -F 12 --offset 2048 " + sh_quote(path) + " 1024");
        run_ok("mkfs.fat -F 16 -s 1 --offset 4096 " + sh_quote(path) + " 20480");
        // Partition 3 and the gap before the backup table: markers.
        run_ok("yes RIGHT 2>/dev/null | dd of=" + sh_quote(path) + " bs=512 seek=" +
               std::to_string(4096 + 40960) + " count=4096 conv=notrunc iflag=fullblock");
    }
    std::string bytes_now() const { return read_file(path); }
    // Everything of the disk but partition 2.
    std::string outside(const std::string &all) const {
        return all.substr(0, first) + all.substr(first + bytes);
    }
    std::string volume_file() {
        std::string v = dir / "volume.img";
        run_ok("dd if=" + sh_quote(path) + " of=" + sh_quote(v) + " bs=512 skip=4096 count=40960");
        return v;
    }
    void expect_clean(const std::string &after) {
        std::string report;
        EXPECT_EQ(host_command("fsck.fat -n " + sh_quote(volume_file()) + " 2>&1", &report), 0)
            << after << "\n"
            << report;
    }
};

run_spec on_disk(const chosen_disk &d, const std::string &program,
                 const std::vector<std::string> &args, const std::string &work) {
    run_spec s;
    s.program = program;
    s.args = args;
    s.drives = {{'A', d.path}, {'D', work}};
    s.drive = "A:\\";
    s.env = {{"ORVANDEL_A_PARTITION", "2"}};
    return s;
}

TEST(ChosenPartition, WritingProgramsChangeThePartitionAlone) {
    chosen_disk d;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    scratch_dir work;
    std::string before = d.outside(d.bytes_now());
    write_file(work / "LETTER.TXT", std::string(3000, 'l'));
    write_file(work / "HUGE.BIN", std::string(22 * MiB, 'h')); // more than the partition holds

    run_result r = run_program(on_disk(d, "tova", {"D:\\LETTER.TXT", "A:\\"}, work.path));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::string out;
    run_ok("MTOOLS_SKIP_CHECK=1 mtype -i " + sh_quote(d.mtools) + " ::/LETTER.TXT", &out);
    EXPECT_TRUE(out == std::string(3000, 'l'));
    // Not on partition 1, which the rule would have found.
    EXPECT_NE(host_command("MTOOLS_SKIP_CHECK=1 mdir -i " + sh_quote(d.path + "@@1048576") +
                           " ::/LETTER.TXT >/dev/null 2>&1"),
              0);

    r = run_program(on_disk(d, "tova", {"D:\\HUGE.BIN", "A:\\"}, work.path));
    EXPECT_NE(r.err, ""); // the disk is full
    d.expect_clean("tova of a file larger than the partition");

    r = run_program(on_disk(d, "zerk", {"A:\\LETTER.TXT"}, work.path));
    EXPECT_EQ(r.err, "");
    r = run_program(on_disk(d, "plomir", {"A:\\LETTER.TXT"}, work.path));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "YEVOK - 16 bit FAT table assumed\n");
    run_ok("MTOOLS_SKIP_CHECK=1 mtype -i " + sh_quote(d.mtools) + " ::/LETTER.TXT", &out);
    EXPECT_TRUE(out == std::string(3000, 'l'));

    r = run_program(on_disk(d, "cirv", {"A:", "/wCHOSEN"}, work.path));
    EXPECT_EQ(r.err, "");
    run_ok("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + sh_quote(d.mtools) + " ::", &out);
    EXPECT_NE(out.find("CHOSEN"), std::string::npos) << out;
    d.expect_clean("zerk, plomir and cirv");

    EXPECT_TRUE(d.outside(d.bytes_now()) == before) << "a byte outside partition 2 changed";
    std::string report;
    host_command("sgdisk -v " + sh_quote(d.path) + " 2>&1", &report);
    EXPECT_NE(report.find("No problems found"), std::string::npos) << report;
}

// The primary GPT header damaged: the programs find partition 2 through the
// backup, say nothing of it, and leave the damaged header as it is.
TEST(ChosenPartition, DamagedPrimaryHeaderIsReadThroughTheBackup) {
    chosen_disk d;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // A byte of the primary header under its CRC (the first usable sector).
    run_ok("printf 'X' | dd of=" + sh_quote(d.path) + " bs=1 seek=552 conv=notrunc");
    scratch_dir work;
    write_file(work / "NOTE.TXT", "note\n");
    std::string before = d.outside(d.bytes_now());
    run_result r = run_program(on_disk(d, "tova", {"D:\\NOTE.TXT", "A:\\"}, work.path));
    EXPECT_EQ(r.err, "");
    r = run_program(on_disk(d, "brone", {"A:\\*.*", "/lP"}, work.path));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "A:\\NOTE.TXT\n");
    d.expect_clean("tova through the backup header");
    EXPECT_TRUE(d.outside(d.bytes_now()) == before);
    std::string report;
    host_command("sgdisk -v " + sh_quote(d.path) + " 2>&1", &report);
    EXPECT_NE(report.find("backup"), std::string::npos) << report; // still damaged
}

// Sector n of the drive is the 512 bytes at n * 512 of the partition; the
// first sector past its end is not found, for reading and for writing.
TEST(ChosenPartition, AbsoluteSectorsEndAtThePartition) {
    chosen_disk d;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    setenv("ORVANDEL_A", d.path.c_str(), 1);
    setenv("ORVANDEL_A_PARTITION", "2", 1);
    unsetenv("ORVANDEL_PROTECT");
    machine_reset();
    std::string all = d.bytes_now();
    unsigned last = (unsigned)(d.bytes / 512 - 1);
    unsigned char sector[512];
    unsigned status = 0;
    ASSERT_EQ(dos_abs_read(0, 0, sector, &status), 0);
    EXPECT_TRUE(std::string((char *)sector, 512) == all.substr(d.first, 512));
    ASSERT_EQ(dos_abs_read(0, last, sector, &status), 0);
    EXPECT_TRUE(std::string((char *)sector, 512) == all.substr(d.first + last * 512, 512));
    EXPECT_EQ(dos_abs_read(0, last + 1, sector, &status), 1);
    EXPECT_EQ(status, 0x08u);
    memset(sector, 0xEE, sizeof sector);
    EXPECT_EQ(dos_abs_write(0, last + 1, sector, &status), 1);
    EXPECT_EQ(status, 0x08u);
    EXPECT_EQ(dos_abs_write(0, last, sector, &status), 0);
    std::string now = d.bytes_now();
    EXPECT_TRUE(now.substr(d.first + last * 512, 512) == std::string(512, '\xEE'));
    EXPECT_TRUE(d.outside(now) == d.outside(all));

    // A chosen number that names no partition: no sector at all.
    setenv("ORVANDEL_A_PARTITION", "7", 1);
    machine_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(dos_abs_read(0, 0, sector, &status), 1);
    EXPECT_EQ(status, 0x08u);
    EXPECT_EQ(dos_abs_write(0, 0, sector, &status), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "orvandel: warning: drive A: " + d.path + ": no FAT volume (no partition 7)\n");
    EXPECT_TRUE(d.bytes_now() == now);
    unsetenv("ORVANDEL_A");
    unsetenv("ORVANDEL_A_PARTITION");
    machine_reset();
}

// fdisk -b 4096 and mkfs.fat -S 4096: the programs on an EFI System
// partition of 4096-byte sectors, fsck.fat and mtools agreeing.
TEST(Gpt4096, ProgramsOnAPartitionOf4096ByteSectors) {
    scratch_dir dir, work;
    std::string disk = dir / "disk4k.img";
    const size_t first = 256 * 4096;
    std::string mtools = disk + "@@" + std::to_string(first);
    run_ok("truncate -s 40M " + sh_quote(disk) +
           " && printf 'g\\nn\\n1\\n256\\n+32M\\nt\\n1\\nw\\n' | fdisk -b 4096 " + sh_quote(disk) +
           " >/dev/null");
    run_ok("mkfs.fat -F 16 -S 4096 -s 1 --offset 256 " + sh_quote(disk) + " 32768");
    write_file(work / "NOTE.TXT", std::string(9000, 'n'));
    std::string before = read_file(disk);
    run_spec s;
    s.drives = {{'A', disk}, {'D', work.path}};
    s.drive = "A:\\";
    auto run = [&](const std::string &program, const std::vector<std::string> &args) {
        s.program = program;
        s.args = args;
        return run_program(s);
    };
    run_result r = run("tova", {"D:\\NOTE.TXT", "A:\\"});
    EXPECT_EQ(r.err, "");
    r = run("brone", {"A:\\*.*", "/lP"});
    EXPECT_EQ(r.out, "A:\\NOTE.TXT\n");
    r = run("zerk", {"A:\\NOTE.TXT"});
    EXPECT_EQ(r.err, "");
    r = run("plomir", {"A:\\NOTE.TXT"});
    EXPECT_EQ(r.err, "");
    r = run("cirv", {"A:", "/wBIGSECTORS"});
    EXPECT_EQ(r.err, "");
    std::string out;
    run_ok("MTOOLS_SKIP_CHECK=1 mtype -i " + sh_quote(mtools) + " ::/NOTE.TXT", &out);
    EXPECT_TRUE(out == std::string(9000, 'n'));
    run_ok("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + sh_quote(mtools) + " ::", &out);
    EXPECT_NE(out.find("BIGSECTORS"), std::string::npos) << out;
    std::string volume = dir / "volume.img";
    run_ok("dd if=" + sh_quote(disk) + " of=" + sh_quote(volume) + " bs=4096 skip=256 count=8192");
    std::string report;
    EXPECT_EQ(host_command("fsck.fat -n " + sh_quote(volume) + " 2>&1", &report), 0) << report;
    std::string after = read_file(disk);
    EXPECT_TRUE(after.substr(0, first) == before.substr(0, first));
    EXPECT_TRUE(after.substr(first + 32 * MiB) == before.substr(first + 32 * MiB));
}

} // namespace
