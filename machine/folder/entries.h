// entries.h - the data DOS reports for an entry of a folder drive (attribute
// byte, packed date and time, size) and the user.DOSATTRIB extended
// attribute that keeps the bits a host has no place for.
#ifndef MACHINE_FOLDER_ENTRIES_H
#define MACHINE_FOLDER_ENTRIES_H

#include <stdint.h>
#include <sys/stat.h>

#include <string>

// The data DOS reports for one entry.
struct entry_data {
    unsigned attrib;
    uint16_t time, date;
    uint32_t size;
};

// The entry data of the host entry `host_name` in the host directory
// `host_dir`, open as `dir_fd` (-1: not open; the entry is then reached by
// its full path). Dot names are hidden without user.DOSATTRIB. Symbolic
// links are followed unless `follow` is false (a link that leads outside
// the drive reports itself); a dangling one reports itself. Anything but a
// directory is a file. Returns false when the entry is gone. With `st_out`,
// also gives the entry's stat.
bool entry_data_at(int dir_fd, const std::string &host_dir, const std::string &host_name,
                   bool follow, entry_data *data, struct stat *st_out = nullptr);

// The attribute byte alone from the entry's stat `st` (same rules; with
// `follow` false, of the link itself, which has no user.DOSATTRIB).
unsigned attrib_of(const std::string &host_path, const std::string &host_name,
                   const struct stat &st, bool follow);

// Reads user.DOSATTRIB of `host_path` (hex text or the binary form).
// Returns false when there is none or it cannot be read.
bool read_dosattrib(const std::string &host_path, unsigned *bits);

// Writes the attribute byte as hex text into user.DOSATTRIB (with its
// terminating NUL, as file servers write it). False when the host keeps no
// extended attributes there (errno set).
bool write_dosattrib(const std::string &host_path, unsigned attrib);

#endif
