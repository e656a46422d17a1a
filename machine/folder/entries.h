// entries.h - the data DOS reports for an entry of a folder drive (attribute
// byte, packed date and time, size) and the user.DOSATTRIB extended
// attribute that keeps the bits a host has no place for.
#ifndef MACHINE_FOLDER_ENTRIES_H
#define MACHINE_FOLDER_ENTRIES_H

#include <stdint.h>
#include <sys/stat.h>

#include <string>

#include "machine/folder/walk.h"

// The data DOS reports for one entry.
struct entry_data {
    unsigned attrib;
    uint16_t time, date;
    uint32_t size;
};

// The entry data of the host entry `host_name` in the directory `dir` of
// `drive`. A symbolic link is judged afresh (follow_entry): one that leads
// inside the drive reports what it leads to; one that leads outside, and a
// dangling one, report the link itself (its own time and size, no
// user.DOSATTRIB). Dot names are hidden without user.DOSATTRIB. Anything
// but a directory is a file. Returns false when the entry is gone. With
// `st_out`, also gives the stat of what the data comes from.
bool entry_data_at(int drive, const dir_ref &dir, const std::string &host_name, entry_data *data,
                   struct stat *st_out = nullptr);

// The attribute byte of the entry `host_name` whose data lies at
// `target_name` of `target_dir` (as follow_entry gave it), lstat'ed as
// `st`: a link itself has no user.DOSATTRIB.
unsigned attrib_of(const dir_ref &target_dir, const std::string &target_name,
                   const std::string &host_name, const struct stat &st);

// Reads user.DOSATTRIB (hex text or the binary form) of the entry `name`
// of the directory open as `dir_fd`, never following a link, or of the
// open file `fd`. False when there is none or it cannot be read.
bool read_dosattrib_at(int dir_fd, const std::string &name, unsigned *bits);
bool read_dosattrib_fd(int fd, unsigned *bits);

// Writes the attribute byte as hex text into user.DOSATTRIB of the open
// file `fd` (with its terminating NUL, as file servers write it). False
// when the host keeps no extended attributes there (errno set).
bool write_dosattrib_fd(int fd, unsigned attrib);

// The same for the entry `name` of the directory open as `dir_fd`, never
// following a link (through the directory's /proc name; where there is no
// /proc, through a descriptor of the entry opened without following a
// link or blocking, a regular file or directory only).
bool write_dosattrib_at(int dir_fd, const std::string &name, unsigned attrib);

// Changes the permissions of the entry `name` of the directory open as
// `dir_fd` to `mode`, never following a link. 0, or -1 with errno.
int chmod_at(int dir_fd, const std::string &name, mode_t mode);

#endif
