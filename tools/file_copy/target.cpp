// target.cpp - forming the target path of a copy from the source path and
// the to-path.
#include "tools/file_copy/target.h"

#include <stdio.h>
#include <string.h>

#include "frame/filespec.h"

// Copies `from` over `to` (a part buffer of `size` bytes), bounded.
static void take_part(char *to, size_t size, const char *from) {
    snprintf(to, size, "%s", from);
}

// The length of the path that complete_path joins from these parts, when
// the directory part is given.
static size_t joined_length(const char *dir, const char *name, const char *ext) {
    size_t length = 2 + strlen(dir);
    size_t dir_length = strlen(dir);
    if (dir_length > 0 && dir[dir_length - 1] != '\\' && dir[dir_length - 1] != '/') ++length;
    length += strlen(name);
    if (ext[0] != '\0') length += strlen(ext) + (ext[0] != '.' ? 1 : 0);
    return length;
}

// The to-path's directory, uncut, over the one of the path split: the
// split's limit would shorten a long directory to another one (a target
// in a directory the user never named). The to-path is shorter than
// PATH_BUF, so its directory fits `dir`.
static void take_whole_directory(const char *to_path, char *dir) {
    const char *rest = (to_path[0] != '\0' && to_path[1] == ':') ? to_path + 2 : to_path;
    size_t length = 0;
    for (size_t i = 0; rest[i]; ++i)
        if (rest[i] == '\\' || rest[i] == '/') length = i + 1;
    if (length >= PATH_BUF) length = PATH_BUF - 1;
    memcpy(dir, rest, length);
    dir[length] = '\0';
}

int form_target(const char *source, const char *to_path, char *target) {
    path_parts from;
    path_parts to;
    split_path(source, &from);
    split_path(to_path, &to);
    take_whole_directory(to_path, to.dir);

    if (to.name[0] == '*') take_part(to.name, sizeof to.name, from.name);
    if (strncmp(to.ext, ".*", 2) == 0) take_part(to.ext, sizeof to.ext, from.ext);
    if (to.name[0] == '\0') take_part(to.name, sizeof to.name, from.name);
    if (to.ext[0] == '\0') take_part(to.ext, sizeof to.ext, from.ext);

    // A to-path without a directory takes the current directory of its
    // drive; it is filled in first so that the whole length can be checked.
    char drive[DRIVE_MAX + 2];
    snprintf(drive, sizeof drive, "%s", to.drive);
    char filled[TARGET_BUF];
    const char *dir = to.dir;
    if (dir[0] == '\0') {
        complete_path(filled, to.drive, "", "", "");
        snprintf(drive, sizeof drive, "%c:", filled[0]);
        dir = filled + 2;
    }
    if (joined_length(dir, to.name, to.ext) >= TARGET_BUF) return 0;
    complete_path(target, drive, dir, to.name, to.ext);
    return 1;
}
