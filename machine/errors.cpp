// errors.cpp - the suite's standard error number and the mappings that
// feed it: DOS error codes to error numbers, host errno values to DOS codes
// (of any failure, and of a write under a volume drive's image).
#include <errno.h>

#include "frame/dos.h"
#include "machine/machine.h"

__thread int error_number = 0;

int dos_code_to_error(int dos_code) {
    switch (dos_code) {
    case 0x00:
        return 0;
    case 0x01:
    case 0x0C:
    case 0x0D:
        return 22;
    case 0x02:
    case 0x03:
    case 0x12:
        return 2;
    case 0x04:
        return 24;
    case 0x05:
    case 0x10:
    case 0x20:
    case 0x21:
        return 13;
    case 0x06:
        return 9;
    case 0x07:
    case 0x08:
    case 0x09:
        return 12;
    case 0x0A:
        return 7;
    case 0x0B:
        return 8;
    case 0x0F:
    case 0x11:
        return 18;
    // The device errors, which the table of texts has no entries of their
    // own for, take the nearest text it has, so an error line always gives
    // a reason: a write-protected disk is refused as access is (13); a
    // unit that is not there or a drive with no volume it can read holds no
    // file (2); a request the device cannot carry out, or a medium it does
    // not know, is an invalid argument (22); a full disk is "No space left
    // on device" (28); the device's own faults (CRC, seek, write and read
    // faults, a general failure) are "Unknown error" (37).
    case 0x13:
        return 13;
    case 0x14:
    case 0x15:
        return 2;
    case 0x16:
    case 0x18:
    case 0x1A:
    case 0x1B:
        return 22;
    case 0x17:
    case 0x19:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
        return 37;
    case DISK_FULL:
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
        return is_path ? 0x03 : 0x02;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
        return 0x05;
    case EXDEV:
        return 0x11;
    case EMFILE:
    case ENFILE:
        return 0x04;
    case EBADF:
        return 0x06;
    case ENOMEM:
        return 0x08;
    case ENAMETOOLONG:
    case ELOOP:
        return 0x03;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return DISK_FULL;
    default:
        return 0x1F; // general failure
    }
}

int host_write_fault_to_dos(int host_errno) {
    switch (host_errno) {
    case EROFS:
        return 0x05;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return DISK_FULL;
    default:
        return 0x1D; // write fault
    }
}
