// volume_stub.cpp - the back end of volume drives until the FAT engine
// (machine/fat/) takes its place: every file service fails as a drive that
// is not ready (15h). No search can begin, so find next ends (12h), and no
// file is ever open.
#include "machine/backend.h"

namespace {

const int NOT_READY = 0x15;

int find_first(int, const char *, unsigned, find_record *) {
    return NOT_READY;
}
int find_next(int, find_record *) {
    return 0x12;
}
int get_attr(int, const char *, unsigned *) {
    return NOT_READY;
}
int set_attr(int, const char *, unsigned) {
    return NOT_READY;
}
int on_path(int, const char *) {
    return NOT_READY;
}
int rename(int, const char *, const char *) {
    return NOT_READY;
}
int entry_key(int, const char *, dos_entry_key *) {
    return NOT_READY;
}
int open(int, const char *, int, backend_file **) {
    return NOT_READY;
}
int create(int, const char *, backend_file **) {
    return NOT_READY;
}
int close(backend_file *) {
    return 0x06;
}
int read(backend_file *, void *, size_t, size_t *) {
    return 0x06;
}
int write(backend_file *, const void *, size_t, size_t *) {
    return 0x06;
}
void forget(void) {}

} // namespace

const drive_backend volume_backend = {
    "volume",  find_first, find_next, get_attr, set_attr, on_path, on_path, on_path, rename,
    entry_key, open,       create,    close,    read,     write,   on_path, forget,
    nullptr, // match_long_name: nothing is ever found
};
