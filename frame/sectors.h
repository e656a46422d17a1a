// sectors.h - read_sector and write_sector: one logical sector between a
// drive and a buffer; a failure ends the program with "sector read error" or
// "sector write error" and the status's error text. Sector numbers are
// 32-bit: the disk tools take volumes of more than 65536 sectors, which the
// machine's absolute disk services reach in one call as DOS's large-volume
// form of them does.
#ifndef FRAME_SECTORS_H
#define FRAME_SECTORS_H

#include <stdint.h>

void read_sector(int16_t drive, uint32_t sector, void *buffer);
void write_sector(int16_t drive, uint32_t sector, const void *buffer);

#endif
