// memory.cpp - what the folder back end remembers, forgotten by one rule:
// a change of one entry brings the kept view of its directory up to date
// (that directory alone) and ends what a search has just read; a directory
// renamed or removed drops what was kept of it and below it; every kept
// resolution holds while the generation stays the same.
#include "machine/folder/memory.h"

#include "machine/folder/services.h"
#include "machine/folder/views.h"

namespace {

unsigned long generation = 0;

} // namespace

unsigned long folder_generation(void) {
    return generation;
}

void folder_generation_moves(void) {
    ++generation;
}

void folder_changed(const std::string &parent, const dir_ref &dir, const std::string &host_name,
                    entry_change change, unsigned char type) {
    folder_forget_found();
    if (change == ENTRY_ADDED)
        folder_note_added(parent, dir, host_name, type);
    else if (change == ENTRY_REMOVED)
        folder_note_removed(parent, dir, host_name);
}

void folder_changed_below(const std::string &host_dir) {
    folder_forget_found();
    folder_drop_views_below(host_dir);
}

void folder_found_stale(const std::string &host_dir) {
    folder_drop_view(host_dir);
}

void folder_forget_all(void) {
    folder_forget_found();
    folder_forget_searches();
    folder_forget_views();
    folder_forget_dirs();
}
