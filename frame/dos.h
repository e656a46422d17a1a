// dos.h - the suite's view of the DOS services.
//
// Every routine of frame/ and tools/ reaches files, directories, drives, the
// console, the keyboard, the command interpreter and absolute sectors through
// these calls and nothing else. machine/ implements them on Linux.
//
// Conventions, as on DOS:
//  - a service that can fail returns 0 on success or the DOS error code
//    (enum dos_code: DOS_FILE_NOT_FOUND, DOS_PATH_NOT_FOUND,
//    DOS_ACCESS_DENIED, DOS_NO_MORE_FILES, ...); every failure also sets
//    `error_number` through the mapping from DOS codes, and nothing resets
//    it;
//  - paths are DOS paths: an optional drive "X:", "\" or "/" separators,
//    at most DOS_PATH_MAX (143) characters;
//  - drives are numbered from 0 for A: unless a comment says otherwise.
//
// Threads: a program may call the services from several threads, one call
// at a time (the program keeps them apart itself, as QUARL does with a lock
// of its own), with one exception: dos_read, dos_open_finish, and dos_close
// of a file opened for reading, may run on any thread beside the other
// services, each handle on one thread at a time. The absolute sector
// services are not called meanwhile. The machine keeps this: its handle
// table is read without a lock and changed under one, a read, the second
// step of an open or a close on a folder drive touches only its own host
// file, and every service on a volume drive runs under one lock (so reads
// on images are taken one at a time). error_number is per thread (below): a
// service sets the one of the thread that called it.
#ifndef FRAME_DOS_H
#define FRAME_DOS_H

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------- errors

// The DOS error codes the services return (0 is success). Every service
// reports its failure by one of these.
enum dos_code {
    DOS_INVALID_FUNCTION = 0x01, // a request the drive cannot carry out
    DOS_FILE_NOT_FOUND = 0x02,
    DOS_PATH_NOT_FOUND = 0x03,
    DOS_TOO_MANY_OPEN = 0x04, // no handle left
    DOS_ACCESS_DENIED = 0x05,
    DOS_INVALID_HANDLE = 0x06,
    DOS_ARENA_TRASHED = 0x07,
    DOS_NO_MEMORY = 0x08,
    DOS_INVALID_BLOCK = 0x09,
    DOS_BAD_ENVIRONMENT = 0x0A,
    DOS_BAD_FORMAT = 0x0B,
    DOS_INVALID_ACCESS = 0x0C, // an access mode the service does not know
    DOS_INVALID_DATA = 0x0D,   // what a volume holds is not sound
    DOS_INVALID_DRIVE = 0x0F,
    DOS_CURRENT_DIRECTORY = 0x10, // the current directory cannot be removed
    DOS_NOT_SAME_DEVICE = 0x11,
    DOS_NO_MORE_FILES = 0x12,
    DOS_WRITE_PROTECTED = 0x13,
    DOS_UNKNOWN_UNIT = 0x14,
    DOS_NOT_READY = 0x15,
    DOS_BAD_COMMAND = 0x16,
    DOS_CRC_ERROR = 0x17,
    DOS_BAD_LENGTH = 0x18,
    DOS_SEEK_ERROR = 0x19,
    DOS_NOT_DOS_DISK = 0x1A,
    DOS_SECTOR_NOT_FOUND = 0x1B,
    DOS_OUT_OF_PAPER = 0x1C,
    DOS_WRITE_FAULT = 0x1D,
    DOS_READ_FAULT = 0x1E,
    DOS_GENERAL_FAILURE = 0x1F,
    DOS_SHARING_VIOLATION = 0x20,
    DOS_LOCK_VIOLATION = 0x21,
    DOS_DISK_FULL = 0x27,
};

// The longest DOS path a service takes, drive and separators included.
const size_t DOS_PATH_MAX = 143;

// The suite's standard error number, an index into the 38-entry text table
// of frame.h. Set by every failing service; never reset. Each thread has
// its own: a service sets the one of the thread that called it. (Declared
// __thread, the compilers' plain thread-local storage: a constant-initialized
// int needs no per-access initialization wrapper, which the undefined-
// behaviour sanitizer would check as a reference.)
extern __thread int error_number;

// The error number that a DOS error code maps to (0 and -1 carry no text).
int dos_code_to_error(int dos_code);

// Records a failed service: error_number = dos_code_to_error(dos_code).
// Returns dos_code, so a service can end with `return dos_fail(code);`.
int dos_fail(int dos_code);

// ---------------------------------------------------------------- searches

