// entries.cpp - the data DOS reports for an entry of a folder drive: the
// attribute byte from the permissions and user.DOSATTRIB (read in both its
// forms, written as hex text), the packed date and time, the size.
#include "machine/folder/entries.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "fatcodec/fatcodec.h"
#include "frame/dos.h"
#include "machine/names/dosname.h"

// The hex text form: "0x22", with or without a terminating NUL.
static bool parse_hex_text(const unsigned char *data, size_t length, unsigned *bits) {
    if (length < 3 || data[0] != '0' || (data[1] != 'x' && data[1] != 'X')) return false;
    unsigned value = 0;
    size_t i = 2, digits = 0;
    for (; i < length && data[i] != '\0'; ++i, ++digits) {
        int c = data[i], d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        value = (value << 4) | (unsigned)d;
        if (value > 0xFFFF) return false;
    }
    if (digits == 0) return false;
    *bits = value;
    return true;
}

static size_t align(size_t offset, size_t to) {
    return (offset + to - 1) / to * to;
}

// The binary form that newer file servers write (little-endian, fields
// aligned to their size from the start of the value): a NUL-terminated
// text (the hex form, usually empty), a 16-bit version, the 16-bit
// version again as the union's tag, then per version: 0xFFFF and 1 begin
// with the 32-bit attributes; 2 has a 32-bit word before them; 3, 4 and 5
// have 32-bit valid flags (bit 0: attributes valid) before them.
static bool parse_binary(const unsigned char *data, size_t length, unsigned *bits) {
    const unsigned char *nul = (const unsigned char *)memchr(data, '\0', length);
    if (!nul) return false;
    size_t at = align((size_t)(nul - data) + 1, 2);
    if (at + 4 > length) return false;
    unsigned version = (unsigned)data[at] | (unsigned)data[at + 1] << 8;
    at = align(at + 4, 4);
    uint32_t flags = 1;
    if (version >= 2 && version <= 5) {
        if (at + 4 > length) return false;
        flags = le32(data + at);
        at += 4;
        if (version == 2) flags = 1;
    } else if (version != 1 && version != 0xFFFF) {
        return false;
    }
    if (at + 4 > length || !(flags & 1)) return false;
    *bits = le32(data + at);
    return true;
}

static bool parse_dosattrib(const unsigned char *value, ssize_t length, unsigned *bits) {
    if (length <= 0) return false;
    return parse_hex_text(value, (size_t)length, bits) || parse_binary(value, (size_t)length, bits);
}

// The extended attribute `attribute` of `name` in the directory open as
// `dir_fd`, never following a link, through the kernel's getxattrat where
// it has one: a name relative to the directory spares the kernel the walk
// of the whole host path for every entry. Returns -1 with errno ENOSYS
// where the call is missing.
static ssize_t getxattr_at(int dir_fd, const char *name, const char *attribute, void *value,
                           size_t size) {
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
    static bool missing = false;
    if (!missing) {
        struct {
            uint64_t value;
            uint32_t size, flags;
        } args = {(uint64_t)(uintptr_t)value, (uint32_t)size, 0};
        const long GETXATTRAT = 464; // one number on every architecture that has the call
        long n =
            syscall(GETXATTRAT, dir_fd, name, AT_SYMLINK_NOFOLLOW, attribute, &args, sizeof args);
        if (n >= 0 || (errno != ENOSYS && errno != EPERM)) return (ssize_t)n;
        missing = true; // an older kernel, or a filter that refuses the call
    }
#else
    (void)dir_fd, (void)name, (void)attribute, (void)value, (void)size;
#endif
    errno = ENOSYS;
    return -1;
}

