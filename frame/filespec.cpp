// filespec.cpp - the path split, file-spec expansion through find first /
// find next, and the completion of a path with the current drive and
// directory.
#include "frame/filespec.h"

#include <stdio.h>
#include <string.h>

#include "frame/dos.h"
#include "frame/frame.h"

find_record filespec_record;

// Copies at most `limit` characters of [from, from + length) into `to`.
static void copy_part(char *to, const char *from, size_t length, size_t limit) {
    if (length > limit) length = limit;
    memcpy(to, from, length);
    to[length] = '\0';
}

static int is_separator(char c) {
    return c == '\\' || c == '/';
}

// The length of the directory part of `path` after its drive: up to and
// including the last separator.
static size_t directory_length(const char *path) {
    size_t length = 0;
    for (size_t i = 0; path[i]; ++i)
        if (is_separator(path[i])) length = i + 1;
    return length;
}

static const char *after_drive(const char *path) {
    return (path[0] != '\0' && path[1] == ':') ? path + 2 : path;
}

void split_path(const char *path, path_parts *parts) {
    const char *rest = after_drive(path);
    copy_part(parts->drive, path, (size_t)(rest - path), DRIVE_MAX);
    size_t dir_length = directory_length(rest);
    copy_part(parts->dir, rest, dir_length, DIR_MAX);
    const char *file = rest + dir_length;
    const char *dot = strrchr(file, '.');
    size_t name_length = dot ? (size_t)(dot - file) : strlen(file);
    copy_part(parts->name, file, name_length, NAME_MAX_83);
    copy_part(parts->ext, dot ? dot : "", dot ? strlen(dot) : 0, EXT_MAX);
}

int split_directory_operand(const char *operand, char *search_dir, char *pattern) {
    path_parts parts;
    split_path(operand, &parts);
    const char *rest = after_drive(operand);
    size_t dir_length = directory_length(rest);
    if (dir_length >= sizeof parts.dir) return 0;
    copy_part(parts.dir, rest, dir_length, sizeof parts.dir - 1);
    if (parts.name[0] == '\0') copy_part(parts.name, "*", 1, NAME_MAX_83);
    if (parts.ext[0] == '\0') copy_part(parts.ext, ".*", 2, EXT_MAX);
    complete_path(search_dir, parts.drive, parts.dir, "", "");
    if (parts.name[0] == '~')
        snprintf(pattern, PATH_BUF, "%s", parts.name);
    else
        snprintf(pattern, PATH_BUF, "%s%s", parts.name, parts.ext);
    return 1;
}

// Appends `text` to the path being built in out[0..PATH_BUF). Returns 0 when
// it does not fit; `out` then holds as much as fits, terminated.
static int append(char *out, size_t *length, const char *text) {
    size_t add = strlen(text);
    int fits = *length + add < PATH_BUF;
    if (!fits) add = PATH_BUF - 1 - *length;
    memcpy(out + *length, text, add);
    *length += add;
    out[*length] = '\0';
    return fits;
}

static int is_drive_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Makes `letter` the current drive the DOS way: the command interpreter is
// given the drive text alone. Anything but a letter is never handed on.
static void switch_drive(char letter) {
    if (!is_drive_letter(letter)) return;
    char command[3] = {letter, ':', '\0'};
    dos_system(command);
}

// The current directory of drive `letter`, as "\" or "\WORK\SRC\", into
// `dir` (PATH_BUF bytes). Returns 0 when it cannot be had whole.
static int current_directory_of(char letter, char *dir) {
    char remembered = (char)('A' + dos_get_drive());
    switch_drive(letter);
    int ok = dos_getcwd(message_buffer, PATH_BUF) == 0;
    switch_drive(remembered);
    dir[0] = '\0';
    if (!ok) return 0;
    const char *text = after_drive(message_buffer);
    size_t length = 0;
    int fits = append(dir, &length, text);
    if (!(length == 1 && is_separator(dir[0]))) fits = append(dir, &length, "\\") && fits;
    return fits;
}

// complete_path with a verdict: 1 when the whole path fits `out` (PATH_BUF
// bytes), 0 when it had to be cut (a cut path could name another file).
static int build_path(char *out, const char *drive, const char *dir, const char *name,
                      const char *ext) {
    char letter = drive[0] != '\0' ? drive[0] : (char)('A' + dos_get_drive());
    char filled_dir[PATH_BUF];
    int fits = 1;
    if (dir[0] == '\0') {
        fits = current_directory_of(letter, filled_dir);
        dir = filled_dir;
    }
    size_t length = 0;
    char head[3] = {letter, ':', '\0'};
    fits = append(out, &length, head) && fits;
    fits = append(out, &length, dir) && fits;
    if (dir[0] != '\0' && !is_separator(dir[strlen(dir) - 1]))
        fits = append(out, &length, "\\") && fits;
    fits = append(out, &length, name) && fits;
    if (ext[0] != '\0') {
        if (ext[0] != '.') fits = append(out, &length, ".") && fits;
        fits = append(out, &length, ext) && fits;
    }
    return fits;
}

void complete_path(char *out, const char *drive, const char *dir, const char *name,
                   const char *ext) {
    build_path(out, drive, dir, name, ext);
}

// A full path longer than the machine takes is treated as one that does not
// exist: reported with the entry's name, and the search goes on.
static void report_path_too_long(void) {
    dos_fail(DOS_PATH_NOT_FOUND);
    snprintf(message_buffer, sizeof message_buffer, "%s: path too long", filespec_record.name);
    report_error(option_flags & OPT_ABORT, message_buffer);
}

int expand_filespec(const char *spec, int mode, unsigned attrib, char *out, size_t out_size) {
    (void)mode; // 0 in every tool: the spec's own name part is searched
    // The spec's drive and directory, uncut: the directory limit of the
    // path split would silently shorten a long one.
    const char *rest = after_drive(spec);
    char drive[DRIVE_MAX + 2];
    copy_part(drive, spec, (size_t)(rest - spec), DRIVE_MAX);
    char dir[PATH_BUF];
    copy_part(dir, rest, directory_length(rest), PATH_BUF - 1);

    for (;;) {
        dos_set_dta(&filespec_record);
        if (option_flags & OPT_NEW_OPERAND) {
            option_flags &= (uint16_t)~OPT_NEW_OPERAND;
            if (dos_find_first(spec, attrib) != 0) {
                report_error(option_flags & OPT_ABORT, spec);
                return 0;
            }
        } else if (dos_find_next() != 0) {
            return 0;
        }
        char path[PATH_BUF];
        if (build_path(path, drive, dir, filespec_record.name, "") && strlen(path) < out_size) {
            memcpy(out, path, strlen(path) + 1);
            return 1;
        }
        report_path_too_long();
    }
}
