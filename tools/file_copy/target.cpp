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

void form_target(const char *source, const char *to_path, char *target) {
    path_parts from;
    path_parts to;
    split_path(source, &from);
    split_path(to_path, &to);

    if (to.name[0] == '*') take_part(to.name, sizeof to.name, from.name);
    if (strncmp(to.ext, ".*", 2) == 0) take_part(to.ext, sizeof to.ext, from.ext);
    if (to.name[0] == '\0') take_part(to.name, sizeof to.name, from.name);
    if (to.ext[0] == '\0') take_part(to.ext, sizeof to.ext, from.ext);

    complete_path(target, to.drive, to.dir, to.name, to.ext);
}
