// handles.cpp - the machine's own handle table and the services on open
// files: open and create route their path to the drive's back end (route.h)
// and give the file it made the lowest free handle; close, read, write and
// the copy of one open file into another hand the handle's file to the back
// end that made it, and record a failure with dos_fail.
#include <mutex>
#include <vector>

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
std::vector<open_handle> handles; // handle FIRST_HANDLE + i is handles[i]
// Guards `handles`: a program may read files on other threads than the one
// that opens and closes them (frame/dos.h). Never destroyed, as a thread
// may still hold it when the program ends.
std::mutex &handles_lock() {
    static std::mutex *lock = new std::mutex;
    return *lock;
}

// The open file of `handle`, copied out of the table; false for a handle
// that names none.
bool handle_at(int handle, open_handle *out) {
    std::lock_guard<std::mutex> hold(handles_lock());
    if (handle < FIRST_HANDLE || (size_t)(handle - FIRST_HANDLE) >= handles.size()) return false;
    *out = handles[(size_t)(handle - FIRST_HANDLE)];
    return out->backend != nullptr;
}

// Gives `file` of `backend` the lowest free handle. False (the file closed
// again) when the table is full.
bool take_handle(const drive_backend *backend, backend_file *file, int *handle) {
    std::unique_lock<std::mutex> hold(handles_lock());
    size_t i = 0;
    while (i < handles.size() && handles[i].backend)
        ++i;
    if (i == handles.size()) {
        if (handles.size() >= HANDLES_MAX) {
            hold.unlock();
            backend->close(file);
            return false;
        }
        handles.push_back({nullptr, nullptr});
    }
    handles[i] = {backend, file};
    *handle = FIRST_HANDLE + (int)i;
    return true;
}

} // namespace

int dos_open(const char *path, int access, int *handle) {
    if (access != DOS_READ && access != DOS_WRITE) return dos_fail(DOS_INVALID_ACCESS);
    int drive;
    const char *rest;
    const drive_backend *backend;
    backend_file *file = nullptr;
    int code = route(path, &drive, &rest, &backend);
    if (code == 0) code = backend->open(drive, rest, access, &file);
    if (code == 0 && !take_handle(backend, file, handle)) code = DOS_TOO_MANY_OPEN;
    return code == 0 ? 0 : dos_fail(code);
}

int dos_create(const char *path, int *handle) {
    int drive;
    const char *rest;
    const drive_backend *backend;
    backend_file *file = nullptr;
    int code = route(path, &drive, &rest, &backend);
    if (code == 0) code = backend->create(drive, rest, &file);
    if (code == 0 && !take_handle(backend, file, handle)) code = DOS_TOO_MANY_OPEN;
    return code == 0 ? 0 : dos_fail(code);
}

int dos_close(int handle) {
    open_handle h;
    if (!handle_at(handle, &h)) return dos_fail(DOS_INVALID_HANDLE);
    {
        // The handle is free whatever the close says.
        std::lock_guard<std::mutex> hold(handles_lock());
        handles[(size_t)(handle - FIRST_HANDLE)] = {nullptr, nullptr};
    }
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
