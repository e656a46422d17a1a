// specs.cpp - QUARL's file-spec expansion through the names search.
//
// The directory of the paths is completed once per spec (complete_path with
// an empty name), and each match's name is appended to it: the same paths
// as expand_filespec builds, drive and directory as typed or filled in.
#include "tools/text_search/specs.h"

#include <stdio.h>
#include <string.h>

#include "frame/dos.h"
#include "frame/filespec.h"
#include "frame/frame.h"

static find_record record;
// The drive and directory of the paths of the spec being expanded.
static char prefix[PATH_BUF];
static size_t prefix_length;

static int is_separator(char c) {
    return c == '\\' || c == '/';
}

// The paths' drive and directory for `spec`: its drive and directory part,
// uncut, completed with the current drive and directory.
static void start_prefix(const char *spec) {
    const char *rest = (spec[0] != '\0' && spec[1] == ':') ? spec + 2 : spec;
    char drive[DRIVE_MAX + 2] = {0};
    memcpy(drive, spec, (size_t)(rest - spec));
    size_t dir_length = 0;
    for (size_t i = 0; rest[i]; ++i)
        if (is_separator(rest[i])) dir_length = i + 1;
    char dir[PATH_BUF];
    if (dir_length >= sizeof dir) dir_length = sizeof dir - 1; // too long for any path
    memcpy(dir, rest, dir_length);
    dir[dir_length] = '\0';
    complete_path(prefix, drive, dir, "", "");
    prefix_length = strlen(prefix);
}

static void fail(spec_failure *failure, const char *text) {
    snprintf(failure->text, sizeof failure->text, "%s", text);
    failure->error_no = error_number;
}

int next_spec_path(const char *spec, char *out, size_t size, spec_failure *failure,
                   int *directory) {
    *directory = 0;
    dos_set_dta(&record);
    if (option_flags & OPT_NEW_OPERAND) {
        option_flags &= (uint16_t)~OPT_NEW_OPERAND;
        // Every kind of entry, as the text search has always asked for.
        if (dos_find_first_names(spec, 0xFF) != 0) {
            fail(failure, spec);
            return -1;
        }
        start_prefix(spec);
    } else if (dos_find_next() != 0) {
        return 0;
    }
    size_t name_length = strlen(record.name);
    if (prefix_length + name_length >= PATH_BUF || prefix_length + name_length >= size) {
        // Longer than the machine takes: treated as a path that does not exist.
        dos_fail(DOS_PATH_NOT_FOUND);
        char text[sizeof record.name + 32];
        snprintf(text, sizeof text, "%s: path too long", record.name);
        fail(failure, text);
        return -1;
    }
    memcpy(out, prefix, prefix_length);
    memcpy(out + prefix_length, record.name, name_length + 1);
    *directory = (record.attrib & ATTR_DIRECTORY) != 0; // exact in a names search
    return 1;
}

void directory_failure(const char *path, spec_failure *failure) {
    dos_fail(DOS_ACCESS_DENIED);
    fail(failure, path);
}