// The 43-byte record of a directory search (find first / find next). The
// machine keeps the state of the search in `reserved`; a search continues
// from the record it was started on.
#pragma pack(push, 1)
struct find_record {
    unsigned char reserved[21];
    unsigned char attrib; // attribute byte of the entry found
    uint16_t time;        // DOS packed time of last write
    uint16_t date;        // DOS packed date of last write
    uint32_t size;        // size in bytes
    char name[13];        // "NAME.EXT", upper case, NUL-terminated
};
#pragma pack(pop)
static_assert(sizeof(find_record) == 43, "the search record is 43 bytes");

// Attribute bits.
enum : unsigned {
    ATTR_READONLY = 0x01,
    ATTR_HIDDEN = 0x02,
    ATTR_SYSTEM = 0x04,
    ATTR_VOLUME = 0x08,
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20,
};

// 1Ah: the record that the next find first / find next fills.
void dos_set_dta(find_record *record);

// 4Eh: starts a search for `spec` (wildcards "*" and "?" in its name part)
// with the attribute mask `attrib`; fills the transfer record with the first
// entry. 4Fh: the next entry of the search kept in the transfer record.
// The end of the matches is 12h.
int dos_find_first(const char *spec, unsigned attrib);
int dos_find_next(void);

// A names search: as dos_find_first, and dos_find_next continues it, but
// for a caller that needs only each entry's name and whether it is a
// directory, so that the machine reads no more of an entry than that takes.
// Every record's name is exact, and so is its directory bit. With a mask
// that admits every entry (hidden, system and directory bits set), the
// rest of a record may be left out of an entry that is no directory, and
// of "..": its other attribute bits, time, date and size then read 0 until
// dos_find_complete fills them, and such an entry removed since its
// directory was read may still be found. A directory's record (but that of
// "..") is exact in every field. With any other mask the records are
// exact, as dos_find_first's are.
int dos_find_first_names(const char *spec, unsigned attrib);
// Fills every field of the entry that the transfer record holds, as
// dos_find_first would have: 0, or 12h when the record holds no search
// under way, 02h when the entry has gone since.
int dos_find_complete(void);
// The identity of the entry that the transfer record holds, as
// dos_entry_key_of gives it for the entry's path, without resolving that
// path (a search knows its entries). Returns 0, DOS_NO_MORE_FILES when the
// record holds no search under way, DOS_FILE_NOT_FOUND when the entry has
// gone, or DOS_INVALID_FUNCTION when the drive cannot tell it this way: then
// ask dos_entry_key_of.
int dos_find_entry_key(struct dos_entry_key *key);

// ---------------------------------------------------------------- drives

// 19h: the current drive, 0 for A:.
int dos_get_drive(void);
// 0Eh: makes `drive` current (for the rest of the run, and for the programs
// that the command runner starts). Returns 0, or DOS_INVALID_DRIVE for a
// drive that does not exist (the current drive is then left as it was).
int dos_set_drive(int drive);
// The standard library's getcwd: the current directory of the current drive
// as "D:\WORK\SRC" or "D:\". Returns 0, or the DOS code when it does not fit
// `size` bytes.
int dos_getcwd(char *buffer, size_t size);

// ---------------------------------------------------------------- files

int dos_delete(const char *path);                     // 41h
int dos_mkdir(const char *path);                      // 39h
int dos_rmdir(const char *path);                      // 3Ah
int dos_rename(const char *from, const char *to);     // 56h, same drive only
int dos_get_attr(const char *path, unsigned *attrib); // 43h AL=0
int dos_set_attr(const char *path, unsigned attrib);  // 43h AL=1

// 3Dh/3Ch/3Eh/3Fh/40h, handle based. Handles are small non-negative numbers.
enum { DOS_READ = 0, DOS_WRITE = 1 };
int dos_open(const char *path, int access, int *handle); // existing file
// An open for reading in two steps, so that the host's own open can run on
// another thread: dos_open_begin is a service like dos_open(path,
// DOS_READ), with its answers, and may leave the host's open of the file to
// dos_open_finish(handle), which may run on any thread beside the other
// services, as dos_read does, and comes before any other call on the
// handle. When dos_open_finish fails, the handle is closed and nothing is
// reported (error_number untouched): the entry changed since it was judged
// (removed, or another kind of entry in its place), and dos_open of the
// same path, as a service like the others, gives the open's own answer.
int dos_open_begin(const char *path, int *handle);
int dos_open_finish(int handle);
int dos_create(const char *path, int *handle);           // create, or truncate to 0
int dos_close(int handle);
// Reads up to `count` bytes; *done = 0 at the end of the file.
int dos_read(int handle, void *buffer, size_t count, size_t *done);
// Writes `count` bytes. A write that falls short (disk full) returns 0 with
// *done < count and sets error_number to 28, as the C library does.
int dos_write(int handle, const void *buffer, size_t count, size_t *done);

