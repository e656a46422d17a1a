// engine_disk.cpp - the image file of the engine targets and the watch on
// its host reads and writes (pread and pwrite wrapped by the linker).
#include "engine_disk.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "child_run.h"
#include "disk_rules.h"
#include "machine/drives/machine.h"
#include "machine/sectors/sectors.h"

extern "C" ssize_t __real_pread(int fd, void *buffer, size_t count, off_t offset);
extern "C" ssize_t __real_pwrite(int fd, const void *buffer, size_t count, off_t offset);

namespace {

const size_t MOST = 4u << 20; // the largest image a zero-fill makes
const size_t GUARD = 4096;    // bytes of 0xA5 behind a partition
const unsigned char GUARD_BYTE = 0xA5;

std::string path;      // the file of drive A:
std::string original;  // its bytes as made
dev_t watched_dev = 0; // the file, while it is watched
ino_t watched_ino = 0;
bool watching = false;
uint64_t volume_lo = 0, volume_hi = 0; // the bytes of the file the volume may use
bool writes_forbidden = false;
unsigned long changes = 0;

NOT_COVERED unsigned le(const std::string &s, size_t at, unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n && at + i < s.size(); ++i)
        v |= (unsigned)(unsigned char)s[at + i] << (8 * i);
    return v;
}

NOT_COVERED void put_le32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = (char)((v >> (8 * i)) & 0xFF);
}

// The volume's bytes as the boot sector gives them (either count of
// sectors, the sector size when it is a valid one), at most MOST.
NOT_COVERED size_t volume_bytes(const std::string &image) {
    uint64_t sectors = le(image, 19, 2);
    if (sectors == 0) sectors = le(image, 32, 4);
    unsigned sector = le(image, 11, 2);
    if (sector != 512 && sector != 1024 && sector != 2048 && sector != 4096) sector = 512;
    uint64_t bytes = sectors * sector;
    return bytes > MOST ? MOST : (size_t)bytes;
}

// The file into `file` (its buffer kept from input to input): the image,
// or a master boot record, the image padded to whole sectors as its one
// FAT16 partition from sector 1, and the guard.
NOT_COVERED void file_bytes(const std::string &image, bool partitioned, std::string &file) {
    if (!partitioned) {
        file.assign(image);
        volume_lo = 0;
        volume_hi = image.size();
        return;
    }
    size_t padded = (image.size() + 511) / 512 * 512;
    file.assign(512, '\0');
    file[446 + 4] = 0x06;
    put_le32(file, 446 + 8, 1);
    put_le32(file, 446 + 12, (uint32_t)(padded / 512));
    file[510] = 0x55;
    file[511] = (char)0xAA;
    file += image;
    file.resize(512 + padded, '\0');
    file.append(GUARD, (char)GUARD_BYTE);
    volume_lo = 512;
    volume_hi = 512 + padded;
}

bool is_watched(int fd) {
    if (!watching) return false;
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == watched_dev && st.st_ino == watched_ino;
}

[[noreturn]] void range_fault(const char *what, size_t count, off_t offset) {
    fprintf(stderr, "%s: %zu bytes at %lld, the volume is bytes %llu to %llu of the file\n", what,
            count, (long long)offset, (unsigned long long)volume_lo, (unsigned long long)volume_hi);
    abort();
}

NOT_COVERED bool inside(size_t count, off_t offset) {
    return offset >= 0 && (uint64_t)offset >= volume_lo && (uint64_t)offset <= volume_hi &&
           count <= volume_hi - (uint64_t)offset;
}

