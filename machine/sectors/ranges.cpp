// ranges.cpp - byte ranges of a volume for the FAT engine: file data and
// the table read and written with pread and pwrite, never outside the
// volume, a write reaching the image before it returns; directory sectors
// kept in units of KEPT_UNIT bytes while the program holds the image's
// lock, read once, changed in memory and written back in the order of
// their place on the volume.
#include <string.h>

#include <vector>

#include "frame/dos.h"
#include "machine/drives/machine.h"
#include "machine/sectors/image.h"
#include "machine/sectors/sectors.h"

namespace {

unsigned long writes_until_failure = 0; // the test hook: 0 off

// ---------------------------------------------------------------- kept sectors

uint64_t unit_end(const open_image &image, uint64_t unit) {
    uint64_t end = (unit + 1) * KEPT_UNIT;
    return end < image.length ? end : image.length;
}

// Makes units [first, last] kept, reading the missing ones in runs: one
// host read per run of units not kept yet.
int keep_units(open_image &image, uint64_t first, uint64_t last) {
    auto at = image.kept.lower_bound(first);
    for (uint64_t unit = first; unit <= last;) {
        if (at != image.kept.end() && at->first == unit) {
            ++at;
            ++unit;
            continue;
        }
        uint64_t run_last = at != image.kept.end() && at->first <= last ? at->first - 1 : last;
        uint64_t start = unit * KEPT_UNIT, end = unit_end(image, run_last);
        std::vector<unsigned char> bytes((size_t)(end - start));
        if (!image_read_exactly(image.fd, bytes.data(), bytes.size(), image.base + start))
            return DOS_READ_FAULT;
        for (uint64_t u = unit; u <= run_last; ++u) {
            kept_unit &piece = image.kept[u];
            size_t from = (size_t)(u * KEPT_UNIT - start);
            size_t to = (size_t)(unit_end(image, u) - start);
            piece.bytes.assign(bytes.begin() + (long)from, bytes.begin() + (long)to);
        }
        unit = run_last + 1;
        at = image.kept.lower_bound(unit);
    }
    return 0;
}

// Copies between `buffer` and the kept units that bytes [offset, offset +
// count) touch; `into_kept` copies from the buffer into them, and `dirty`
// then marks them changed. Units not kept are passed over.
void copy_kept(open_image &image, uint64_t offset, unsigned char *buffer, size_t count,
               bool into_kept, bool dirty, bool only_dirty) {
    if (count == 0) return;
    uint64_t first = offset / KEPT_UNIT, last = (offset + count - 1) / KEPT_UNIT;
    for (auto at = image.kept.lower_bound(first); at != image.kept.end() && at->first <= last;
         ++at) {
        kept_unit &piece = at->second;
        if (only_dirty && !piece.dirty) continue;
        uint64_t start = at->first * KEPT_UNIT, end = start + piece.bytes.size();
        uint64_t from = offset > start ? offset : start;
        uint64_t to = offset + count < end ? offset + count : end;
        if (from >= to) continue;
        unsigned char *kept = piece.bytes.data() + (from - start);
        unsigned char *outside = buffer + (from - offset);
        if (into_kept) {
            memcpy(kept, outside, (size_t)(to - from));
            if (dirty && !piece.dirty) {
                piece.dirty = true;
                ++image.kept_dirty;
            }
        } else {
            memcpy(outside, kept, (size_t)(to - from));
        }
    }
}

// A host write of the engine, counted by the test hook.
int host_write(open_image &image, uint64_t offset, const void *buffer, size_t count) {
    if (writes_until_failure != 0) {
        if (writes_until_failure == 1)
            return DOS_WRITE_FAULT; // stays at 1: every later write fails too
        --writes_until_failure;
    }
    image.wrote = true;
    int err = 0;
    if (image_write_exactly(image.fd, buffer, count, image.base + offset, &err)) return 0;
    return host_write_fault_to_dos(err);
}

// 0 when bytes [offset, offset + count) of the volume may be read (or
// written, `write`); else 15h when the image is not open, 05h for a write
// to an image open for reading only, 0Dh when the range passes the
// volume's end.
int range_refusal(const open_image &image, uint64_t offset, size_t count, bool write) {
    if (image.fd < 0) return DOS_NOT_READY;
    if (write && !image.writable) return DOS_ACCESS_DENIED;
    if (offset > image.length || count > image.length - offset) return DOS_INVALID_DATA;
    return 0;
}

// Moves bytes [offset, offset + count) between `buffer` and the kept
// sectors, reading the units not kept yet; `into_kept` changes the kept
// copy (marked changed, written back later).
int move_kept(open_image &image, uint64_t offset, unsigned char *buffer, size_t count,
              bool into_kept) {
    if (count == 0) return 0;
    int code = keep_units(image, offset / KEPT_UNIT, (offset + count - 1) / KEPT_UNIT);
    if (code != 0) return code;
    copy_kept(image, offset, buffer, count, into_kept, into_kept, false);
    return 0;
}

} // namespace

