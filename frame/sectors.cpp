// sectors.cpp - one logical sector between a drive and a buffer through the
// absolute disk services. A failure ends the program; the service has set
// the error number from the device status, so the line carries its text
// (none for a write-protected disk).
#include "frame/sectors.h"

#include "frame/dos.h"
#include "frame/frame.h"

void read_sector(int16_t drive, uint32_t sector, void *buffer) {
    unsigned status = 0;
    if (dos_abs_read(drive, sector, buffer, &status) != 0) report_error(1, "sector read error");
}

void write_sector(int16_t drive, uint32_t sector, const void *buffer) {
    unsigned status = 0;
    if (dos_abs_write(drive, sector, buffer, &status) != 0) report_error(1, "sector write error");
}
