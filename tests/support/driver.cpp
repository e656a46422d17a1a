// driver.cpp - runs a built program with given drives, working directory,
// arguments and standard input, optionally on a pseudo-terminal that types
// keys, and collects what it wrote.
#include "support/driver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

std::string program_path(const std::string &name) {
    if (name.find('/') != std::string::npos) return name;
    std::string program = std::string(ORVANDEL_BIN_DIR) + "/" + name;
    if (access(program.c_str(), X_OK) == 0) return program;
    return std::string(ORVANDEL_TEST_BIN_DIR) + "/" + name; // a test-only helper program
}

namespace {

double now_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The child's environment: ours without any ORVANDEL_ variable, then the
// spec's drives, protection, current drive and further variables.
std::vector<std::string> child_environment(const run_spec &spec) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.compare(0, 9, "ORVANDEL_") == 0) continue;
        std::string key = entry.substr(0, entry.find('='));
        if (spec.env.count(key)) continue;
        env.push_back(entry);
    }
    for (const auto &drive : spec.drives)
        env.push_back(std::string("ORVANDEL_") + drive.first + "=" + drive.second);
    if (!spec.protect.empty()) env.push_back("ORVANDEL_PROTECT=" + spec.protect);
    if (!spec.drive.empty()) env.push_back("ORVANDEL_DRIVE=" + spec.drive);
    for (const auto &var : spec.env)
        if (!var.second.empty()) env.push_back(var.first + "=" + var.second);
    return env;
}

[[noreturn]] void exec_child(const run_spec &spec, int stdin_fd, int stdout_fd, int stderr_fd,
                             int tty_slave) {
    if (tty_slave >= 0) {
        setsid();
        ioctl(tty_slave, TIOCSCTTY, 0);
    }
    dup2(stdin_fd, 0);
    dup2(stdout_fd, 1);
    dup2(stderr_fd, 2);
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
    signal(SIGPIPE, SIG_DFL);
    if (spec.file_size_limit >= 0) {
        // A write past the limit then falls short, as on a full disk,
        // instead of ending the program with SIGXFSZ.
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = (rlim_t)spec.file_size_limit;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        signal(SIGXFSZ, SIG_IGN);
    }
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
    std::string path = program_path(spec.program);
    std::vector<std::string> env_strings = child_environment(spec);
    std::vector<char *> argv, envp;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const std::string &a : spec.args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env_strings)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
}

bool drain(int fd, std::string *into) {
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into->append(buffer, (size_t)n);
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Whether the terminal of `master` is in the mode a key step waits for.
bool terminal_in_mode(int master, run_spec::key_wait_kind wait) {
    if (wait == run_spec::KEYS_AT_ONCE) return true;
    // The master gives the terminal's modes itself. Opening the terminal
    // here instead would close it again, and a close that leaves only the
    // child's reference reports a hangup on the master for a moment.
    struct termios t;
    if (tcgetattr(master, &t) != 0) return true;
    if (wait == run_spec::KEYS_WHEN_RAW) return !(t.c_lflag & ICANON);
    return t.c_cc[VSUSP] == _POSIX_VDISABLE;
}

} // namespace

