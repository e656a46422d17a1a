// walk.cpp - the depth-first walk of NUVRA.
//
// Each level of the walk has its own search record, so that it continues its
// own search after a deeper level has finished, and its own 144-byte path
// buffer, which first holds the level's search spec and then the path of
// the subdirectory being walked below it (the directory of the next level).
// The levels live on a stack of their own on the heap, not on the call
// stack, so no tree can exhaust the program's stack.
//
// Two things keep the walk finite on any host tree. Paths are held to 143
// characters: a subdirectory whose path and search spec would not fit that
// ("DIR\NAME\" followed by "*.*") is not entered. And a subdirectory that
// is the very directory of a level being walked (a symbolic link back to an
// ancestor, or to itself) is not entered either: without that, two such
// links in one directory would double the walk at every turn, and the path
// limit alone would end it only after an astronomical number of lines. In
// both cases nothing below that directory is printed, and, as for any
// directory that is not entered, its own line is still printed when its name
// matches. Links to anywhere else are followed, as the host follows them.
#include <stdio.h>
#include <string.h>

#include <deque>

#include "frame/dos.h"
#include "frame/frame.h"
#include "frame/wildcard.h"
#include "tools/file_locator/locator.h"

namespace {

const size_t PATH_SIZE = 144; // 143 characters and the terminator

struct walk_level {
    const char *dir;      // this level's directory, ending in a separator
    char path[PATH_SIZE]; // the search spec, then the path of the subdirectory entered
    find_record record;   // the level's own search
    bool entered;         // the entry in the record has had its subdirectory walked
    dos_entry_key key;    // the identity of `dir`, taken when the level starts
    bool keyed;           // `key` is known (a directory without one matches nothing)
};

// A deque keeps every level in place while deeper levels come and go, so
// each level's record and path buffer stay where the level below points.
typedef std::deque<walk_level> level_stack;

// Starts the search of `dir`, whose identity is `key` (nullptr: not known),
// as a new level. When the search cannot start (no such directory, nothing
// in it, or a spec too long), no level stays.
int start_level(level_stack &levels, const char *dir, const dos_entry_key *key) {
    levels.emplace_back();
    walk_level &level = levels.back();
    level.dir = dir;
    level.entered = false;
    level.keyed = key != nullptr;
    if (key) level.key = *key;
    int status;
    if ((size_t)snprintf(level.path, PATH_SIZE, "%s*.*", dir) >= PATH_SIZE) {
        status = dos_fail(DOS_PATH_NOT_FOUND);
    } else {
        dos_set_dta(&level.record);
        // The walk needs each entry's name and whether it is a plain
        // directory, nothing more: a names search reads no more than that.
        status = dos_find_first_names(level.path, 0xFF);
    }
    if (status != 0) levels.pop_back();
    return status;
}

// Moves the deepest level on to its next entry; a level whose search has
// ended is done.
int next_entry(level_stack &levels) {
    dos_set_dta(&levels.back().record);
    int status = dos_find_next();
    if (status != 0) levels.pop_back();
    return status;
}

// 1 when the subdirectory `name` of `dir`, with its separator and the
// "*.*" of its own search, fits a path buffer.
int subdirectory_fits(const char *dir, const char *name) {
    return strlen(dir) + strlen(name) + 1 + 3 < PATH_SIZE;
}

// 1 when the directory of identity `key` is the directory of a level being
// walked: a symbolic link back to an ancestor, which would walk the same
// tree again below it. Each level's identity was taken once, when it
// started, and a subdirectory's comes from the search that found it.
int walked_already(const level_stack &levels, const dos_entry_key &key) {
    for (const walk_level &level : levels)
        if (level.keyed && level.key.dev == key.dev && level.key.ino == key.ino) return 1;
    return 0;
}

// `pattern` is upper-cased already (the matcher's "!" upper-cases the rest
// of the pattern in place, which then changes nothing).
void print_if_match(const walk_level &level, char *pattern) {
    // "!" in the pattern upper-cases the text it matches, so the matcher gets
    // a copy of the name.
    char name[sizeof level.record.name];
    memcpy(name, level.record.name, sizeof name);
    name[sizeof name - 1] = '\0';
    if (!wildcard_match(name, pattern)) return;
    // The directory and the name, put as they are (no format to parse for
    // each of many lines).
    fputs(level.dir, stdout);
    fputs(level.record.name, stdout);
    putchar('\n');
}

} // namespace

int walk_directory(const char *dir, char *pattern) {
    dos_upper_string(pattern);
    level_stack levels;
    dos_entry_key key;
    // Without an identity of its own the start directory matches no link;
    // its search then fails on its own terms.
    int status = start_level(levels, dir, dos_entry_key_of(dir, &key) == 0 ? &key : nullptr);
    while (!levels.empty()) {
        walk_level &level = levels.back();
        const find_record &entry = level.record;
        if (!level.entered) {
            if (entry.name[0] == '.') { // ".", ".." and dot names: neither printed nor entered
                status = next_entry(levels);
                continue;
            }
            // Only a plain directory is entered: one with any further bit
            // (hidden, system, read-only, archive) is matched but not walked.
            // A subdirectory without an identity (gone since it was
            // listed) is entered all the same: its search reports it.
            if (entry.attrib == ATTR_DIRECTORY && subdirectory_fits(level.dir, entry.name) &&
                (size_t)snprintf(level.path, PATH_SIZE, "%s%s\\", level.dir, entry.name) <
                    PATH_SIZE) {
                dos_set_dta(&level.record);
                bool keyed =
                    dos_find_entry_key(&key) == 0 || dos_entry_key_of(level.path, &key) == 0;
                if (!keyed || !walked_already(levels, key)) {
                    level.entered = true;
                    status = start_level(levels, level.path, keyed ? &key : nullptr);
                    continue;
                }
            }
        }
        // Everything below the entry has been printed: now its own line.
        level.entered = false;
        print_if_match(level, pattern);
        status = next_entry(levels);
    }
    return status;
}
