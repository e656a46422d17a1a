// ask_probe.cpp - a test-only program over the console services:
//   ask_probe ask PROMPT KEYS   ask_user(PROMPT formatted into message_buffer, KEYS)
//   ask_probe direct PROMPT KEYS  ask_user(PROMPT as given, KEYS)
//   ask_probe keys N            N key reads, each code printed
//   ask_probe line              console lines read from standard input
// After the question it prints the result, whether the terminal's modes are
// as they were before, and what standard input then holds.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "frame/confirm.h"
#include "frame/dos.h"
#include "frame/frame.h"

static bool modes(struct termios *t) {
    int fd = open("/dev/tty", O_RDONLY | O_NOCTTY);
    if (fd < 0) return false;
    bool ok = tcgetattr(fd, t) == 0;
    close(fd);
    return ok;
}

static const char *modes_verdict(bool had, const struct termios &before) {
    struct termios after;
    if (!had || !modes(&after)) return "none";
    bool same = before.c_iflag == after.c_iflag && before.c_lflag == after.c_lflag &&
                before.c_oflag == after.c_oflag &&
                memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0;
    return same ? "same" : "changed";
}

static void print_stdin(void) {
    std::string rest;
    for (int c = dos_stdin_getc(); c >= 0; c = dos_stdin_getc())
        rest += (char)c;
    printf("stdin=[%s]\n", rest.c_str());
}

int main(int argc, char **argv) {
    set_tool_name("ASKPROBE");
    if (argc < 2) return 2;
    std::string mode = argv[1];
    struct termios before;
    bool had = modes(&before);

    if ((mode == "ask" || mode == "direct") && argc == 4) {
        int result;
        if (mode == "ask") {
            snprintf(message_buffer, sizeof message_buffer, "%s", argv[2]);
            result = ask_user(message_buffer, argv[3]);
        } else {
            result = ask_user(argv[2], argv[3]);
        }
        printf("result=%d\n", result);
        printf("modes=%s\n", modes_verdict(had, before));
        print_stdin();
    } else if (mode == "keys" && argc == 3) {
        for (int i = atoi(argv[2]); i > 0; --i) {
            dos_display_string("ready\n$");
            printf("key=%d\n", bios_read_key());
            fflush(stdout);
        }
        printf("modes=%s\n", modes_verdict(had, before));
    } else if (mode == "line") {
        for (;;) {
            dos_display_string("line> $");
            std::string line;
            int c;
            while ((c = dos_stdin_getc()) >= 0 && c != '\n')
                line += (char)c;
            if (c < 0 && line.empty()) break;
            printf("got=[%s]%s\n", line.c_str(), c < 0 ? " (end)" : "");
            printf("modes=%s\n", modes_verdict(had, before));
            fflush(stdout);
            if (c < 0) break;
        }
        printf("done\n");
    } else {
        return 2;
    }
    return 0;
}