// The attribute byte of an entry from its stat and, when `has_bits`, its
// user.DOSATTRIB `bits`.
static unsigned attrib_from(bool has_bits, unsigned bits, const std::string &host_name,
                            const struct stat &st) {
    unsigned a = 0;
    if (has_bits) {
        a = bits & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
    } else {
        if (S_ISREG(st.st_mode)) a |= ATTR_ARCHIVE;
        if (!host_name.empty() && host_name[0] == '.') a |= ATTR_HIDDEN;
    }
    if (!(st.st_mode & S_IWUSR)) a |= ATTR_READONLY;
    if (S_ISDIR(st.st_mode)) a |= ATTR_DIRECTORY;
    return a;
}

bool read_dosattrib_at(int dir_fd, const std::string &name, unsigned *bits) {
    unsigned char value[256];
    ssize_t length = getxattr_at(dir_fd, name.c_str(), "user.DOSATTRIB", value, sizeof value);
    if (length < 0 && errno == ENOSYS) {
        // The directory's /proc name, then the entry's name in it: no link
        // is followed but that of /proc, which reaches the directory itself.
        std::string path = proc_fd_path(dir_fd) + "/" + name;
        length = lgetxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
    }
    return parse_dosattrib(value, length, bits);
}

bool read_dosattrib_fd(int fd, unsigned *bits) {
    unsigned char value[256];
    return parse_dosattrib(value, fgetxattr(fd, "user.DOSATTRIB", value, sizeof value), bits);
}

unsigned attrib_of(const dir_ref &target_dir, const std::string &target_name,
                   const std::string &host_name, const struct stat &st) {
    unsigned bits = 0;
    bool has_bits = !S_ISLNK(st.st_mode) && read_dosattrib_at(target_dir->fd, target_name, &bits);
    return attrib_from(has_bits, bits, host_name, st);
}

bool entry_data_at(int drive, const dir_ref &dir, const std::string &host_name, entry_data *data,
                   struct stat *st_out) {
    struct stat st;
    dir_ref target_dir;
    std::string target_name;
    int r = follow_entry(drive, dir, host_name, &target_dir, &target_name, &st);
    if (r != 0 && r != LEADS_OUTSIDE) return false;
    data->attrib = attrib_of(target_dir, target_name, host_name, st);
    dos_pack_time(st.st_mtime, &data->date, &data->time);
    if (S_ISDIR(st.st_mode) || st.st_size < 0)
        data->size = 0;
    else
        data->size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : (uint32_t)st.st_size;
    if (st_out) *st_out = st;
    return true;
}

bool write_dosattrib_fd(int fd, unsigned attrib) {
    char text[16];
    int length = snprintf(text, sizeof text, "0x%x", attrib);
    return fsetxattr(fd, "user.DOSATTRIB", text, (size_t)length + 1, 0) == 0;
}

bool write_dosattrib_at(int dir_fd, const std::string &name, unsigned attrib) {
    char text[16];
    int length = snprintf(text, sizeof text, "0x%x", attrib);
    std::string path = proc_fd_path(dir_fd) + "/" + name;
    if (lsetxattr(path.c_str(), "user.DOSATTRIB", text, (size_t)length + 1, 0) == 0) return true;
    if (errno != ENOENT || access("/proc/self/fd", F_OK) == 0) return false;
    int fd =
        openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool written = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
                   write_dosattrib_fd(fd, attrib);
    int failure = errno;
    close(fd);
    errno = failure;
    return written;
}

int chmod_at(int dir_fd, const std::string &name, mode_t mode) {
#if defined(__linux__)
    // fchmodat2, which takes AT_SYMLINK_NOFOLLOW itself (one number on
    // every architecture that has it); the C library's fchmodat emulates
    // the flag where the kernel lacks it.
    static bool missing = false;
    if (!missing) {
        const long FCHMODAT2 = 452;
        long r = syscall(FCHMODAT2, dir_fd, name.c_str(), (unsigned)mode, AT_SYMLINK_NOFOLLOW);
        if (r == 0 || (errno != ENOSYS && errno != EPERM)) return r == 0 ? 0 : -1;
        missing = true;
    }
#endif
    return fchmodat(dir_fd, name.c_str(), mode, AT_SYMLINK_NOFOLLOW);
}
