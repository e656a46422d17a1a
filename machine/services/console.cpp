// console.cpp - the console and the keyboard: unbuffered output to
// descriptor 1, standard input read the way DOS text mode reads it, and the
// single unechoed keystroke from the controlling terminal. Whatever here
// could wait on another program (a read of standard input or the keyboard
// that would block, output to a pipe, a socket or a terminal) lets go of
// the images first (machine_volumes_pause), so two programs of the suite in
// one pipe never wait on each other's lock.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "frame/dos.h"
#include "machine/drives/machine.h"

namespace {

// ---------------------------------------------------------------- terminal guard

// While the machine has a terminal in a mode of its own (the suspend key off
// for a console line, raw mode for a key), a signal that ends the program
// first puts the terminal back as it was and is then raised again.
const int guarded_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int guarded_count = sizeof guarded_signals / sizeof guarded_signals[0];

volatile sig_atomic_t guard_fd = -1;
struct termios guard_saved;
struct sigaction guard_previous[guarded_count];
bool guard_installed[guarded_count];

void restore_and_reraise(int sig) {
    if (guard_fd >= 0) tcsetattr(guard_fd, TCSANOW, &guard_saved);
    guard_fd = -1;
    for (int i = 0; i < guarded_count; ++i)
        if (guarded_signals[i] == sig) sigaction(sig, &guard_previous[i], nullptr);
    // Still blocked while this handler runs: delivered, with the program's
    // own disposition, as soon as it returns.
    raise(sig);
}

// Installs the handlers, then switches `fd` to `mode`; `saved` is what the
// terminal goes back to.
void guard_begin(int fd, const struct termios &saved, const struct termios &mode) {
    guard_saved = saved;
    guard_fd = fd;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int sig : guarded_signals)
        sigaddset(&action.sa_mask, sig);
    for (int i = 0; i < guarded_count; ++i) {
        guard_installed[i] = false;
        if (sigaction(guarded_signals[i], nullptr, &guard_previous[i]) != 0) continue;
        if (guard_previous[i].sa_handler == SIG_IGN) continue; // an ignored signal stays ignored
        guard_installed[i] = sigaction(guarded_signals[i], &action, nullptr) == 0;
    }
    tcsetattr(fd, TCSANOW, &mode);
}

// Puts the terminal back and removes the handlers.
void guard_end(void) {
    if (guard_fd >= 0) tcsetattr(guard_fd, TCSANOW, &guard_saved);
    guard_fd = -1;
    for (int i = 0; i < guarded_count; ++i)
        if (guard_installed[i]) sigaction(guarded_signals[i], &guard_previous[i], nullptr);
}

