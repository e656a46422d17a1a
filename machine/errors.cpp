// errors.cpp - the suite's standard error number and the two mappings that
// feed it: DOS error codes to error numbers, host errno values to DOS codes.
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
    default:
        return 0x1F; // general failure: no text
    }
}
