// absolute.cpp - the absolute-sector services (dos_abs_read,
// dos_abs_write): one 512-byte sector, sector n being the bytes from n *
// 512 of the volume, with the device status of each failure. They pass
// through the same open image as the FAT engine, its changes written back
// first.
#include <errno.h>
#include <sys/file.h>

#include <mutex>

#include "frame/dos.h"
#include "machine/drives/machine.h"
#include "machine/sectors/image.h"

namespace {

const unsigned SECTOR_BYTES = 512;
int fail(unsigned code, unsigned *status) {
    *status = code;
    dos_fail((int)code);
    return 1;
}
// 1 when sector `sector` lies wholly inside the volume. The size is asked
// each time: an image may be replaced or grow between runs of a program.
bool sector_inside(open_image &image, unsigned sector) {
    image_update_length(image);
    unsigned long long last_byte = ((unsigned long long)sector + 1) * SECTOR_BYTES;
    return last_byte <= image.length;
}

} // namespace

// ---------------------------------------------------------------- absolute sectors

int dos_abs_read(int drive, unsigned sector, void *buffer, unsigned *status) {
    unsigned code = STATUS_READ_FAULT;
    std::lock_guard<std::recursive_mutex> guard(image_state_lock());
    open_image *image = image_of(drive, &code);
    if (!image) return fail(code, status);
    // The engine's changes reach the image first, so the sector is current.
    if (image->unsaved || image->kept_dirty) image_release(drive);
    if (!sector_inside(*image, sector)) return fail(STATUS_NOT_FOUND, status);
    uint64_t offset = image->base + (uint64_t)sector * SECTOR_BYTES;
    if (!image_read_exactly(image->fd, buffer, SECTOR_BYTES, offset))
        return fail(STATUS_READ_FAULT, status);
    *status = 0;
    return 0;
}

// The sector goes under the image's exclusive lock, so it never lands in
// the middle of another program's file service; the engine's changes are
// written back before it, and what the engine keeps of the volume is
// dropped, since the sector may be its table or a directory.
int dos_abs_write(int drive, unsigned sector, const void *buffer, unsigned *status) {
    unsigned code = STATUS_WRITE_FAULT;
    std::lock_guard<std::recursive_mutex> guard(image_state_lock());
    open_image *image = image_of(drive, &code);
    if (!image) return fail(code, status);
    image_release(drive);
    if (!image->writable) return fail(STATUS_PROTECTED, status);
    if (!sector_inside(*image, sector)) return fail(STATUS_NOT_FOUND, status);
    image->engine_stale = true;
    image_drop_kept(*image);
    uint64_t offset = image->base + (uint64_t)sector * SECTOR_BYTES;
    while (flock(image->fd, LOCK_EX) != 0)
        if (errno != EINTR) break;
    int err = 0;
    bool written = image_write_exactly(image->fd, buffer, SECTOR_BYTES, offset, &err);
    flock(image->fd, LOCK_UN);
    if (!written) return fail(err == EROFS ? STATUS_PROTECTED : STATUS_WRITE_FAULT, status);
    *status = 0;
    return 0;
}
