// fat_fixture.h - FAT images for the engine's tests, and the engine's
// services called directly (the volume back end of drive A:): images made
// with mkfs.fat and filled with mtools (long names allowed), edited byte by
// byte where a test needs a damaged structure, and read back with mtools
// and fsck.fat.
#ifndef TESTS_MACHINE_FAT_FAT_FIXTURE_H
#define TESTS_MACHINE_FAT_FAT_FIXTURE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "frame/dos.h"

// An image and where its volume starts (non-zero inside a partition).
struct fat_image {
    std::string path;
    uint64_t offset = 0;
    // "-i 'path'" or "-i 'path@@offset'" for mtools.
    std::string mtools_image() const;
};

// mkfs.fat -C with `options`, `kib` KiB.
fat_image make_fat(const std::string &path, unsigned kib, const std::string &options);
// A hard-disk image of `mib` MiB with a master boot record whose first
// entry is a FAT16 partition from sector 2048 to the end, formatted there.
fat_image make_partitioned(const std::string &path, unsigned mib);

// mtools commands on the image; each fails the test when mtools refuses.
void mt(const fat_image &image, const std::string &command_and_args);
// The output of an mtools command (stdout and stderr).
std::string mt_out(const fat_image &image, const std::string &command_and_args);
// mcopy -m of a host file to the DOS path ("::/SUB/X.TXT").
void put_file(const fat_image &image, const std::string &host, const std::string &dos);
// The short names of a directory ("::/SUB") in directory order, as mtools
// lists them, upper case ("." and ".." left out).
std::vector<std::string> mtools_listing(const fat_image &image, const std::string &dir);
// mtype of a file; "<missing>" when mtools cannot read it.
std::string mtools_content(const fat_image &image, const std::string &dos);
// Every file of the volume copied out by mtools (mcopy -s), by its path
// ("SUB/X.TXT", names as mtools writes them on the host).
std::map<std::string, std::string> mtools_tree(const fat_image &image);
// fsck.fat -n of the volume: true when it finds nothing to fix.
bool fsck_clean(const fat_image &image, std::string *report = nullptr);
// The lines of an fsck.fat -n report that say more than that clusters were
// lost (what a cut write may leave): empty when the cut was harmless.
std::vector<std::string> worse_than_lost(const std::string &report);

// Maps A: to the image (and nothing else), protected when asked, and makes
// the machine read its tables afresh.
void map_drive_a(const fat_image &image, bool write_protected = false,
                 const std::string &drive_env = "");

// The engine's services on A:, as the services layer calls them.
struct listed {
    std::string name;
    unsigned attrib;
    uint16_t date, time;
    uint32_t size;
};
std::vector<listed> engine_list(const std::string &spec, unsigned mask, int *first = nullptr);
// The same listing of drive A: through the services layer, as a program
// searches: the long name of each entry returned is noted
// (machine/longnames.h), for a create under its DOS name to take.
std::vector<listed> program_list(const std::string &spec, unsigned mask);
std::vector<std::string> names_of(const std::vector<listed> &entries);
// The whole file read through open/read/close, or "<error N>".
std::string engine_content(const std::string &path);
int engine_write_file(const std::string &path, const std::string &content);

#endif
