// folder_fixture.cpp - the helpers the folder-drive tests share
// (folder_fixture.h).
#include "folder_fixture.h"

// Every entry a search for `spec` finds, in order; *first gets the code of
// find first.
std::vector<found> search(const std::string &spec, unsigned mask, int *first) {
    std::vector<found> out;
    find_record record;
    memset(&record, 0, sizeof record);
    dos_set_dta(&record);
    int code = dos_find_first(spec.c_str(), mask);
    if (first) *first = code;
    for (int status = code; status == 0; status = dos_find_next())
        out.push_back({record.name, record.attrib, record.date, record.time, record.size});
    return out;
}

std::vector<std::string> names(const std::vector<found> &entries) {
    std::vector<std::string> out;
    for (const found &f : entries)
        out.push_back(f.name);
    return out;
}

// The whole content of a file read through the DOS services, or "<error N>".
std::string dos_content(const std::string &path) {
    int handle;
    int code = dos_open(path.c_str(), DOS_READ, &handle);
    if (code != 0) return "<error " + std::to_string(code) + ">";
    return read_and_close(handle);
}

std::string read_and_close(int handle) {
    std::string content;
    char buffer[256];
    size_t got;
    while (dos_read(handle, buffer, sizeof buffer, &got) == 0 && got > 0)
        content.append(buffer, got);
    dos_close(handle);
    return content;
}

unsigned attrib_of(const std::string &path) {
    unsigned attrib = 0xFFFF;
    int code = dos_get_attr(path.c_str(), &attrib);
    return code == 0 ? attrib : 0x1000 | (unsigned)code;
}

bool owner_writable(const std::string &host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
}

void set_xattr(const std::string &host, const std::string &value) {
    ASSERT_EQ(setxattr(host.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0) << host;
}

// The binary form of user.DOSATTRIB: an empty hex text, version, the
// version again as tag, then per version the valid flags and attributes.
std::string binary_xattr(unsigned version, uint32_t flags, uint32_t attrib) {
    std::string v(2, '\0');
    v += (char)version;
    v += (char)(version >> 8);
    v += (char)version;
    v += (char)(version >> 8);
    v += std::string(2, '\0');
    auto put32 = [&v](uint32_t x) {
        for (int i = 0; i < 4; ++i)
            v += (char)(x >> (8 * i));
    };
    if (version != 1) put32(flags);
    put32(attrib);
    v += std::string(16, '\0'); // the times that follow
    return v;
}

void set_mtime(const std::string &host, int year, int month, int day, int hour, int minute,
               int second) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = local_moment(year, month, day, hour, minute, second);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

uint16_t packed_date(int year, int month, int day) {
    return (uint16_t)(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t packed_time(int hour, int minute, int second) {
    return (uint16_t)((hour << 11) | (minute << 5) | (second / 2));
}