ssize_t read_retrying(int fd, void *buffer, size_t size) {
    ssize_t n;
    do
        n = read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// 1 when a write to descriptor `fd` may wait on another program: a pipe,
// a socket, a terminal (a regular file or a device such as /dev/null never
// does).
bool may_wait(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return false;
    if (S_ISCHR(st.st_mode)) return isatty(fd) != 0;
    return true;
}

int stdout_waits = -1; // -1 not yet known, else may_wait(1)

bool stdout_may_wait(void) {
    if (stdout_waits < 0) stdout_waits = may_wait(1) ? 1 : 0;
    return stdout_waits != 0;
}

// Writes all of `data` to descriptor 1; false when a write fails.
bool write_out(const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(1, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

void write_all(const char *data, size_t size) {
    bool pause = stdout_may_wait();
    if (pause) machine_volumes_pause();
    write_out(data, size); // the console service has no failure to return
    if (pause) machine_volumes_resume();
}

// The standard-output stream of a program whose output may wait on another
// program: the stream's own buffer is flushed only through this write, which
// lets go of the images first, so a full buffer never blocks on a pipe while
// a lock is held.
ssize_t stdout_cookie_write(void *, const char *data, size_t size) {
    machine_volumes_pause();
    bool written = write_out(data, size);
    machine_volumes_resume();
    return written ? (ssize_t)size : -1;
}

// ---------------------------------------------------------------- standard input

const int TEXT_EOF = 0x1A;

struct stdin_state {
    unsigned char buffer[4096]; // a terminal line (the line discipline's 4095 and its end) fits
    size_t pos = 0;
    size_t len = 0;
    bool exhausted = false; // nothing more will be read from descriptor 0
    bool ended = false;     // a control-Z was read: the input has ended for good
    int terminal = -1;      // -1 not yet known, else whether descriptor 0 is a terminal
};

stdin_state in;

// One line from the terminal, read with the suspend key off so that
// control-Z arrives as a character. A read that brings no line end is the
// end-of-input key typed after some characters: they count, and the input
// ends after them.
ssize_t read_terminal_line(void) {
    struct termios saved;
    if (tcgetattr(0, &saved) != 0) return read_retrying(0, in.buffer, sizeof in.buffer);
    struct termios line = saved;
    line.c_cc[VSUSP] = _POSIX_VDISABLE;
    guard_begin(0, saved, line);
    ssize_t n = read_retrying(0, in.buffer, sizeof in.buffer);
    guard_end();
    if (n > 0 && (saved.c_lflag & ICANON) && in.buffer[n - 1] != '\n') in.exhausted = true;
    return n;
}

// Makes at least one byte available; false at the end of input (a read
// error is the end too).
bool stdin_fill(void) {
    if (in.pos < in.len) return true;
    if (in.exhausted) return false;
    if (in.terminal < 0) in.terminal = isatty(0) ? 1 : 0;
    // A read that would wait: the images go first (the program that writes
    // this input may want one of them).
    struct pollfd ready = {0, POLLIN, 0};
    bool pause = in.terminal || (may_wait(0) && poll(&ready, 1, 0) == 0);
    if (pause) machine_volumes_pause();
    ssize_t n = in.terminal ? read_terminal_line() : read_retrying(0, in.buffer, sizeof in.buffer);
    if (pause) machine_volumes_resume();
    if (n <= 0) {
        in.exhausted = true;
        return false;
    }
    in.pos = 0;
    in.len = (size_t)n;
    return true;
}

// ---------------------------------------------------------------- keyboard

const int ESCAPE = 0x1B;
const int SEQUENCE_WAIT_MS = 100; // the rest of an escape sequence follows at once

// The next byte from `fd` if one comes within the wait, else -1.
int byte_within(int fd, int wait_ms) {
    struct pollfd p = {fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&p, 1, wait_ms);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return -1;
    unsigned char c;
    return read_retrying(fd, &c, 1) == 1 ? c : -1;
}

// After an ESC: reads the rest of a cursor or function key's sequence
// ("ESC [ params final", "ESC [ [ x", "ESC O x"). Returns 0 when a sequence
// followed (the key has no character code), ESC when the key was ESC alone.
int finish_escape(int fd) {
    int next = byte_within(fd, SEQUENCE_WAIT_MS);
    if (next < 0) return ESCAPE;
    if (next == '[') {
        for (int i = 0; i < 16; ++i) {
            int b = byte_within(fd, SEQUENCE_WAIT_MS);
            if (b < 0) break;
            if (i == 0 && b == '[') { // the Linux console's F1..F5: ESC [ [ A
                byte_within(fd, SEQUENCE_WAIT_MS);
                break;
            }
            if (b >= 0x40 && b <= 0x7E) break; // the final byte
        }
    } else if (next == 'O') {
        byte_within(fd, SEQUENCE_WAIT_MS);
    }
    // ESC and any other byte: a key pressed with Alt, also without a code.
    return 0;
}

// A character of several bytes (UTF-8) is one keystroke; its first byte is
// its code.
void finish_multibyte(int fd, int lead) {
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    for (int i = 0; i < more; ++i) {
        int b = byte_within(fd, SEQUENCE_WAIT_MS);
        if (b < 0) break;
    }
}

int read_one_key(int fd) {
    unsigned char c;
    if (read_retrying(fd, &c, 1) != 1) return -1; // the terminal hung up
    if (c == ESCAPE) return finish_escape(fd);
    if (c >= 0xC0) finish_multibyte(fd, c);
    return c;
}

// One keystroke from the controlling terminal (see bios_read_key).
int read_key(void) {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct termios saved;
    if (tcgetattr(fd, &saved) != 0) {
        close(fd);
        return -1;
    }
    // One keystroke as typed: no line editing, no echo, no CR-to-LF (Enter
    // is 0Dh), no flow-control keys. Control-C still ends the program; the
    // suspend key is off so the terminal is never left raw under a stopped
    // program. TCSANOW keeps keys typed ahead of the question.
    struct termios raw = saved;
    raw.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | ISTRIP | IXON);
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    guard_begin(fd, saved, raw);
    int key = read_one_key(fd);
    guard_end();
    close(fd);
    return key;
}

} // namespace

// ---------------------------------------------------------------- the services

int dos_stdin_is_device(void) {
    return isatty(0) ? 1 : 0;
}

int dos_stdout_is_device(void) {
    return isatty(1) ? 1 : 0;
}

void dos_console_out(char c) {
    fflush(stdout);
    write_all(&c, 1);
}

void dos_display_string(const char *text) {
    fflush(stdout);
    const char *end = strchr(text, '$');
    write_all(text, end ? (size_t)(end - text) : strlen(text));
}

int dos_stdin_getc(void) {
    if (in.ended || !stdin_fill()) return -1;
    int c = in.buffer[in.pos++];
    if (c == TEXT_EOF) {
        in.ended = true;
        return -1;
    }
    // CR LF is a line end; the LF may come only with the next read.
    if (c == '\r' && stdin_fill() && in.buffer[in.pos] == '\n') {
        ++in.pos;
        return '\n';
    }
    return c;
}

int bios_read_key(void) {
    machine_volumes_pause();
    int key = read_key();
    machine_volumes_resume();
    return key;
}

void console_guard_stdout(void) {
    if (!stdout_may_wait()) return;
    fflush(stdout);
    cookie_io_functions_t functions;
    memset(&functions, 0, sizeof functions);
    functions.write = stdout_cookie_write;
    FILE *stream = fopencookie(nullptr, "w", functions);
    if (!stream) return;
    // Buffered as the C library buffers the standard output it replaces:
    // by lines on a terminal, else in blocks.
    setvbuf(stream, nullptr, isatty(1) ? _IOLBF : _IOFBF, 65536);
    stdout = stream;
}
