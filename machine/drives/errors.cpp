// errors.cpp - the suite's standard error number and the mappings that
// feed it: DOS error codes to error numbers, host errno values to DOS codes
// (of any failure, and of a write under a volume drive's image).
#include <errno.h>

#include "frame/dos.h"
#include "machine/drives/machine.h"

__thread int error_number = 0;

int dos_code_to_error(int dos_code) {
    switch (dos_code) {
    case 0:
        return 0;
    case DOS_INVALID_FUNCTION:
    case DOS_INVALID_ACCESS:
    case DOS_INVALID_DATA:
        return 22;
    case DOS_FILE_NOT_FOUND:
    case DOS_PATH_NOT_FOUND:
    case DOS_NO_MORE_FILES:
        return 2;
    case DOS_TOO_MANY_OPEN:
        return 24;
    case DOS_ACCESS_DENIED:
    case DOS_CURRENT_DIRECTORY:
    case DOS_SHARING_VIOLATION:
    case DOS_LOCK_VIOLATION:
        return 13;
    case DOS_INVALID_HANDLE:
        return 9;
    case DOS_ARENA_TRASHED:
    case DOS_NO_MEMORY:
    case DOS_INVALID_BLOCK:
        return 12;
    case DOS_BAD_ENVIRONMENT:
        return 7;
    case DOS_BAD_FORMAT:
        return 8;
    case DOS_INVALID_DRIVE:
    case DOS_NOT_SAME_DEVICE:
        return 18;
    // The device errors, which the table of texts has no entries of their
    // own for, take the nearest text it has, so an error line always gives
    // a reason: a write-protected disk is refused as access is (13); a
    // unit that is not there or a drive with no volume it can read holds no
    // file (2); a request the device cannot carry out, or a medium it does
    // not know, is an invalid argument (22); a full disk is "No space left
    // on device" (28); the device's own faults (CRC, seek, write and read
    // faults, a general failure) are "Unknown error" (37).
    case DOS_WRITE_PROTECTED:
        return 13;
    case DOS_UNKNOWN_UNIT:
    case DOS_NOT_READY:
        return 2;
    case DOS_BAD_COMMAND:
    case DOS_BAD_LENGTH:
    case DOS_NOT_DOS_DISK:
    case DOS_SECTOR_NOT_FOUND:
        return 22;
    case DOS_CRC_ERROR:
    case DOS_SEEK_ERROR:
    case DOS_OUT_OF_PAPER:
    case DOS_WRITE_FAULT:
    case DOS_READ_FAULT:
    case DOS_GENERAL_FAILURE:
        return 37;
    case DOS_DISK_FULL:
        return 28;
    default:
        return -1;
    }
}

int dos_fail(int dos_code) {
    error_number = dos_code_to_error(dos_code);
    return dos_code;
}

int host_error_to_dos(int host_errno, bool is_path) {
    switch (host_errno) {
    case ENOENT:
    case ENOTDIR:
        return is_path ? DOS_PATH_NOT_FOUND : DOS_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
        return DOS_ACCESS_DENIED;
    case EXDEV:
        return DOS_NOT_SAME_DEVICE;
    case EMFILE:
    case ENFILE:
        return DOS_TOO_MANY_OPEN;
    case EBADF:
        return DOS_INVALID_HANDLE;
    case ENOMEM:
        return DOS_NO_MEMORY;
    case ENAMETOOLONG:
    case ELOOP:
        return DOS_PATH_NOT_FOUND;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return DOS_DISK_FULL;
    default:
        return DOS_GENERAL_FAILURE;
    }
}

int host_write_fault_to_dos(int host_errno) {
    switch (host_errno) {
    case EROFS:
        return DOS_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return DOS_DISK_FULL;
    default:
        return DOS_WRITE_FAULT;
    }
}
