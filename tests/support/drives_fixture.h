// drives_fixture.h - one set of files on every kind of drive: a tree declared
// once as a small table (names, contents, dates, attributes, directories) and
// made either as a host folder or as a FAT image (mkfs.fat, then mtools), so
// a test runs a program on each kind with the same files and expects the
// same output. After a program wrote, the same calls read the drive back
// (names, contents, attribute bytes) through the host or through mtools, and
// check an image with fsck.fat -n.
//
// Kinds: a folder, a 1.44 MB FAT12 floppy, a FAT16 volume of 32 MiB (a
// 32-bit sector count), a FAT32 volume, the first partition of a disk
// image with a master boot record (FAT16), and three partitions the machine
// finds behind others: a FAT32 EFI System partition on a GPT disk (sgdisk)
// after a Linux one, a FAT16 basic-data partition on a GPT disk after a
// blank basic-data one, and a FAT16 logical partition (sfdisk) after a
// Linux primary and a Linux logical one. Every image has clusters of one
// 512-byte sector, so "a file of one cluster" is the same file everywhere.
//
// On an image the entries of a directory are made in DOS-name order (the
// order a folder drive lists them in), so both kinds list alike; a test of
// the image's own order makes them as listed instead.
#ifndef TESTS_SUPPORT_DRIVES_FIXTURE_H
#define TESTS_SUPPORT_DRIVES_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/driver.h"
#include "support/seeded.h" // test_bytes, for the files of a tree

enum class drive_kind { folder, fat12, fat16, fat32, partition, gpt_esp, gpt_basic, logical };

std::string drive_kind_name(drive_kind kind); // "folder", "fat12", ...
const std::vector<drive_kind> &every_drive_kind();
const std::vector<drive_kind> &image_drive_kinds();
// Names a parameterized instance after its kind (Suite.Test/fat12), so that
// ctest -R '/folder$' runs one kind.
std::string drive_kind_test_name(const ::testing::TestParamInfo<drive_kind> &info);
// Prints a kind by its name in test output (and in CTest's test names).
void PrintTo(drive_kind kind, std::ostream *out);

// The cluster size of every image kind, and the directory entries one
// cluster holds: a subdirectory with more entries (its "." and ".." count)
// reaches into a second cluster.
const size_t cluster_bytes = 512;
const unsigned entries_per_cluster = 16;

// One entry of a declared tree. `path` is below the root, components
// separated by '/', a directory ending in '/'; directories a path passes
// through are made with the defaults when not declared.
struct node {
    std::string path;
    std::string content;
    int year = 2001, month = 2, day = 3, hour = 4, minute = 5, second = 6;
    int attrib =
        -1; // 01 02 04 20 (10 for a directory is implied); -1: 20 on a file, 00 on a directory
    std::string long_name;   // on an image: the name mcopy is given, from which mtools makes the
                             // short name of `path` (checked); a folder gets the short name itself
    bool fragmented = false; // on an image: the file lies in two runs of clusters (a hole left by
                             // a deleted file below the next entry, then the clusters after it)

    bool is_dir() const { return !path.empty() && path.back() == '/'; }
    node &at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0);
    node &attr(int bits) {
        attrib = bits;
        return *this;
    }
    node &from_long_name(const std::string &name) {
        long_name = name;
        return *this;
    }
    node &fragment() {
        fragmented = true;
        return *this;
    }
};
node file(const std::string &path, const std::string &content = "");
node dir(const std::string &path);
using tree = std::vector<node>;

// One drive of a kind, empty, in a scratch folder of its own (removed with
// the object). `host` is what ORVANDEL_X names: the folder or the image file.
// Paths below are the drive's paths from its root, with '\' or '/'.
class test_drive {
  public:
    explicit test_drive(drive_kind kind);
    test_drive(const test_drive &) = delete;
    test_drive &operator=(const test_drive &) = delete;

    const drive_kind kind;
    std::string host;
    bool is_image() const { return kind != drive_kind::folder; }
    // The volume's first byte in the image (0 but on the partitioned kinds).
    size_t offset() const { return offset_; }

