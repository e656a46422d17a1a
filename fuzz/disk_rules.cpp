// disk_rules.cpp - the in-memory disk and the layout read off its boot sector.
#include "disk_rules.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_run.h"

namespace {

// A field that doesn't lie wholly inside `s` reads as 0, so an image cut short within its boot
// sector gives zero fields. The low byte comes first: 40 0B is 0x0B40, or 2880.
unsigned le16(const std::string &s, size_t at) {
    if (at + 2 > s.size()) return 0;
    return (unsigned char)s[at] | ((unsigned char)s[at + 1] << 8);
}

std::string image_path;

// The length of `bytes` without the zeros at its end.
NOT_COVERED size_t used_length(const std::string &bytes) {
    static const char zeros[4096] = {0};
    size_t used = bytes.size();
    // Whole blocks go first to keep this quick on a mostly empty image; the byte loop after it
    // then has at most 4095 zeros to drop.
    while (used >= sizeof zeros &&
           memcmp(bytes.data() + used - sizeof zeros, zeros, sizeof zeros) == 0)
        used -= sizeof zeros;
    while (used > 0 && bytes[used - 1] == '\0')
        --used;
    return used;
}

} // namespace

NOT_COVERED void image_bytes(const uint8_t *data, size_t size, bool fill, std::string &image) {
    image.assign(reinterpret_cast<const char *>(data), size);
    if (fill) {
        // A count of 2880 gives 1474560 bytes, while 65535 would give 33553920 and is cut to
        // 4194304. A count of 0 leaves the image at its input length, and an image longer than its
        // volume isn't shortened.
        size_t volume = (size_t)le16(image, 19) * 512;
        const size_t most = 4u << 20;
        if (volume > most) volume = most;
        if (volume > image.size()) image.resize(volume, '\0');
    }
}

void prepare_disk(void) {
    if (!image_path.empty()) return;
    image_path = scratch_folder() + "/A.IMG";
    // Set before the server starts, because a child process gets its copy of the environment when
    // it is created.
    setenv("ORVANDEL_A", image_path.c_str(), 1);
    start_child_server();
}

void put_image(const std::string &bytes) {
    prepare_disk();
    // The zeros at the end are left to the file's size (a sparse file).
    size_t used = used_length(bytes);
    // O_TRUNC drops the previous image first. Without it, old bytes past `used` would survive
    // where ftruncate is meant to leave zeros.
    int fd = open(image_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || pwrite(fd, bytes.data(), used, 0) != (ssize_t)used ||
        ftruncate(fd, (off_t)bytes.size()) != 0 || close(fd) != 0)
        abort();
}

void image_after_run(std::string &bytes) {
    int fd = open(image_path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) abort();
    bytes.resize((size_t)st.st_size);
    if (st.st_size > 0 && pread(fd, &bytes[0], bytes.size(), 0) != (ssize_t)bytes.size()) abort();
    close(fd);
}

// `after` must be at least as long as `before`, whose size bounds both loops. For a difference at
// 5000, the first block matches, the second stops the block loop at 4096, and the byte loop walks
// on to 5000.
NOT_COVERED size_t next_difference(const std::string &before, const std::string &after,
                                   size_t from) {
    const size_t block = 4096;
    size_t size = before.size();
    while (from < size) {
        size_t n = size - from < block ? size - from : block;
        if (memcmp(before.data() + from, after.data() + from, n) != 0) break;
        from += n;
    }
    while (from < size && before[from] == after[from])
        ++from;
    return from;
}

void expect_unchanged(const std::string &before, const std::string &after, const char *what) {
    if (after.size() != before.size()) disk_fault(what, before, after, 0);
    size_t first = next_difference(before, after, 0);
    if (first < before.size()) disk_fault(what, before, after, first);
}

NOT_COVERED std::string error_lines(const std::string &err) {
    std::string kept;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        // `end` lies just past the newline, so kept lines retain it; a last line without one runs
        // to the end of the text.
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(start, 19, "orvandel: warning: ") != 0)
            kept += err.substr(start, end - start);
        start = end;
    }
    return kept;
}

// Sectors count as 512 bytes here. With 1 reserved sector, 2 copies of 9 sectors and 224 root
// entries, the table starts at 512, the root at 9728 and the data at 16896.
disk_layout layout_of(const std::string &image) {
    disk_layout l;
    unsigned reserved = le16(image, 14), spf = le16(image, 22), root_entries = le16(image, 17);
    l.fat_copies = image.size() > 16 ? (unsigned char)image[16] : 0;
    l.fat_start = (size_t)reserved * 512;
    l.fat_bytes = (size_t)spf * 512;
    l.root_start = l.fat_start + l.fat_copies * l.fat_bytes;
    l.data_start = l.root_start + (size_t)root_entries * 32;
    return l;
}

void disk_fault(const char *what, const std::string &before, const std::string &after,
                size_t offset) {
    fprintf(stderr, "%s: byte %zu (sector %zu) was %02X, is %02X\n", what, offset, offset / 512,
            offset < before.size() ? (unsigned char)before[offset] : 0,
            offset < after.size() ? (unsigned char)after[offset] : 0);
    abort();
}