// Copies the rest of the open file `source` (from its position to its end)
// to `target` at its position, with the result of a loop of dos_read of up
// to `size` bytes into `buffer` and dos_write of what was read: both
// positions end after the data moved, and the copy stops where that loop
// would. Between two host files the machine may move the data inside the
// host without passing it through `buffer`. Returns 0 at the end of
// `source`; otherwise *failed is DOS_READ or DOS_WRITE, the side that
// failed, and the result is that call's DOS code, or -1 for a write that
// fell short (disk full), with error_number 28 as dos_write sets it.
int dos_copy_data(int source, int target, void *buffer, size_t size, int *failed);

// 1 when the two paths name one and the same directory entry (through any
// spelling, case or alias), 0 otherwise (also when either does not exist).
int dos_same_entry(const char *path_a, const char *path_b);

// The identity of the entry a path names: equal keys name one and the same
// entry (through any spelling, case, alias or symbolic link), as
// dos_same_entry compares them. Take it once and compare keys, rather than
// resolving two paths again for every comparison. Returns 0, or the DOS
// code when the entry does not exist (DOS_FILE_NOT_FOUND, DOS_PATH_NOT_FOUND,
// DOS_NOT_READY).
struct dos_entry_key {
    uint64_t dev, ino;
};
int dos_entry_key_of(const char *path, dos_entry_key *key);

// ---------------------------------------------------------------- console

// 44h on handle 0: 1 when standard input is a character device.
int dos_stdin_is_device(void);
// 44h on handle 1: 1 when standard output is a character device.
int dos_stdout_is_device(void);
// 06h: one character, written at once to standard output (descriptor 1);
// the buffered stdout stream is flushed first.
void dos_console_out(char c);
// 09h: writes `text` up to, not including, its first "$", the same way.
void dos_display_string(const char *text);

// Standard input as DOS text mode reads it: a carriage return directly
// before a line feed is dropped and the byte 1Ah ends the input. At a
// terminal, a line that holds control-Z (or the terminal's end-of-input
// key) ends the input, and the suspend key is off while a line is read.
// Returns the next byte, or -1 at the end of input (a read error is the end).
int dos_stdin_getc(void);

// BIOS 16h/00h: waits for one keystroke on the controlling terminal, never
// standard input; no echo. Returns its character code (0 for a key without
// one: cursor and function keys), or -1 when there is no terminal.
int bios_read_key(void);

// ---------------------------------------------------------------- programs

// The program's start (start_program calls it): from here on a volume
// drive's image is kept locked, with what was read of it, from one service
// to the next, and its changes are written back before the program could
// wait on another one (a read of standard input or the keyboard, output to
// a pipe or a terminal, a command run) and at its end.
void dos_begin_program(void);

// The program makes no entry (no create, make-directory or rename): the
// machine then keeps no memory of the long names its searches return,
// which serves only to give a new entry the long name of the entry it was
// copied or moved from. Called right after start_program by the programs
// that only read, list, delete or change attributes.
void dos_makes_no_entries(void);

// The standard library's system(): runs `command` through the command
// interpreter (COMSPEC /c, else command.com /c, else /bin/sh -c) with the
// program's standard streams, and waits for it. Two commands never reach a
// host process: a drive letter and a colon makes that drive current, and
// "DIR > NUL" writes every volume drive through to its device. Returns the
// interpreter's exit status, or -1 when none could be started.
int dos_system(const char *command);

// ---------------------------------------------------------------- sectors

// The device statuses of the absolute disk services.
enum dos_device_status : unsigned {
    DOS_STATUS_WRITE_PROTECTED = 0x00,
    DOS_STATUS_UNKNOWN_UNIT = 0x01,
    DOS_STATUS_NOT_READY = 0x02,
    DOS_STATUS_SECTOR_NOT_FOUND = 0x08,
    DOS_STATUS_WRITE_FAULT = 0x0A,
    DOS_STATUS_READ_FAULT = 0x0B,
};

// 25h/26h: one 512-byte sector of a volume drive. Return 0 on success; on
// failure 1 with the device status in *status (dos_device_status) and
// error_number set from it as from a DOS error code.
int dos_abs_read(int drive, unsigned sector, void *buffer, unsigned *status);
int dos_abs_write(int drive, unsigned sector, const void *buffer, unsigned *status);

#endif
