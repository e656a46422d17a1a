// backend.cpp - volume_backend, the back end that the services layer calls
// for a drive mapped to a FAT image or device: the services of search.cpp,
// entries.cpp and files.cpp gathered into one table, each writing service
// with the failure of its write-back as its own result.
#include "machine/backend.h"
#include "machine/drives/machine.h"
#include "machine/fat/engine.h"
#include "machine/fat/services.h"
#include "machine/sectors/sectors.h"

namespace {

// Forgets what is kept of every volume drive.
void forget(void) {
    machine_release_volumes(); // nothing kept is lost
    fat_forget_all();
    fat_forget_searches();
}

// A writing service, with the failure of the write-back at its end (outside
// a program's session, where the changes are written back as it ends) as
// its own result: a service that returns 0 left its changes on the disk.
template <typename... Args> struct written_back {
    template <int (*Service)(Args...)> static int call(Args... args) {
        sectors_take_write_back_failure();
        int code = Service(args...);
        int failure = sectors_take_write_back_failure();
        return code == 0 ? failure : code;
    }
};

// Open and create with the same rule; a handle made before a failed
// write-back is closed again.
int open_written_back(int drive, const char *path, int access, backend_file **file) {
    *file = nullptr;
    sectors_take_write_back_failure();
    int code = fat_open(drive, path, access, file);
    int failure = sectors_take_write_back_failure();
    if (code != 0 || failure == 0) return code;
    fat_close(*file);
    *file = nullptr;
    return failure;
}

int create_written_back(int drive, const char *path, backend_file **file) {
    *file = nullptr;
    sectors_take_write_back_failure();
    int code = fat_create(drive, path, file);
    int failure = sectors_take_write_back_failure();
    if (code != 0 || failure == 0) return code;
    fat_close(*file);
    *file = nullptr;
    return failure;
}

} // namespace

// Filled by member name; nothing reads the table before main.
const drive_backend volume_backend = [] {
    drive_backend b{};
    b.kind = "volume";
    b.find_first = fat_find_first;
    b.find_next = fat_find_next;
    b.get_attr = fat_get_attr;
    b.set_attr = written_back<int, const char *, unsigned>::call<fat_set_attr>;
    b.remove = written_back<int, const char *>::call<fat_remove>;
    b.make_dir = written_back<int, const char *>::call<fat_make_dir>;
    b.remove_dir = written_back<int, const char *>::call<fat_remove_dir>;
    b.rename = written_back<int, const char *, const char *>::call<fat_rename>;
    b.entry_key = fat_entry_key;
    b.open = open_written_back;
    b.create = create_written_back;
    b.close = fat_close;
    b.read = fat_read_file;
    b.write = written_back<backend_file *, const void *, size_t, size_t *>::call<fat_write_file>;
    b.directory_exists = fat_directory_exists;
    b.forget = forget;
    b.match_long_name = fat_match_long_name;
    return b;
}();
