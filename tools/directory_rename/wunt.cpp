// wunt.cpp - WUNT: gives directories a new name on the same drive by making
// the new directory, moving the old one's files into it and removing the
// old one.
#include <stdio.h>
#include <string.h>

#include "frame/dos.h"
#include "frame/filespec.h"
#include "frame/frame.h"
#include "frame/operands.h"
#include "tools/directory_rename/wunt.h"

enum : uint16_t {
    OPT_LIST_OLD = 0x2000,  // option_flags: /lO
    MODE_LIST_NEW = 0x0001, // mode_flags: /lN
};

static char new_dir[144];
static char operand[144];
static char old_path[144];

// The search over the old directory's files runs on a record of its own,
// apart from the one of expand_filespec.
enum { JOINED_BUF = 144 };
static find_record rename_record;
static char source[JOINED_BUF];
static char target[JOINED_BUF];

// /l takes its variant: /lN and /lO; any other variant sets nothing.
static const option_entry options[] = {
    {'A', '\0', &option_flags, OPT_ABORT},   // /a
    {'L', 'N', &mode_flags, MODE_LIST_NEW},  // /lN
    {'L', 'O', &option_flags, OPT_LIST_OLD}, // /lO
};

static const char help[] = R"( old-dirs new-dirs [options]
options:
  /a  = abort on minor errors
  /lN = list NEW-SUBDIR
  /lO = list OLD-SUBDIR
notes:
  end console input via control-Z.
)";

static const program_frame frame = {"WUNT", "rename directories",       help, options_of(options),
                                    false,  "old-dirs and the new-dirs"};

// Joins `dir`, "\" and `name` into `out` (JOINED_BUF bytes). A joined path that
// does not fit is refused with an error line (fatal with /a), as the machine
// refuses any path that long, and 0 is returned.
static int join_path(char *out, const char *dir, const char *name) {
    int length = snprintf(out, JOINED_BUF, "%s\\%s", dir, name);
    if (length >= 0 && length < JOINED_BUF) return 1;
    dos_fail(DOS_PATH_NOT_FOUND);
    snprintf(message_buffer, sizeof message_buffer, "%s\\%s: path too long", dir, name);
    report_error(option_flags & OPT_ABORT, message_buffer);
    return 0;
}

// Moves every ordinary file of `old_path` into `new_dir`. A file that cannot
// be moved stays where it is, and the search goes on.
static void move_files(void) {
    if (!join_path(source, old_path, "*.*")) return;
    dos_set_dta(&rename_record);
    if (dos_find_first(source, 0x21) != 0) {
        // Nothing to move: an empty directory, or a plain file.
        if (option_flags & OPT_ABORT) report_error(1, "");
        return;
    }
    do {
        if (join_path(source, old_path, rename_record.name) &&
            join_path(target, new_dir, rename_record.name) && dos_rename(source, target) != 0)
            report_error(option_flags & OPT_ABORT, "");
        dos_set_dta(&rename_record);
    } while (dos_find_next() == 0);
}

// The first entry left in `old_path` ("." and ".." passed over): a
// subdirectory, a hidden or system file, a file that did not move. Returns
// 1 with its name in `name` (13 bytes), 0 when the search finds none.
static int first_entry_left(char *name) {
    if (!join_path(source, old_path, "*.*")) return 0;
    dos_set_dta(&rename_record);
    for (int found = dos_find_first(source, 0x16) == 0; found; found = dos_find_next() == 0) {
        if (strcmp(rename_record.name, ".") == 0 || strcmp(rename_record.name, "..") == 0) continue;
        snprintf(name, 13, "%s", rename_record.name);
        return 1;
    }
    return 0;
}

// Removes old once its files are moved. Old stays when anything is left in
// it, and that is said: one error line names the first entry left (fatal
// with /a), so a rename that did not complete is never taken for one that
// did. Returns 1 when old was removed.
static int remove_old(void) {
    if (dos_rmdir(old_path) == 0) return 1;
    int refused = error_number;
    char name[13];
    unsigned attrib;
    if (dos_get_attr(old_path, &attrib) == 0 && !(attrib & 0x10)) {
        // A plain file the old spec matched: nothing was moved out of it.
        snprintf(message_buffer, sizeof message_buffer, "%s is not a directory", old_path);
        error_number = 0;
    } else if (first_entry_left(name)) {
        snprintf(message_buffer, sizeof message_buffer, "%s not removed: %s is left in it",
                 old_path, name);
        error_number = 0;
    } else {
        // Nothing is left in it ("." of the directory searched, or a
        // directory another program holds): the removal itself was refused.
        snprintf(message_buffer, sizeof message_buffer, "%s not removed", old_path);
        error_number = refused;
    }
    report_error(option_flags & OPT_ABORT, message_buffer);
    return 0;
}

// Returns 1 when the rename completed: old removed, its entries in new.
static int rename_directory(void) {
    // An existing new directory is reported and still receives the files.
    if (dos_mkdir(new_dir) != 0) report_error(option_flags & OPT_ABORT, "");
    move_files();
    return remove_old();
}

static void list_rename(void) {
    if (option_flags & OPT_LIST_OLD) fputs(old_path, stdout);
    if ((option_flags & OPT_LIST_OLD) && (mode_flags & MODE_LIST_NEW)) fputs(" to ", stdout);
    if (mode_flags & MODE_LIST_NEW) fputs(new_dir, stdout);
    if ((option_flags & OPT_LIST_OLD) || (mode_flags & MODE_LIST_NEW)) putchar('\n');
}

int wunt_main(int argc, char **argv) {
    int16_t count = start_program(argc, argv, frame);
    if (count <= 0) report_error(1, "new dir-spec missing");
    if (strlen(argv[count]) >= sizeof new_dir) report_error(1, "new dir-spec too long");
    memcpy(new_dir, argv[count], strlen(argv[count]) + 1);
    --count;

    while (next_operand(argc, argv, &count, operand, sizeof operand)) {
        while (expand_filespec(operand, 0, 0x10, old_path, sizeof old_path)) {
            if (rename_directory()) list_rename();
        }
    }
    return exit_status();
}
