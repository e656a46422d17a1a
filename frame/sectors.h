// sectors.h - read_sector and write_sector: one logical sector between a
// drive and a buffer; a failure ends the program with "sector read error" or
// "sector write error" and the status's error text.
#ifndef FRAME_SECTORS_H
#define FRAME_SECTORS_H

#include <stdint.h>

void read_sector(int16_t drive, uint16_t sector, void *buffer);
void write_sector(int16_t drive, uint16_t sector, const void *buffer);

#endif
