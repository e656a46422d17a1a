// engine_disk.h - the disk of the FAT engine's fuzz targets, which call the
// machine's services in the fuzzer's own process: the mutated image as the
// file drive A: maps to, at byte 0 or inside the first partition of a
// master boot record with guard bytes behind it, and a watch on every host
// read and write of that file (the link wraps pread and pwrite of the
// machine's sector layer): a read or write outside the volume, or a write
// that changes a byte while writes are forbidden, aborts at once, so the
// fuzzer keeps the input with the stack of the call that made it.
#ifndef FUZZ_ENGINE_DISK_H
#define FUZZ_ENGINE_DISK_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// The options every engine target reads from its input's first byte.
enum : unsigned {
    DISK_IN_PARTITION = 0x01, // the volume inside an MBR partition, guard bytes after it
    DISK_AS_GIVEN = 0x08,     // the image exactly as given, else zero-filled to its volume
};

// Makes the file of drive A: from the input's image bytes, maps A: to it
// and makes the machine start afresh (as a new run of a program does).
void engine_disk_put(const uint8_t *data, size_t size, unsigned options);

// The image file's bytes as they are now (until the next call), and as
// engine_disk_put made them.
const std::string &engine_disk_now(void);
const std::string &engine_disk_original(void);

// While forbidden, a host write that changes a byte of the image aborts.
void engine_disk_forbid_writes(bool forbid);
// Host writes that changed bytes of the image since the last call.
unsigned long engine_disk_take_changes(void);

// Aborts with `what` and the first differing byte unless `a` equals `b`.
void engine_disk_expect_equal(const std::string &a, const std::string &b, const char *what);

#endif
