// sectors.cpp - one logical sector between a drive and a buffer through the
// absolute disk services, in as many of their 512-byte sectors as a logical
// sector holds. A failure ends the program; the service has set the error
// number from the device status, so the line carries its text (none for a
// write-protected disk). What was written before a failing call stays.
#include "frame/sectors.h"

#include "frame/dos.h"
#include "frame/frame.h"

static uint16_t logical_bytes = DEVICE_SECTOR_SIZE;

void set_sector_size(uint16_t bytes) {
    bool fits =
        bytes >= DEVICE_SECTOR_SIZE && bytes <= MAX_SECTOR_SIZE && bytes % DEVICE_SECTOR_SIZE == 0;
    logical_bytes = fits ? bytes : (uint16_t)DEVICE_SECTOR_SIZE;
}

uint16_t sector_size(void) {
    return logical_bytes;
}

void read_sector(int16_t drive, uint32_t sector, void *buffer) {
    unsigned per_sector = logical_bytes / DEVICE_SECTOR_SIZE;
    unsigned char *out = static_cast<unsigned char *>(buffer);
    for (unsigned i = 0; i < per_sector; ++i) {
        unsigned status = 0;
        if (dos_abs_read(drive, sector * per_sector + i, out + i * DEVICE_SECTOR_SIZE, &status) !=
            0)
            report_error(1, "sector read error");
    }
}

void write_sector(int16_t drive, uint32_t sector, const void *buffer) {
    unsigned per_sector = logical_bytes / DEVICE_SECTOR_SIZE;
    const unsigned char *in = static_cast<const unsigned char *>(buffer);
    for (unsigned i = 0; i < per_sector; ++i) {
        unsigned status = 0;
        if (dos_abs_write(drive, sector * per_sector + i, in + i * DEVICE_SECTOR_SIZE, &status) !=
            0)
            report_error(1, "sector write error");
    }
}
