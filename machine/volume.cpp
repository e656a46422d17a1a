// volume.cpp - the sector layer of the volume drives: an image file or a
// block device mapped to a letter. The volume is at byte 0 when sector 0 is
// a FAT boot sector, else the first FAT primary partition of a master boot
// record; every offset is counted from the volume's first byte and nothing
// outside the volume is read or written. The absolute-sector services move
// one 512-byte sector, sector n being the bytes from n * 512 of the volume;
// the FAT engine (machine/fat/) reads and writes byte ranges of the volume
// through the same layer. Writes go to the host with pwrite before the call
// returns; nothing is cached here.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "fatcodec/fatcodec.h"
#include "frame/dos.h"
#include "machine/fat/sectors.h"
#include "machine/machine.h"

namespace {

const unsigned SECTOR_BYTES = 512;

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

// One open volume per drive letter, opened on first use and kept for the
// run. `host` and the protection record what it was opened for, so a
// changed drive table (the tests reset it) opens the new mapping.
struct open_volume {
    int fd = -1;
    bool writable = false;
    bool write_protected = false;
    bool block_device = false;
    std::string host;
    uint64_t base = 0;          // the volume's first byte in the image
    uint64_t span = UINT64_MAX; // the partition's length (no bound: the image's end)
    uint64_t length = 0;        // the volume's bytes, bounded by the image
    image_stamp stamp;          // as the engine last left the image
    bool engine_stale = true;   // an absolute-sector write since the engine looked
    dev_t dev = 0;              // the open file's identity, which never changes
    ino_t ino = 0;
    // The service under way found the image as the stamp says, and the
    // stamp sure: nothing to record at its end unless it writes.
    bool unchanged = false;
};

open_volume volumes[DRIVE_COUNT];
unsigned long writes_until_failure = 0; // the test hook: 0 off
bool stamps_trusted = false;            // the test hook of volume_trust_stamps

int fail(unsigned code, unsigned *status) {
    *status = code;
    dos_fail((int)code);
    return 1;
}

void close_volume(open_volume &volume) {
    if (volume.fd >= 0) close(volume.fd);
    volume = open_volume();
}

// 1 while the volume's host path still names the file it has open (an
// image that was replaced since is opened afresh). The open file's device
// and inode were taken when it was opened.
bool same_file(const open_volume &volume) {
    struct stat path_st;
    if (stat(volume.host.c_str(), &path_st) != 0) return false;
    return volume.dev == path_st.st_dev && volume.ino == path_st.st_ino;
}

bool read_exactly(int fd, void *buffer, size_t count, uint64_t offset) {
    unsigned char *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t got = pread(fd, out + done, count - done, (off_t)(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += (size_t)got;
    }
    return true;
}

// Fills *errno_out with the host's errno of a failed write.
bool write_exactly(int fd, const void *buffer, size_t count, uint64_t offset, int *errno_out) {
    const unsigned char *in = static_cast<const unsigned char *>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t put = pwrite(fd, in + done, count - done, (off_t)(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            *errno_out = put < 0 ? errno : ENOSPC;
            return false;
        }
        done += (size_t)put;
    }
    return true;
}

// The image's bytes (lseek works for block devices as well as for files).
uint64_t image_bytes(int fd) {
    off_t end = lseek(fd, 0, SEEK_END);
    return end < 0 ? 0 : (uint64_t)end;
}

void update_length(open_volume &volume) {
    uint64_t end = image_bytes(volume.fd);
    uint64_t inside = end > volume.base ? end - volume.base : 0;
    volume.length = inside < volume.span ? inside : volume.span;
}

// Where the volume lies: at byte 0 when sector 0 is a FAT boot sector (or
// nothing else it could be), else in the first FAT primary partition of the
// master boot record sector 0 holds.
void locate_volume(open_volume &volume) {
    volume.base = 0;
    volume.span = UINT64_MAX;
    unsigned char sector0[SECTOR_BYTES];
    if (read_exactly(volume.fd, sector0, sizeof sector0, 0)) {
        fat_bpb bpb;
        uint32_t first = 0, count = 0;
        uint8_t type = 0;
        if (fat_parse_boot(sector0, &bpb) != FAT_OK &&
            fat_mbr_first_partition(sector0, &first, &count, &type) && first > 0) {
            volume.base = (uint64_t)first * SECTOR_BYTES;
            volume.span = (uint64_t)count * SECTOR_BYTES;
        }
    }
    update_length(volume);
}

// The open volume of `drive`, or the status that refuses it.
open_volume *volume_of(int drive, unsigned *code) {
    const drive_entry &entry = drive_at(drive);
    if (entry.kind == DRIVE_NONE || entry.kind == DRIVE_FOLDER) {
        *code = STATUS_UNKNOWN_UNIT;
        return nullptr;
    }
    if (entry.kind == DRIVE_MISSING) {
        *code = STATUS_NOT_READY;
        return nullptr;
    }
    open_volume &volume = volumes[drive];
    if (volume.fd >= 0 && volume.host == entry.host &&
        volume.write_protected == entry.write_protected && same_file(volume))
        return &volume;
    close_volume(volume);

    // A protected drive is only ever opened for reading, so no write can
    // reach it whatever the host would allow.
    int fd = -1;
    bool writable = false;
    if (!entry.write_protected) {
        fd = open(entry.host.c_str(), O_RDWR | O_CLOEXEC);
        writable = fd >= 0;
    }
    if (fd < 0) fd = open(entry.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *code = STATUS_NOT_READY;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        *code = STATUS_NOT_READY;
        return nullptr;
    }
    volume.block_device = S_ISBLK(st.st_mode);
    volume.dev = st.st_dev;
    volume.ino = st.st_ino;
    volume.fd = fd;
    volume.writable = writable;
    volume.write_protected = entry.write_protected;
    volume.host = entry.host;
    locate_volume(volume);
    return &volume;
}

// 1 when sector `sector` lies wholly inside the volume. The size is asked
// each time: an image may be replaced or grow between runs of a program.
bool sector_inside(open_volume &volume, unsigned sector) {
    update_length(volume);
    unsigned long long last_byte = ((unsigned long long)sector + 1) * SECTOR_BYTES;
    return last_byte <= volume.length;
}

bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

image_stamp stamp_of(int fd) {
    image_stamp s;
    struct stat st;
    if (fstat(fd, &st) != 0) return s;
    s.valid = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

bool same_stamp(const image_stamp &a, const image_stamp &b) {
    return a.valid && b.valid && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           same_time(a.mtime, b.mtime) && same_time(a.ctime, b.ctime);
}

// Records the image's state as this program leaves it. A host sets a
// file's times from a clock that ticks coarsely (and some file systems keep
// whole seconds), so another program's write in the same tick as the last
// one would leave the stamp as it is. After a write of our own the
// modification time is therefore set one nanosecond back: every later write
// by anyone stamps a later time, so the stamp is sure. A stamp taken of
// another program's recent write is sure only once the clock has ticked
// past it (50 ms on a file system of fine times, 3 s on one that keeps
// whole seconds); until then the next service looks at the volume afresh.
// A block device's times do not follow its writes: its stamp is never sure.
void record_stamp(open_volume &volume, bool wrote) {
    if (wrote && !volume.block_device) {
        image_stamp now = stamp_of(volume.fd);
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = now.mtime;
        if (times[1].tv_nsec > 0) {
            --times[1].tv_nsec;
        } else {
            --times[1].tv_sec;
            times[1].tv_nsec = 999999999;
        }
        bool nudged = now.valid && futimens(volume.fd, times) == 0;
        volume.stamp = stamp_of(volume.fd);
        volume.stamp.sure = nudged && volume.stamp.valid;
        return;
    }
    image_stamp now = stamp_of(volume.fd);
    if (volume.stamp.sure && same_stamp(volume.stamp, now)) return; // nothing wrote since
    volume.stamp = now;
    struct timespec clock;
    clock_gettime(CLOCK_REALTIME, &clock);
    const struct timespec &m = volume.stamp.mtime, &c = volume.stamp.ctime;
    bool change_later = c.tv_sec > m.tv_sec || (c.tv_sec == m.tv_sec && c.tv_nsec > m.tv_nsec);
    const struct timespec &last = change_later ? c : m;
    long long since_ms =
        (long long)(clock.tv_sec - last.tv_sec) * 1000 + (clock.tv_nsec - last.tv_nsec) / 1000000;
    long long window_ms = last.tv_nsec != 0 ? 50 : 3000;
    volume.stamp.sure =
        volume.stamp.valid && !volume.block_device && (stamps_trusted || since_ms >= window_ms);
}

} // namespace

// ---------------------------------------------------------------- the engine's layer

int volume_begin(int drive, bool write, bool *changed) {
    *changed = false;
    unsigned status;
    open_volume *volume = volume_of(drive, &status);
    if (!volume) return 0x15;
    if (!volume->writable) write = false;
    while (flock(volume->fd, write ? LOCK_EX : LOCK_SH) != 0)
        if (errno != EINTR) break; // a host without locks: the service goes on unlocked
    image_stamp now = stamp_of(volume->fd);
    volume->unchanged = false;
    if (volume->engine_stale || !volume->stamp.sure || !same_stamp(volume->stamp, now)) {
        *changed = true;
        volume->engine_stale = false;
        locate_volume(*volume);
    } else {
        // The size is the stamp's, so the length is as it was; and the stamp
        // stays as it is unless this service writes. Another program's
        // write meanwhile (one that takes no lock) changes the image's times,
        // and the next service finds it so.
        volume->unchanged = true;
    }
    return 0;
}

void volume_end(int drive, bool wrote) {
    open_volume &volume = volumes[drive];
    if (volume.fd < 0) return;
    if (wrote || !volume.unchanged) record_stamp(volume, wrote);
    volume.unchanged = false;
    flock(volume.fd, LOCK_UN);
}

bool volume_writable(int drive) {
    return volumes[drive].fd >= 0 && volumes[drive].writable;
}

uint64_t volume_identity(int drive) {
    const open_volume &volume = volumes[drive];
    struct stat st;
    if (volume.fd < 0 || fstat(volume.fd, &st) != 0) return (uint64_t)drive;
    // FNV-1a over the device, inode and the volume's first byte.
    uint64_t parts[3] = {(uint64_t)st.st_dev, (uint64_t)st.st_ino, volume.base};
    uint64_t hash = 1469598103934665603ull;
    for (uint64_t part : parts)
        for (int i = 0; i < 8; ++i) {
            hash ^= (part >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    return hash;
}

uint64_t volume_length(int drive) {
    return volumes[drive].length;
}

int volume_read(int drive, uint64_t offset, void *buffer, size_t count) {
    open_volume &volume = volumes[drive];
    if (volume.fd < 0) return 0x15;
    if (offset > volume.length || count > volume.length - offset) return 0x0D;
    return read_exactly(volume.fd, buffer, count, volume.base + offset) ? 0 : 0x1E;
}

int volume_write(int drive, uint64_t offset, const void *buffer, size_t count) {
    open_volume &volume = volumes[drive];
    if (volume.fd < 0) return 0x15;
    if (!volume.writable) return 0x05;
    if (offset > volume.length || count > volume.length - offset) return 0x0D;
    if (writes_until_failure != 0) {
        if (writes_until_failure == 1) return 0x1D; // stays at 1: every later write fails too
        --writes_until_failure;
    }
    int err = 0;
    if (write_exactly(volume.fd, buffer, count, volume.base + offset, &err)) return 0;
    return host_write_fault_to_dos(err);
}

void volume_fail_writes_from(unsigned long n) {
    writes_until_failure = n;
}

void volume_trust_stamps(bool on) {
    stamps_trusted = on;
}

// ---------------------------------------------------------------- absolute sectors

int dos_abs_read(int drive, unsigned sector, void *buffer, unsigned *status) {
    unsigned code = STATUS_READ_FAULT;
    open_volume *volume = volume_of(drive, &code);
    if (!volume) return fail(code, status);
    if (!sector_inside(*volume, sector)) return fail(STATUS_NOT_FOUND, status);
    uint64_t offset = volume->base + (uint64_t)sector * SECTOR_BYTES;
    if (!read_exactly(volume->fd, buffer, SECTOR_BYTES, offset))
        return fail(STATUS_READ_FAULT, status);
    *status = 0;
    return 0;
}

// The sector goes under the image's exclusive lock, so it never lands in
// the middle of another program's file service; what the FAT engine keeps
// of the volume is dropped, since the sector may be its table or a
// directory.
int dos_abs_write(int drive, unsigned sector, const void *buffer, unsigned *status) {
    unsigned code = STATUS_WRITE_FAULT;
    open_volume *volume = volume_of(drive, &code);
    if (!volume) return fail(code, status);
    if (!volume->writable) return fail(STATUS_PROTECTED, status);
    if (!sector_inside(*volume, sector)) return fail(STATUS_NOT_FOUND, status);
    volume->engine_stale = true;
    uint64_t offset = volume->base + (uint64_t)sector * SECTOR_BYTES;
    while (flock(volume->fd, LOCK_EX) != 0)
        if (errno != EINTR) break;
    int err = 0;
    bool written = write_exactly(volume->fd, buffer, SECTOR_BYTES, offset, &err);
    flock(volume->fd, LOCK_UN);
    if (!written) return fail(err == EROFS ? STATUS_PROTECTED : STATUS_WRITE_FAULT, status);
    *status = 0;
    return 0;
}

// The engine writes every change through at once, its table included, so
// writing a volume through to its device is the host's own flush.
void machine_flush_volumes(void) {
    for (open_volume &volume : volumes)
        if (volume.fd >= 0 && volume.writable) fsync(volume.fd);
}
