// disk_rules.h - the in-memory disk of the disk-tool fuzz targets and the
// checks on what a run wrote to it. The image is a file in a memory-backed
// scratch folder that drive A: maps to; the layout is read from its boot
// sector here, apart from the frame's own model of it.
#ifndef FUZZ_DISK_RULES_H
#define FUZZ_DISK_RULES_H

// The harness's own byte loops are no part of the program's coverage (and
// would cost more than the run itself when instrumented).
#define NOT_COVERED __attribute__((no_sanitize("coverage")))

#include <stddef.h>
#include <stdint.h>

#include <string>

// The image a run works on (into `image`, whose buffer is kept from run to
// run, as that of the image after the run): the input bytes, zero-filled up to the size the
// boot sector gives (at most 4 MB) when `fill` is set; otherwise exactly
// the input (an image that may be shorter than its volume).
void image_bytes(const uint8_t *data, size_t size, bool fill, std::string &image);

// Makes the scratch file that drive A: maps to (ORVANDEL_A) and starts the
// server of the program's runs; for LLVMFuzzerInitialize.
void prepare_disk(void);

// Writes the image to the scratch file, and reads it back after a run.
void put_image(const std::string &bytes);
void image_after_run(std::string &image);

// Standard error without the machine's warning lines ("orvandel: warning:
// ...", a drive that cannot be used wholly), which are no error lines of
// the program and leave its exit status alone.
std::string error_lines(const std::string &err);

struct disk_layout {
    size_t fat_start, fat_bytes; // the first copy, in bytes
    unsigned fat_copies;
    size_t root_start, data_start; // byte offsets
};
disk_layout layout_of(const std::string &image);

// The first offset from `from` on where the two images (of one size)
// differ, or their size.
size_t next_difference(const std::string &before, const std::string &after, size_t from);

// Aborts with `what` unless the image after the run equals the one before.
void expect_unchanged(const std::string &before, const std::string &after, const char *what);

// Aborts with `what`, the offset and the two bytes there.
[[noreturn]] void disk_fault(const char *what, const std::string &before, const std::string &after,
                             size_t offset);

#endif
