// filespec.h - expand_filespec and complete_path: the full paths that a
// file-spec with "*" and "?" matches, one per call, and the completion of a
// path with the current drive and that drive's current directory.
#ifndef FRAME_FILESPEC_H
#define FRAME_FILESPEC_H

#include <stddef.h>

#include "frame/dos.h"

// The program's one directory-search record for expand_filespec.
extern find_record filespec_record;

// Path parts as the path split yields them, each with its terminator.
enum {
    DRIVE_MAX = 2,
    DIR_MAX = 129,
    NAME_MAX_83 = 8,
    EXT_MAX = 4, // the dot included
    PATH_BUF = 144,
};
struct path_parts {
    char drive[DRIVE_MAX + 2];
    char dir[PATH_BUF];
    char name[NAME_MAX_83 + 1];
    char ext[EXT_MAX + 1];
};

// The standard library's path split: the drive is the first two characters
// when the second is ":", the directory runs up to and including the last
// "\" or "/", the extension starts at the last "." after it; each part is
// cut to its limit.
void split_path(const char *path, path_parts *parts);

// The start directory and name pattern of a directory operand (the lister's
// and the locator's): the directory, taken whole (a directory cut short could
// name another one), completed with the current drive and directory into
// `search_dir` (PATH_BUF bytes); an empty base name is "*", an empty
// extension ".*", and a base name that begins with "~" is the whole pattern
// (`pattern`, PATH_BUF bytes). Returns 0 for an operand whose directory is
// longer than any DOS path.
int split_directory_operand(const char *operand, char *search_dir, char *pattern);

// Yields the next full path that `spec` matches into `out` (`out_size`
// bytes, 144 or more) and returns 1, or returns 0. `mode` is 0; `attrib` is
// the search mask. A spec that matches nothing is reported (fatal with /a).
int expand_filespec(const char *spec, int mode, unsigned attrib, char *out, size_t out_size);

// Builds drive, directory, name and extension into `out` (144 bytes),
// filling in the current drive and that drive's current directory where
// they are empty.
void complete_path(char *out, const char *drive, const char *dir, const char *name,
                   const char *ext);

#endif
