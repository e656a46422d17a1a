// current.cpp - the current drive and directory services: the drive
// switch and getcwd, over the drive table alone.
#include <string.h>

#include <string>

#include "frame/dos.h"
#include "machine/drives/machine.h"

int dos_get_drive(void) {
    return machine_current_drive();
}

int dos_set_drive(int drive) {
    if (drive < 0 || drive >= DRIVE_COUNT || drive_at(drive).kind == DRIVE_NONE)
        return dos_fail(DOS_INVALID_DRIVE);
    machine_set_current_drive(drive);
    return 0;
}

int dos_getcwd(char *buffer, size_t size) {
    int drive = machine_current_drive();
    std::string text = std::string(1, (char)('A' + drive)) + ":" + machine_current_dir(drive);
    if (!buffer || text.size() + 1 > size) {
        if (buffer && size > 0) buffer[0] = '\0';
        return dos_fail(DOS_INVALID_DATA); // as the C library's ERANGE: the buffer is too small
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}
