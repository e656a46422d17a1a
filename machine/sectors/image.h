// image.h - what the files of the sector layer share (machine/sectors/):
// the open image of each drive letter, as image.cpp opens, locates, locks
// and stamps it; the kept directory sectors, as ranges.cpp keeps and
// writes them; and the host reads and writes both use. Nothing outside
// machine/sectors/ includes it: the engine's interface is sectors.h.
#ifndef MACHINE_SECTORS_IMAGE_H
#define MACHINE_SECTORS_IMAGE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

// Device status codes of the absolute disk services.
enum : unsigned {
    STATUS_PROTECTED = 0x00,
    STATUS_UNKNOWN_UNIT = 0x01,
    STATUS_NOT_READY = 0x02,
    STATUS_NOT_FOUND = 0x08,
    STATUS_WRITE_FAULT = 0x0A,
    STATUS_READ_FAULT = 0x0B,
};

// What the image looked like when this program last left it: a change of
// any of these means another program wrote it (or replaced it). A stamp is
// `sure` only when no later write could leave all of it as it is; see
// record_stamp.
struct image_stamp {
    bool valid = false;
    bool sure = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {0, 0}, ctime = {0, 0};
};

// A kept piece of the volume: KEPT_UNIT bytes from a multiple of KEPT_UNIT
// (shorter at the volume's end), as this program last read or changed it.
const uint64_t KEPT_UNIT = 4096;
struct kept_unit {
    std::vector<unsigned char> bytes;
    bool dirty = false; // changed here, not yet written to the image
};

// One open image per drive letter, opened on first use and kept for the
// run. `host` and the protection record what it was opened for, so a
// changed drive table (the tests reset it) opens the new mapping.
struct open_image {
    int fd = -1;
    bool writable = false;
    bool write_protected = false;
    bool block_device = false;
    std::string host;
    int partition = 0;          // the drive's chosen partition (drive_entry)
    uint64_t base = 0;          // the volume's first byte in the image
    uint64_t span = UINT64_MAX; // the partition's length (no bound: the image's end)
    uint64_t length = 0;        // the volume's bytes, bounded by the image
    image_stamp stamp;          // as the engine last left the image
    bool engine_stale = true;   // an absolute-sector write since the engine looked
    dev_t dev = 0;              // the open file's identity, which never changes
    ino_t ino = 0;
    int held = 0;           // the lock this program holds: 0, LOCK_SH or LOCK_EX
    int depth = 0;          // engine services under way (they may nest)
    bool wrote = false;     // a write of ours reached the image since the lock was taken
    bool unsaved = false;   // the engine may keep changes the image does not hold yet
    bool told_wait = false; // the wait for the lock was named on standard error
    std::map<uint64_t, kept_unit> kept; // by unit number
    size_t kept_dirty = 0;
};

// The open image of `drive` (0 = A:), whatever state it is in.
open_image &image_at(int drive);

// The open image of `drive`, opened (or opened afresh when the drive table
// or the file behind its path changed) and located; or nullptr with the
// device status that refuses it in *code (the first refusal of a drive is
// named once per run, machine_warn_drive).
open_image *image_of(int drive, unsigned *code);

// Every service of the layer, and everything that lets go of a lock, runs
// under this lock of the process.
std::recursive_mutex &image_state_lock(void);

// Lets go of the lock of `drive`, the engine's changes written back first.
// Returns 0 or the DOS code of a failed write-back.
int image_release(int drive);

// The volume's bytes bounded by the image, asked of the host again.
void image_update_length(open_image &image);

// `count` bytes at byte `offset` of the image file: false unless all of
// them moved. A failed write gives the host's errno in *errno_out.
bool image_read_exactly(int fd, void *buffer, size_t count, uint64_t offset);
bool image_write_exactly(int fd, const void *buffer, size_t count, uint64_t offset, int *errno_out);

// Forgets the kept sectors of `image`, changed ones included.
void image_drop_kept(open_image &image);
// Writes the changed kept sectors (ranges.cpp): 0 or the DOS code.
int image_write_kept(open_image &image);

#endif