    void build(const tree &entries);          // siblings made in DOS-name order
    void build_in_order(const tree &entries); // as listed (an image's directory order)

    bool exists(const std::string &path) const;
    // A file's bytes (mtype on an image); "<missing>" when absent.
    std::string content(const std::string &path) const;
    // The DOS attribute byte (mattrib and mdir on an image); -1 when absent.
    int attributes(const std::string &path) const;
    // The DOS names of a directory's entries (not "." and ".."), sorted.
    std::vector<std::string> names(const std::string &dir = "") const;
    // The entries as the drive keeps them: an image's directory order
    // (mdir's), a folder's names in DOS-name order.
    std::vector<std::string> directory_order(const std::string &dir = "") const;
    // An image's long names in a directory (mdir's last column).
    std::vector<std::string> long_names(const std::string &dir = "") const;
    // "" when the drive is consistent: fsck.fat -n finds nothing on an image
    // (its report otherwise) and mtools reads every directory; always "" for
    // a folder.
    std::string check() const;
    // Everything the drive holds, to compare before and after a run: an
    // image's bytes, a folder's entries with sizes, times, modes, attributes
    // and contents.
    std::string snapshot() const;
    long long free_bytes() const;
    // mshowfat of a file ("<2-4> <6-8>"); "" on a folder.
    std::string clusters(const std::string &path) const;

    // Changes made beside the programs (mtools on an image, the host on a
    // folder): copy a host file in, keeping its date; delete a file. Each
    // fails the test when it does not work.
    void copy_in(const std::string &host_file, const std::string &path) const;
    void remove(const std::string &path) const;
    // mtools' name of the image ("img" or "img@@offset"), for tests that
    // run an mtools command of their own.
    std::string mtools_image() const;

  private:
    scratch_dir dir_;
    size_t offset_ = 0; // the volume's first byte in the image
    unsigned staged_ = 0;

    void make_empty();
    void make(const std::vector<node> &entries, bool dos_order);
    void make_children(const std::string &dir, std::vector<const node *> children,
                       const std::map<std::string, std::vector<const node *>> &below,
                       bool dos_order);
    void make_one(const node &n);
    void finish(const node &n);
    std::string stage(const node &n);
    void forget_next_free() const;
    std::string host_path(const std::string &path) const;
    std::string mtools(const std::string &command) const;
};

// "A\n" "B\n" ... from a list of lines.
std::string lines(const std::vector<std::string> &items);

// A directory of 136 characters as a DOS path (\D0000001\...\D0000015\,
// separators included) holding RIGHT.TXT, with a decoy D0\WRONG.TXT one
// level above its last component: a program that cuts the path to a
// shorter one that exists finds the wrong file.
struct long_directory {
    std::string dos; // "\D0000001\...\D0000015\"
    tree entries;
};
long_directory long_directory_tree();

// That tree on a folder drive, for a tool's own tests of the path limit:
// `dos` the 136-character directory, `beyond` a directory below it that does
// not exist (X\YYYYYYYYYY\), whose path is longer than a DOS path holds.
struct long_directory_folder {
    long_directory_folder();
    test_drive drive{drive_kind::folder};
    std::string dos, beyond;
    const std::string &host() const { return drive.host; }
};

// The DOS attribute byte of a host file on a folder drive, set as
// user.DOSATTRIB in its hex text form ("0x22"); fails the test when the
// host refuses it.
void set_dos_attrib(const std::string &host_path, const std::string &hex);

// A run of a program with drives and a current directory: what each tool's
// tests build their runs from.
run_spec tool_spec(const std::string &program, const std::vector<std::string> &args,
                   const std::map<char, std::string> &drives, const std::string &current);

// The base of a suite parameterized by drive kind: A: is a drive of the
// kind, D: a work folder, the current directory A:\.
class DriveTest : public ::testing::TestWithParam<drive_kind> {
  protected:
    test_drive drive{GetParam()};
    scratch_dir work;

    run_spec spec(const std::string &program, const std::vector<std::string> &args) const;
    run_result run(const std::string &program, const std::vector<std::string> &args) const;
    // Fails the test when the drive is not consistent (see check()).
    void expect_consistent(const std::string &after) const;
};

#endif
