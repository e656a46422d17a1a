// sectors.h - read_sector and write_sector: one logical sector between a
// drive and a buffer; a failure ends the program with "sector read error" or
// "sector write error" and the status's error text.
//
// Sector numbers are 32-bit: the disk tools take volumes of more than 65536
// sectors, which the machine's absolute disk services reach in one call, as
// DOS's large-volume form of them does. The machine's services move sectors
// of 512 bytes; a volume whose boot sector gives larger logical sectors
// (1024 to 4096 bytes) has each of them as that many 512-byte sectors in a
// row, so logical sector n begins at the service's sector n * size / 512.
#ifndef FRAME_SECTORS_H
#define FRAME_SECTORS_H

#include <stdint.h>

enum { DEVICE_SECTOR_SIZE = 512, MAX_SECTOR_SIZE = 4096 };

// The size of a logical sector: 512 bytes until the volume model sets the
// size its boot sector gives (a multiple of 512 up to MAX_SECTOR_SIZE).
void set_sector_size(uint16_t bytes);
uint16_t sector_size(void);

void read_sector(int16_t drive, uint32_t sector, void *buffer);
void write_sector(int16_t drive, uint32_t sector, const void *buffer);

#endif
