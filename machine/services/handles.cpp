// handles.cpp - the machine's own handle table and the services on open
// files: open and create (and the first step of a two-step open) route their path to the drive's
// back end (route.h) and give the file it made the lowest free handle; close, read, write and the
// copy of one open file into another hand the handle's file to the back end that made it, and
// record a failure with dos_fail.
#include <stdint.h>

#include <atomic>
#include <mutex>

#include "frame/dos.h"
#include "machine/backend.h"
#include "machine/services/route.h"

namespace {

// Handles 0 to 4 are the standard devices on DOS; files get 5 and up.
const int FIRST_HANDLE = 5;
// More open files than this fail as "too many open files" (DOS_TOO_MANY_OPEN).
const size_t HANDLES_MAX = 4096;

struct open_handle {
    const drive_backend *backend; // nullptr: the slot is free
    backend_file *file;
};

// Handle FIRST_HANDLE + i is slots[i]. A slot is read without a lock, so
// that reads of files on several threads never wait for one another: a
// handle is used on one thread at a time (frame/dos.h), and its slot is
// filled before the handle is given out and emptied by the close, the
// back end stored last and cleared first. Bit i of `taken` is set while
// slot i is in use: the lowest free slot is found a word at a time, under
// `slots_lock`, and a close clears its bit without the lock.
struct slot {
    std::atomic<const drive_backend *> backend{nullptr};
    std::atomic<backend_file *> file{nullptr};
};
slot slots[HANDLES_MAX];
const size_t WORD_BITS = 64;
std::atomic<uint64_t> taken[HANDLES_MAX / WORD_BITS];
// Never destroyed, as a thread may still hold it when the program ends.
std::mutex &slots_lock() {
    static std::mutex *lock = new std::mutex;
    return *lock;
}

// The open file of `handle`; false for a handle that names none.
bool handle_at(int handle, open_handle *out) {
    if (handle < FIRST_HANDLE || (size_t)(handle - FIRST_HANDLE) >= HANDLES_MAX) return false;
    const slot &at = slots[handle - FIRST_HANDLE];
    out->backend = at.backend.load(std::memory_order_acquire);
    out->file = at.file.load(std::memory_order_relaxed);
    return out->backend != nullptr;
}

// The lowest slot free, marked taken; HANDLES_MAX when all are in use.
// Under slots_lock.
size_t take_lowest_free(void) {
    for (size_t word = 0; word < HANDLES_MAX / WORD_BITS; ++word) {
        uint64_t bits = taken[word].load(std::memory_order_acquire);
        if (bits == ~(uint64_t)0) continue;
        unsigned bit = (unsigned)__builtin_ctzll(~bits);
        taken[word].fetch_or((uint64_t)1 << bit, std::memory_order_relaxed);
        return word * WORD_BITS + bit;
    }
    return HANDLES_MAX;
}

// Gives `file` of `backend` the lowest free handle. False (the file closed
// again) when the table is full.
bool take_handle(const drive_backend *backend, backend_file *file, int *handle) {
    size_t i;
    {
        std::lock_guard<std::mutex> hold(slots_lock());
        i = take_lowest_free();
    }
    if (i == HANDLES_MAX) {
        backend->close(file);
        return false;
    }
    slots[i].file.store(file, std::memory_order_relaxed);
    slots[i].backend.store(backend, std::memory_order_release);
    *handle = FIRST_HANDLE + (int)i;
    return true;
}

// Frees `handle`, one that names a file.
void free_handle(int handle) {
    size_t i = (size_t)(handle - FIRST_HANDLE);
    slots[i].backend.store(nullptr, std::memory_order_release);
    slots[i].file.store(nullptr, std::memory_order_relaxed);
    taken[i / WORD_BITS].fetch_and(~((uint64_t)1 << (i % WORD_BITS)), std::memory_order_release);
}

// Routes `path` to its drive's back end, has `make` open or create the
// file there, and gives that file the lowest free handle.
template <class Make> int file_to_handle(const char *path, int *handle, Make make) {
    int drive;
    const char *rest;
    const drive_backend *backend;
    backend_file *file = nullptr;
    int code = route(path, &drive, &rest, &backend);
    if (code == 0) code = make(backend, drive, rest, &file);
    if (code == 0 && !take_handle(backend, file, handle)) code = DOS_TOO_MANY_OPEN;
    return code == 0 ? 0 : dos_fail(code);
}

} // namespace

int dos_open(const char *path, int access, int *handle) {
    if (access != DOS_READ && access != DOS_WRITE) return dos_fail(DOS_INVALID_ACCESS);
    return file_to_handle(
        path, handle,
        [access](const drive_backend *b, int drive, const char *rest, backend_file **file) {
            return b->open(drive, rest, access, file);
        });
}

int dos_open_begin(const char *path, int *handle) {
    return file_to_handle(
        path, handle, [](const drive_backend *b, int drive, const char *rest, backend_file **file) {
            return b->open_begin ? b->open_begin(drive, rest, file)
                                 : b->open(drive, rest, DOS_READ, file);
        });
}

int dos_open_finish(int handle) {
    open_handle h;
    if (!handle_at(handle, &h)) return dos_fail(DOS_INVALID_HANDLE);
    if (!h.backend->open_finish || h.backend->open_finish(h.file) == 0) return 0;
    // Nothing reported: the caller opens the path the full way.
    free_handle(handle);
    h.backend->close(h.file);
    return 1;
}

int dos_create(const char *path, int *handle) {
    return file_to_handle(path, handle,
                          [](const drive_backend *b, int drive, const char *rest,
                             backend_file **file) { return b->create(drive, rest, file); });
}

int dos_close(int handle) {
    open_handle h;
    if (!handle_at(handle, &h)) return dos_fail(DOS_INVALID_HANDLE);
    free_handle(handle); // free whatever the close says
    int code = h.backend->close(h.file);
    return code == 0 ? 0 : dos_fail(code);
}

int dos_read(int handle, void *buffer, size_t count, size_t *done) {
    *done = 0;
    open_handle h;
    if (!handle_at(handle, &h)) return dos_fail(DOS_INVALID_HANDLE);
    int code = h.backend->read(h.file, buffer, count, done);
    return code == 0 ? 0 : dos_fail(code);
}

int dos_copy_data(int source, int target, void *buffer, size_t size, int *failed) {
    *failed = DOS_READ;
    open_handle source_file, target_file;
    if (!handle_at(source, &source_file)) return dos_fail(DOS_INVALID_HANDLE);
    *failed = DOS_WRITE;
    if (!handle_at(target, &target_file)) return dos_fail(DOS_INVALID_HANDLE);
    const open_handle *from = &source_file, *to = &target_file;
    if (from->backend == to->backend && from->backend->copy) {
        int moved = from->backend->copy(from->file, to->file);
        if (moved <= 0) return moved;
    }
    for (;;) {
        size_t got = 0, written = 0;
        int code = from->backend->read(from->file, buffer, size, &got);
        if (code != 0) {
            *failed = DOS_READ;
            return dos_fail(code);
        }
        if (got == 0) return 0;
        code = to->backend->write(to->file, buffer, got, &written);
        if (code != 0) return dos_fail(code);
        if (written < got) return -1;
    }
}

int dos_write(int handle, const void *buffer, size_t count, size_t *done) {
    *done = 0;
    open_handle h;
    if (!handle_at(handle, &h)) return dos_fail(DOS_INVALID_HANDLE);
    int code = h.backend->write(h.file, buffer, count, done);
    return code == 0 ? 0 : dos_fail(code);
}
