// volume.cpp - absolute sectors of the volume drives: an image file or a
// block device mapped to a letter, sector n being the 512 bytes at byte
// n * 512. Every write goes to the host with pwrite before the call returns;
// nothing is cached here. A sector that lies past the end (or only partly
// inside it) is refused, so the image never grows and nothing is written
// outside it.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "frame/dos.h"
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

// One open volume per drive letter, opened on first use and kept for the
// run. `host` and the protection record what it was opened for, so a
// changed drive table (the tests reset it) opens the new mapping.
struct open_volume {
    int fd = -1;
    bool writable = false;
    bool write_protected = false;
    std::string host;
};

open_volume volumes[DRIVE_COUNT];

int fail(unsigned code, unsigned *status) {
    *status = code;
    dos_fail((int)code);
    return 1;
}

void close_volume(open_volume &volume) {
    if (volume.fd >= 0) close(volume.fd);
    volume = open_volume();
}

// 1 while `host` still names the file that `fd` has open (an image that
// was replaced since is opened afresh).
bool same_file(int fd, const std::string &host) {
    struct stat open_st, path_st;
    if (fstat(fd, &open_st) != 0 || stat(host.c_str(), &path_st) != 0) return false;
    return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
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
        volume.write_protected == entry.write_protected && same_file(volume.fd, entry.host))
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
    volume.fd = fd;
    volume.writable = writable;
    volume.write_protected = entry.write_protected;
    volume.host = entry.host;
    return &volume;
}

// 1 when sector `sector` lies wholly inside the volume. The size is asked
// each time: an image may be replaced or grow between runs of a program,
// and lseek works for block devices as well as for files.
bool sector_inside(int fd, unsigned sector) {
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) return false;
    unsigned long long last_byte = ((unsigned long long)sector + 1) * SECTOR_BYTES;
    return last_byte <= (unsigned long long)end;
}

off_t sector_offset(unsigned sector) {
    return (off_t)((unsigned long long)sector * SECTOR_BYTES);
}

} // namespace

int dos_abs_read(int drive, unsigned sector, void *buffer, unsigned *status) {
    unsigned code = STATUS_READ_FAULT;
    open_volume *volume = volume_of(drive, &code);
    if (!volume) return fail(code, status);
    if (!sector_inside(volume->fd, sector)) return fail(STATUS_NOT_FOUND, status);

    unsigned char *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < SECTOR_BYTES) {
        ssize_t got =
            pread(volume->fd, out + done, SECTOR_BYTES - done, sector_offset(sector) + (off_t)done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return fail(STATUS_READ_FAULT, status);
        done += (size_t)got;
    }
    *status = 0;
    return 0;
}

int dos_abs_write(int drive, unsigned sector, const void *buffer, unsigned *status) {
    unsigned code = STATUS_WRITE_FAULT;
    open_volume *volume = volume_of(drive, &code);
    if (!volume) return fail(code, status);
    if (!volume->writable) return fail(STATUS_PROTECTED, status);
    if (!sector_inside(volume->fd, sector)) return fail(STATUS_NOT_FOUND, status);

    const unsigned char *in = static_cast<const unsigned char *>(buffer);
    size_t done = 0;
    while (done < SECTOR_BYTES) {
        ssize_t put =
            pwrite(volume->fd, in + done, SECTOR_BYTES - done, sector_offset(sector) + (off_t)done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EROFS) return fail(STATUS_PROTECTED, status);
        if (put <= 0) return fail(STATUS_WRITE_FAULT, status);
        done += (size_t)put;
    }
    *status = 0;
    return 0;
}

void machine_flush_volumes(void) {
    for (open_volume &volume : volumes)
        if (volume.fd >= 0 && volume.writable) fsync(volume.fd);
}
