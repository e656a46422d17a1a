// run.cpp - RUN: runs command lines one after another through the command
// interpreter and reports how many seconds each one took.
//
// Decisions of this program:
//  - Each report line is flushed as soon as it is written, so it stands
//    ahead of the next command's output also when standard output is a
//    file or a pipe that the commands write to as well.
//  - A line of standard input that does not fit the 258-byte command buffer
//    is reported ("operand too long") and not run: a cut command could do
//    something else than the one written.
#include <stdio.h>
#include <time.h>

#include "frame/dos.h"
#include "frame/frame.h"
#include "frame/operands.h"
#include "tools/command_timer/run.h"

enum : uint16_t {
    MODE_SUPPRESS = 0x0001, // /s: no report lines
};

// Only the letter counts: /soft is /s.
static const option_entry options[] = {
    {'A', '\0', &option_flags, OPT_ABORT},   // /a
    {'S', '\0', &mode_flags, MODE_SUPPRESS}, // /s
};

static const char help[] = R"( dos-commands [options]
options:
  /a = abort on minor errors
  /s = suppress output
notes:
  end console input via control-Z.
)";

// No operand noun: RUN's operands are command lines, which may begin with
// an option of the command they run, so none is refused for reading as one
// of RUN's own.
static const program_frame frame = {"RUN", "clock dos commands", help, options_of(options)};

int run_main(int argc, char **argv) {
    char command[258];
    int16_t count = start_program(argc, argv, frame);
    while (next_operand(argc, argv, &count, command, sizeof command)) {
        time_t start = time(nullptr);
        dos_system(command); // the command's own result is not looked at
        time_t end = time(nullptr);
        double elapsed = difftime(end, start);
        if (!(mode_flags & MODE_SUPPRESS)) {
            printf("elaps time: %.0f sec for %s\n", elapsed, command);
            fflush(stdout);
        }
    }
    return exit_status();
}