// Writes `bytes` as the whole file, blocks of zeros left to the file's
// size (a sparse file: a zero-filled volume costs nothing to make).
NOT_COVERED bool write_sparse(int fd, const std::string &bytes) {
    static const char zeros[4096] = {0};
    for (size_t at = 0; at < bytes.size(); at += sizeof zeros) {
        size_t n = bytes.size() - at < sizeof zeros ? bytes.size() - at : sizeof zeros;
        if (memcmp(bytes.data() + at, zeros, n) == 0) continue;
        if (__real_pwrite(fd, bytes.data() + at, n, (off_t)at) != (ssize_t)n) return false;
    }
    return ftruncate(fd, (off_t)bytes.size()) == 0;
}

} // namespace

// The sector layer's reads: inside the volume, or the look at sector 0
// that finds where the volume lies.
extern "C" ssize_t __wrap_pread(int fd, void *buffer, size_t count, off_t offset) {
    if (is_watched(fd) && !inside(count, offset) && !(offset >= 0 && offset + count <= 512))
        range_fault("a read outside the volume", count, offset);
    return __real_pread(fd, buffer, count, offset);
}

// The sector layer's writes: inside the volume, and none that changes a
// byte while writes are forbidden.
extern "C" ssize_t __wrap_pwrite(int fd, const void *buffer, size_t count, off_t offset) {
    if (is_watched(fd)) {
        if (!inside(count, offset)) range_fault("a write outside the volume", count, offset);
        std::vector<unsigned char> old(count);
        ssize_t got = __real_pread(fd, old.data(), count, offset);
        if (got != (ssize_t)count || memcmp(old.data(), buffer, count) != 0) {
            if (writes_forbidden) range_fault("a write by a reading service", count, offset);
            ++changes;
        }
    }
    return __real_pwrite(fd, buffer, count, offset);
}

void engine_disk_put(const uint8_t *data, size_t size, unsigned options) {
    if (path.empty()) path = scratch_folder() + "/A.IMG";
    static std::string image;
    image.assign(reinterpret_cast<const char *>(data), size);
    if (!(options & DISK_AS_GIVEN)) {
        size_t volume = volume_bytes(image);
        if (volume > image.size()) image.resize(volume, '\0');
    }
    file_bytes(image, options & DISK_IN_PARTITION, original);

    // A new file each time (the old one stays alive while the machine holds
    // it open), so the machine opens and locates the volume afresh.
    watching = false;
    unlink(path.c_str());
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || !write_sparse(fd, original)) abort();
    struct stat st;
    if (fstat(fd, &st) != 0 || close(fd) != 0) abort();
    watched_dev = st.st_dev;
    watched_ino = st.st_ino;
    watching = true;
    writes_forbidden = false;
    changes = 0;

    for (char c = 'B'; c <= 'Z'; ++c) {
        char name[] = "ORVANDEL_X";
        name[9] = c;
        unsetenv(name);
    }
    setenv("ORVANDEL_A", path.c_str(), 1);
    setenv("ORVANDEL_DRIVE", "A:", 1);
    unsetenv("ORVANDEL_PROTECT");
    machine_reset();
    sectors_trust_stamps(true);
    machine_quiet_drive_warnings(true); // a damaged image is the rule here, not news
}

const std::string &engine_disk_now(void) {
    static std::string bytes; // its buffer kept from call to call
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) abort();
    bytes.resize((size_t)st.st_size);
    if (st.st_size > 0 && __real_pread(fd, &bytes[0], bytes.size(), 0) != (ssize_t)bytes.size())
        abort();
    close(fd);
    return bytes;
}

const std::string &engine_disk_original(void) {
    return original;
}

void engine_disk_forbid_writes(bool forbid) {
    writes_forbidden = forbid;
}

unsigned long engine_disk_take_changes(void) {
    unsigned long n = changes;
    changes = 0;
    return n;
}

void engine_disk_expect_equal(const std::string &a, const std::string &b, const char *what) {
    if (a.size() != b.size()) {
        fprintf(stderr, "%s: the image was %zu bytes, is %zu\n", what, a.size(), b.size());
        abort();
    }
    size_t first = next_difference(a, b, 0);
    if (first < a.size()) disk_fault(what, a, b, first);
}
