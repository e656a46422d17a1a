// backends.cpp - the one list of back ends, each with the kind of drive it
// serves: the back end of a drive is picked from it, and everything the
// back ends keep is forgotten by walking it.
#include "machine/backend.h"
#include "machine/drives/machine.h"

namespace {

struct backend_of_kind {
    drive_kind kind;
    const drive_backend *backend;
};

const backend_of_kind machine_backends[] = {
    {DRIVE_FOLDER, &folder_backend},
    {DRIVE_VOLUME, &volume_backend},
};

} // namespace

const drive_backend *backend_of(int drive) {
    drive_kind kind = drive_at(drive).kind;
    for (const backend_of_kind &entry : machine_backends)
        if (entry.kind == kind) return entry.backend;
    return nullptr;
}

void machine_forget_backends(void) {
    for (const backend_of_kind &entry : machine_backends)
        entry.backend->forget();
}
