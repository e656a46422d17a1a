// machine.h - the DOS machine's own state, shared by its parts: the drive
// table (ORVANDEL_A..Z, ORVANDEL_PROTECT), the current drive and each
// drive's current directory, the host-to-DOS error mapping, the volume
// flush and the reset for the tests. frame/ and tools/ never include this:
// they see the machine only through frame/dos.h. The back ends of the
// drive kinds are in machine/backend.h.
#ifndef MACHINE_MACHINE_H
#define MACHINE_MACHINE_H

#include <string>

// ---- the drive table (drives/drives.cpp), the bottom of the machine

enum drive_kind {
    DRIVE_NONE,    // no mapping: no drive
    DRIVE_FOLDER,  // a host directory
    DRIVE_VOLUME,  // a regular file or a block device holding a FAT volume
    DRIVE_MISSING, // mapped to a host path that does not exist
};

struct drive_entry {
    drive_kind kind;
    std::string host; // the mapped host path, no trailing "/" (but "/" itself)
    bool write_protected;
    // The partition a volume drive uses (ORVANDEL_X_PARTITION, the drives
    // file's partition line): 0 none chosen, n > 0 partition n as fdisk -l
    // numbers them, -1 a setting that names no number (no partition used).
    int partition = 0;
    std::string partition_setting; // the setting that named no number, for its warning
};

const int DRIVE_COUNT = 26;

// The drive table entry of drive 0 (A:) .. 25 (Z:); NONE outside.
const drive_entry &drive_at(int drive);

// The machine's current drive (0 = A:) and its switch.
int machine_current_drive(void);
void machine_set_current_drive(int drive);

// The current directory of a drive as an absolute DOS path without the
// drive, upper case: "\" or "\WORK\SRC".
const std::string &machine_current_dir(int drive);
void machine_set_current_dir(int drive, const std::string &dos_dir);

// Joins `path` (separators "\" or "/", "." and "..", no drive) onto the
// absolute DOS directory `base` when it is relative, and returns the
// absolute result upper-cased: "\" or "\A\B". ".." at the root stays at the
// root.
std::string dos_normalize(const std::string &base, const std::string &path);

// Names a host directory inside the folder of `drive` (a real path) as an
// absolute DOS directory ("\" when it cannot be named).
typedef std::string (*working_dir_namer)(int drive, const std::string &host_dir);
// The folder back end registers how the working directory is named: the
// drive table keeps the host path of the working directory for the drive
// that holds it and names it the first time that drive's current directory
// is asked for (machine_current_dir), once per run.
void machine_set_working_dir_namer(working_dir_namer namer);

// Says once per run on standard error why `drive` cannot be used, in the
// form of the drives file's warnings: "orvandel: warning: drive A:
// /path/disk.img: no such file", or "orvandel: warning: drive Q: is not
// mapped" for a letter that maps to nothing (`why` is then not used). The
// warning is no error line of the program: the exit status stays as it is.
void machine_warn_drive(int drive, const std::string &why);
// A hook for the fuzz targets, which map a fresh damaged image for every
// input: with `quiet`, machine_warn_drive writes nothing. Off in the programs.
void machine_quiet_drive_warnings(bool quiet);
// The reason a mapped host path gives no drive (a DRIVE_MISSING entry):
// "no such file", "permission denied", ...
std::string machine_missing_reason(const std::string &host);
// The reason an open of a volume drive's host path failed with `host_errno`.
std::string machine_open_reason(int host_errno);

// Drops the drive table: the next call reads the environment and the
// working directory afresh (and may warn again of every drive).
void machine_forget_drives(void);

// ---- the services layer (services/paths.cpp)

// For the tests: read the environment and the working directory afresh,
// end every search and forget what every back end kept.
void machine_reset(void);

// ---- the sector layer of volume drives (sectors/image.cpp)

// Writes every open volume drive through to its device (what "DIR > NUL"
// makes DOS do after a disk was changed below the file system).
void machine_flush_volumes(void);

// A program's session on its images (dos_begin_program): from here on an
// image's lock, and what the engine read of the volume, are kept from one
// service to the next; the changes are written back and the lock let go at
// machine_volumes_pause, machine_release_volumes and the program's end
// (also by SIGINT, SIGTERM, SIGHUP and SIGPIPE, carried out after the
// write-back).
void machine_keep_volumes(void);
// Lets go of every image (written back first) and keeps every thread of the
// program from taking one again until machine_volumes_resume: around
// anything that could wait on another program.
void machine_volumes_pause(void);
void machine_volumes_resume(void);
// Lets go of every image, written back first.
void machine_release_volumes(void);

// ---- the console (services/console.cpp)

// When standard output may wait on another program (a pipe, a socket, a
// terminal), replaces the standard-output stream with one whose every write
// to descriptor 1 lets go of the images first (machine_volumes_pause).
void console_guard_stdout(void);

// ---- error mapping (drives/errors.cpp)

// The DOS code of a host errno; `is_path` chooses 03h over 02h for ENOENT.
int host_error_to_dos(int host_errno, bool is_path);
// The DOS code of a host write that failed under a volume drive's image: a
// read-only host 05h, a full host disk (or a file-size limit) DOS_DISK_FULL,
// anything else a write fault (1Dh).
int host_write_fault_to_dos(int host_errno);

#endif
