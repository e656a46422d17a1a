// tova.cpp - TOVA: copies the files that file-specs match to a to-path that
// names a directory, a drive, a new name or a name pattern.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/confirm.h"
#include "frame/dos.h"
#include "frame/filespec.h"
#include "frame/frame.h"
#include "frame/operands.h"
#include "tools/file_copy/target.h"
#include "tools/file_copy/tova.h"

enum : uint16_t {
    OPT_LIST_FROM = 0x2000,  // option_flags: /lF
    MODE_LIST_TO = 0x0001,   // mode_flags: /lT
    MODE_OVERWRITE = 0x0002, // mode_flags: /o
};

// The copy buffer, taken from the heap once and used for every file.
static unsigned char *copy_buffer;
static size_t copy_buffer_size;

static char to_path[144];
static char operand[144];
static char source_path[146];
static char target_path[TARGET_BUF];

// Takes the copy buffer: 256 KiB keeps a copy as fast as the host's own
// copy tools (a larger block does not fit a core's cache and copies more
// slowly); smaller blocks are tried before giving up.
static void obtain_copy_buffer(void) {
    for (size_t size = (size_t)1 << 18; size >= 512; size /= 4) {
        copy_buffer = (unsigned char *)malloc(size);
        if (copy_buffer) {
            copy_buffer_size = size;
            return;
        }
    }
    report_error(1, "no memory");
}

// /l takes its variant: /lF and /lT; any other variant sets nothing.
static const option_entry options[] = {
    {'A', '\0', &option_flags, OPT_ABORT},    // /a
    {'L', 'F', &option_flags, OPT_LIST_FROM}, // /lF
    {'L', 'T', &mode_flags, MODE_LIST_TO},    // /lT
    {'O', '\0', &mode_flags, MODE_OVERWRITE}, // /o
    {'P', '\0', &mode_flags, MODE_PIPE},      // /p
    {'Q', '\0', &mode_flags, MODE_QUERY},     // /q
};

static const char help[] = R"( from-files to-path [options]
options:
  /a  = abort on minor errors
  /lF = list FROM-FILES
  /lT = list TO-FILES
  /o  = overwrite existing files
  /p  = prefix for piping
  /q  = query for permission
notes:
  wild cards for filespecs: * ?
  end console input via control-Z.
)";

static const program_frame frame = {
    "TOVA", "copy files", help, options_of(options), false, "from-files and the to-path"};

// Copies the open source to the open target through the copy buffer (the
// machine may move the data between two host files without it). Returns 1
// when the whole file was copied. A failure closes both files and removes
// the partly written target, as a failed DOS copy leaves no half file, then
// reports: a read error with the source's path (the tool goes on unless
// /a), a short write (disk full) with an empty text, always fatal.
static int copy_contents(int source, int target) {
    int failed;
    if (dos_copy_data(source, target, copy_buffer, copy_buffer_size, &failed) == 0) return 1;
    int reported = error_number; // the failure's, not the clean-up's
    dos_close(source);
    dos_close(target);
    dos_delete(target_path); // a failure leaves the part, reported below all the same
    error_number = reported;
    if (failed == DOS_READ)
        report_error(option_flags & OPT_ABORT, source_path);
    else
        report_error(1, "");
    return 0;
}

// Returns 1 when the file was copied whole, 0 when the copy failed (its
// error line written).
static int copy_file(void) {
    int source;
    if (dos_open(source_path, DOS_READ, &source) != 0) {
        report_error(option_flags & OPT_ABORT, source_path);
        return 0;
    }
    // Creating the target would truncate the source before it is read when
    // both are one file, whatever spelling, case or alias the to-path used.
    // DOS reports such a clash as a sharing violation.
    if (dos_same_entry(source_path, target_path)) {
        dos_fail(DOS_SHARING_VIOLATION);
        snprintf(message_buffer, sizeof message_buffer, "%s: cannot be copied onto itself",
                 source_path);
        dos_close(source);
        report_error(option_flags & OPT_ABORT, message_buffer);
        return 0;
    }
    if (mode_flags & MODE_OVERWRITE) dos_delete(target_path); // failure ignored
    int target;
    if (dos_create(target_path, &target) != 0) {
        dos_close(source);
        report_error(option_flags & OPT_ABORT, target_path);
        return 0;
    }
    if (!copy_contents(source, target)) return 0;
    dos_close(source);
    dos_close(target);
    return 1;
}

// A target that would not fit its buffer is refused as the machine refuses
// any path that long: as a path that does not exist.
static void report_target_too_long(void) {
    dos_fail(DOS_PATH_NOT_FOUND);
    snprintf(message_buffer, sizeof message_buffer, "%s: target path too long", source_path);
    report_error(option_flags & OPT_ABORT, message_buffer);
}

static void list_copy(void) {
    if (mode_flags & MODE_PIPE) printf("%c%s\n", PIPE_PREFIX, source_path);
    if (option_flags & OPT_LIST_FROM) fputs(source_path, stdout);
    if ((option_flags & OPT_LIST_FROM) && (mode_flags & MODE_LIST_TO)) fputs(" to ", stdout);
    if (mode_flags & MODE_LIST_TO) fputs(target_path, stdout);
    if ((option_flags & OPT_LIST_FROM) || (mode_flags & MODE_LIST_TO)) putchar('\n');
}

int tova_main(int argc, char **argv) {
    set_tool_name("TOVA"); // a failed allocation is reported under the name
    obtain_copy_buffer();
    int16_t count = start_program(argc, argv, frame);
    if (count <= 0) report_error(1, "to filespec missing");
    if (strlen(argv[count]) >= sizeof to_path) report_error(1, "to filespec too long");
    memcpy(to_path, argv[count], strlen(argv[count]) + 1);
    --count;

    while (next_operand(argc, argv, &count, operand, sizeof operand)) {
        while (expand_filespec(operand, 0, 0x21, source_path, sizeof source_path)) {
            if (!form_target(source_path, to_path, target_path)) {
                report_target_too_long();
                continue;
            }
            if (mode_flags & MODE_QUERY) {
                snprintf(message_buffer, sizeof message_buffer, "copy: %s? ", source_path);
                if (ask_user(message_buffer, "YN") != 'Y') continue;
            }
            // Only a copy that completed is listed: a path piped on (/p) or
            // listed as copied stands for a file that is there whole.
            if (copy_file()) list_copy();
        }
    }
    return exit_status();
}