run_result run_program(const run_spec &spec) {
    // A child that ends before it read all its input closes the pipe: the
    // write here must fail with EPIPE, not kill the test.
    signal(SIGPIPE, SIG_IGN);
    run_result result;
    bool use_tty = spec.tty || spec.stdout_tty || spec.input == run_spec::INPUT_TTY;
    int master = -1, slave = -1;
    if (use_tty) {
        struct winsize ws = {24, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
            throw std::runtime_error("openpty failed");
        // Never wait in a read of the terminal: what poll saw there can be
        // gone by the read (a flush on the child's side discards it), and a
        // blocking read would then outlast every deadline.
        fcntl(master, F_SETFL, O_NONBLOCK);
    }

    int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    int stdin_fd = -1;
    switch (spec.input) {
    case run_spec::INPUT_NULL:
        stdin_fd = open("/dev/null", O_RDONLY);
        break;
    case run_spec::INPUT_PIPE:
        if (pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
        stdin_fd = in_pipe[0];
        break;
    case run_spec::INPUT_FILE:
        stdin_fd = open(spec.input_file.c_str(), O_RDONLY);
        if (stdin_fd < 0) throw std::runtime_error("cannot open " + spec.input_file);
        break;
    case run_spec::INPUT_TTY:
        stdin_fd = slave;
        break;
    }
    int stdout_fd = spec.stdout_tty ? slave : out_pipe[1];

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) exec_child(spec, stdin_fd, stdout_fd, err_pipe[1], slave);

    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spec.input != run_spec::INPUT_TTY && stdin_fd >= 0) close(stdin_fd);
    if (slave >= 0) close(slave);

    // Feed the pipe from here, a piece at a time, so a large input cannot
    // block us while the child blocks on a full output pipe.
    int feed = in_pipe[1];
    size_t fed = 0;
    if (feed >= 0) fcntl(feed, F_SETFL, O_NONBLOCK);
    if (feed >= 0 && spec.input_text.empty()) {
        close(feed);
        feed = -1;
    }

    size_t next_key = 0;
    bool out_open = true, err_open = true, tty_open = master >= 0;
    double deadline = now_seconds() + spec.timeout_seconds;
    int status = 0;
    bool exited = false;

    while (true) {
        // Type the keys whose awaited text has appeared.
        while (master >= 0 && next_key < spec.keys.size()) {
            const std::string &await = spec.keys[next_key].first;
            std::string seen = result.tty + result.out;
            if (!await.empty() && seen.find(await) == std::string::npos) break;
            if (!terminal_in_mode(master, spec.key_wait)) break;
            const std::string &keys = spec.keys[next_key].second;
            if (write(master, keys.data(), keys.size()) < 0) break;
            ++next_key;
        }
        if (!out_open && !err_open && (!tty_open || exited)) break;

        struct pollfd fds[4];
        int n = 0, out_i = -1, err_i = -1, tty_i = -1, feed_i = -1;
        if (out_open) fds[out_i = n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[err_i = n++] = {err_pipe[0], POLLIN, 0};
        if (tty_open) fds[tty_i = n++] = {master, POLLIN, 0};
        if (feed >= 0) fds[feed_i = n++] = {feed, POLLOUT, 0};
        double left = deadline - now_seconds();
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        int timeout_ms = (int)(left * 1000) + 1;
        if (timeout_ms > 50) timeout_ms = 50;
        int ready = poll(fds, (nfds_t)n, timeout_ms);
        if (ready < 0 && errno != EINTR) break;
        if (out_i >= 0 && fds[out_i].revents) out_open = drain(out_pipe[0], &result.out);
        if (err_i >= 0 && fds[err_i].revents) err_open = drain(err_pipe[0], &result.err);
        if (tty_i >= 0 && fds[tty_i].revents) {
            std::string *into = spec.stdout_tty ? &result.out : &result.tty;
            tty_open = drain(master, into);
        }
        if (feed_i >= 0 && fds[feed_i].revents) {
            ssize_t w = write(feed, spec.input_text.data() + fed, spec.input_text.size() - fed);
            if (w > 0) fed += (size_t)w;
            if (w < 0 && errno != EAGAIN && errno != EINTR) fed = spec.input_text.size();
            if (fed >= spec.input_text.size()) {
                close(feed);
                feed = -1;
            }
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        // Once the child is gone, the terminal may stay open in no one's
        // hands: stop when the pipes are done.
        if (exited && !out_open && !err_open) break;
    }
    if (feed >= 0) close(feed);
    if (!exited) waitpid(pid, &status, 0);
    if (master >= 0) {
        // Whatever the child wrote last to the terminal.
        fcntl(master, F_SETFL, O_NONBLOCK);
        std::string *into = spec.stdout_tty ? &result.out : &result.tty;
        while (drain(master, into) && !result.timed_out) {
        }
        close(master);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (result.timed_out)
        result.status = -1;
    else if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

scratch_dir::scratch_dir() {
    char pattern[] = "/tmp/orvandel-test-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made) throw std::runtime_error("mkdtemp failed");
    path = made;
}

scratch_dir::~scratch_dir() {
    if (path.size() > 5)
        host_command("chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'");
}

static void make_parents(const std::string &path) {
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void write_file(const std::string &path, const std::string &content) {
    make_parents(path);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("cannot write " + path);
    file << content;
}

std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string golden_file(const std::string &relative) {
    const std::string path = std::string(ORVANDEL_SOURCE_DIR) + "/tests/" + relative;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read golden file " + path);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

time_t local_moment(int year, int month, int day, int hour, int minute, int second) {
    struct tm when = {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    when.tm_isdst = -1;
    return mktime(&when);
}

bool file_exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void make_dir(const std::string &path) {
    make_parents(path + "/");
}

int host_command(const std::string &command, std::string *output) {
    std::string full = command;
    if (!output) full += " >/dev/null 2>&1";
    FILE *pipe = popen(full.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        if (output) output->append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sh_quote(const std::string &text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string read_file_at(const std::string &path, uint64_t offset, size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg((std::streamoff)offset);
    std::string bytes(count, '\0');
    in.read(&bytes[0], (std::streamsize)count);
    bytes.resize((size_t)in.gcount());
    return bytes;
}
