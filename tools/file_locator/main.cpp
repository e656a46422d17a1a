// main.cpp - NUVRA: finds files anywhere in a directory tree.
#include <stdio.h>
#include <string.h>

#include "frame/filespec.h"
#include "frame/frame.h"
#include "tools/file_locator/locator.h"

namespace {

char search_dir[144];
char name_pattern[144];

void show_help(void) {
    print_banner("file(s) locator");
    printf("%s [start-path][filename] [options]\n", tool_name);
    printf("filename wild cards:\n");
    printf("  [] = match single chars or range:  [a,d,f]  [g-k]\n");
    printf("  ~  = match any substring\n");
    printf("  *  = match zero or more chars\n");
    printf("  ?  = match any single char\n");
    printf("options:\n");
    printf("  /a = abort on minor errors\n");
    printf("notes:\n");
    printf("  if no path given, current drive and root assumed.\n");
    printf("  if no filename given, all files assumed.\n");
}

// The directory part of an operand, after its drive, up to and including
// its last separator, whole: a directory cut short could name another one.
// Returns 0 when it is longer than any DOS path.
int take_directory(const char *operand, char *dir, size_t size) {
    const char *rest = (operand[0] != '\0' && operand[1] == ':') ? operand + 2 : operand;
    size_t length = 0;
    for (size_t i = 0; rest[i]; ++i)
        if (rest[i] == '\\' || rest[i] == '/') length = i + 1;
    if (length >= size) return 0;
    memcpy(dir, rest, length);
    dir[length] = '\0';
    return 1;
}

// search_dir and name_pattern for one operand: the start directory completed
// with the current drive and directory where the operand leaves them out;
// an empty base name is "*", an empty extension ".*", and a base name that
// begins with "~" is the whole pattern. Returns 0 for an operand whose
// directory cannot exist.
int take_operand(const char *operand) {
    path_parts parts;
    split_path(operand, &parts);
    if (!take_directory(operand, parts.dir, sizeof parts.dir)) return 0;
    if (parts.name[0] == '\0') snprintf(parts.name, sizeof parts.name, "*");
    if (parts.ext[0] == '\0') snprintf(parts.ext, sizeof parts.ext, ".*");
    complete_path(search_dir, parts.drive, parts.dir, "", "");
    if (parts.name[0] == '~')
        snprintf(name_pattern, sizeof name_pattern, "%s", parts.name);
    else
        snprintf(name_pattern, sizeof name_pattern, "%s%s", parts.name, parts.ext);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    set_tool_name("NUVRA");
    if (wants_help(argc, argv)) {
        show_help();
        return 0;
    }
    int n = scan_options(argc, argv, nuvra_option);
    do {
        if (n == 0) {
            complete_path(search_dir, "", "", "", "");
            snprintf(name_pattern, sizeof name_pattern, "*.*");
            walk_directory(search_dir, name_pattern);
        } else {
            if (take_operand(argv[n])) walk_directory(search_dir, name_pattern);
            --n;
        }
    } while (n > 0);
    return 0;
}
