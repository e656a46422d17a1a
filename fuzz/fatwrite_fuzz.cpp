// fatwrite_fuzz.cpp - the FAT engine's writing services on a mutated image,
// called through the machine's services (frame/dos.h) in the fuzzer's
// process: a short program of creates and writes, opens for writing,
// deletes, renames and moves, make and remove directory, set attributes
// and reads, on paths that the seed images hold and on new ones. Checked:
//  - nothing is written outside the volume (the partition, or the image),
//    and the image keeps its size;
//  - a service that fails (returns a DOS code) changed no byte of the
//    image: the engine refuses damage before it writes;
//  - every call ends (libFuzzer's timeout).
//
// Input: byte 0 holds the options of engine_disk.h (bit 0 the volume in a
// partition, bit 3 the image as given); bytes 1 to 12 the program, one
// operation a byte: bits 5 to 7 the kind, bits 0 to 3 the path of the
// table below, bit 4 a variant (a longer write, another attribute, another
// target); the image follows.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "engine_disk.h"
#include "frame/dos.h"

namespace {

const size_t HEADER = 13;

const char *const paths[16] = {
    "A:\\LETTER.TXT",
    "A:\\DOCS\\REPORT.DOC",
    "A:\\DOCS",
    "A:\\DOCS\\OLD",
    "A:\\DOCS\\OLD\\NOTES.TXT",
    "A:\\KEEP.TXT",
    "A:\\NEW.TXT",
    "A:\\DOCS\\NEW.DAT",
    "A:\\NEWDIR",
    "A:\\NEWDIR\\IN.TXT",
    "A:\\BIG.BIN",
    "A:\\DOCS\\OLD\\DEEP",
    "A:\\EMPTY.TXT",
    "A:\\GONE",
    "A:GONE\\INSIDE.TXT",
    "A:\\NO\\SUCH\\X.TXT",
};

const char *operation = "";

// Runs one service: when it fails, it must have changed nothing.
int checked(int code, const char *service, const char *path) {
    unsigned long changed = engine_disk_take_changes();
    if (code != 0 && changed != 0) {
        fprintf(stderr, "%s on %s (%s) failed with %02Xh after %lu changing writes\n", service,
                path, operation, code, changed);
        abort();
    }
    return code;
}

void write_bytes(int handle, size_t count, const char *path) {
    static char data[16384];
    if (data[0] == 0)
        for (size_t i = 0; i < sizeof data; ++i)
            data[i] = (char)('A' + i % 23);
    size_t done = 0;
    engine_disk_take_changes();
    checked(dos_write(handle, data, count, &done), "write", path);
    if (done > count) abort();
}

void write_file(const char *path, bool create, size_t count) {
    int handle = -1;
    engine_disk_take_changes();
    int code = create ? dos_create(path, &handle) : dos_open(path, DOS_WRITE, &handle);
    if (checked(code, create ? "create" : "open", path) != 0) return;
    write_bytes(handle, count, path);
    engine_disk_take_changes();
    checked(dos_close(handle), "close", path);
}

void read_file(const char *path) {
    int handle = -1;
    if (dos_open(path, DOS_READ, &handle) != 0) return;
    static char buffer[8192];
    size_t done = 0;
    while (dos_read(handle, buffer, sizeof buffer, &done) == 0 && done > 0) {
    }
    dos_close(handle);
}

void run(unsigned op) {
    const char *path = paths[op & 15];
    bool variant = op & 0x10;
    switch (op >> 5) {
    case 0:
        operation = "create";
        write_file(path, true, variant ? 3000 : 100);
        break;
    case 1:
        operation = "open for writing";
        write_file(path, false, variant ? 9000 : 10);
        break;
    case 2:
        operation = "delete";
        engine_disk_take_changes();
        checked(dos_delete(path), "delete", path);
        break;
    case 3: {
        operation = "rename";
        const char *to = paths[((op & 15) + (variant ? 9 : 3)) & 15];
        engine_disk_take_changes();
        checked(dos_rename(path, to), "rename", path);
        break;
    }
    case 4:
        operation = "make directory";
        engine_disk_take_changes();
        checked(dos_mkdir(path), "make directory", path);
        break;
    case 5:
        operation = "remove directory";
        engine_disk_take_changes();
        checked(dos_rmdir(path), "remove directory", path);
        break;
    case 6:
        operation = "set attributes";
        engine_disk_take_changes();
        checked(dos_set_attr(path, variant ? 0x03 : 0x20), "set attributes", path);
        break;
    default:
        operation = variant ? "create empty" : "read";
        if (variant)
            write_file(path, true, 0);
        else
            read_file(path);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < HEADER) return 0;
    engine_disk_put(data + HEADER, size - HEADER, data[0]);
    size_t before = engine_disk_original().size();
    for (size_t i = 1; i < HEADER; ++i)
        run(data[i]);
    if (engine_disk_now().size() != before) {
        fprintf(stderr, "the image changed its size\n");
        abort();
    }
    return 0;
}