void image_drop_kept(open_image &image) {
    image.kept.clear();
    image.kept_dirty = 0;
}

// Writes the changed kept units in the order of their place on the volume,
// one host write per run of consecutive changed units.
int image_write_kept(open_image &image) {
    if (image.kept_dirty == 0) return 0;
    std::vector<unsigned char> run;
    for (auto at = image.kept.begin(); at != image.kept.end();) {
        if (!at->second.dirty) {
            ++at;
            continue;
        }
        uint64_t start = at->first * KEPT_UNIT;
        run.clear();
        auto end = at;
        while (end != image.kept.end() && end->second.dirty &&
               end->first * KEPT_UNIT == start + run.size()) {
            run.insert(run.end(), end->second.bytes.begin(), end->second.bytes.end());
            ++end;
        }
        int code = host_write(image, start, run.data(), run.size());
        if (code != 0) return code;
        for (; at != end; ++at) {
            at->second.dirty = false;
            --image.kept_dirty;
        }
    }
    return 0;
}

int sectors_write_back(int drive) {
    open_image &image = image_at(drive);
    if (image.fd < 0) return 0;
    return image_write_kept(image);
}

int sectors_read(int drive, uint64_t offset, void *buffer, size_t count) {
    open_image &image = image_at(drive);
    int refusal = range_refusal(image, offset, count, false);
    if (refusal != 0) return refusal;
    if (!image_read_exactly(image.fd, buffer, count, image.base + offset)) return DOS_READ_FAULT;
    // Kept sectors changed here and not written back win over the image.
    if (image.kept_dirty)
        copy_kept(image, offset, static_cast<unsigned char *>(buffer), count, false, false, true);
    return 0;
}

int sectors_write(int drive, uint64_t offset, const void *buffer, size_t count) {
    open_image &image = image_at(drive);
    int refusal = range_refusal(image, offset, count, true);
    if (refusal != 0) return refusal;
    int code = host_write(image, offset, buffer, count);
    // What is kept of these bytes stays what the image holds.
    if (code == 0 && !image.kept.empty())
        copy_kept(image, offset, static_cast<unsigned char *>(const_cast<void *>(buffer)), count,
                  true, false, false);
    return code;
}

int sectors_read_kept(int drive, uint64_t offset, void *buffer, size_t count) {
    open_image &image = image_at(drive);
    int refusal = range_refusal(image, offset, count, false);
    if (refusal != 0) return refusal;
    return move_kept(image, offset, static_cast<unsigned char *>(buffer), count, false);
}

int sectors_write_kept(int drive, uint64_t offset, const void *buffer, size_t count) {
    open_image &image = image_at(drive);
    int refusal = range_refusal(image, offset, count, true);
    if (refusal != 0) return refusal;
    return move_kept(image, offset, static_cast<unsigned char *>(const_cast<void *>(buffer)), count,
                     true);
}

void sectors_fail_writes_from(unsigned long n) {
    writes_until_failure = n;
}
