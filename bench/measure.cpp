// measure.cpp - runs one command and reports what it cost: the wall-clock
// time from the start of the child to its end, its peak resident set size
// and how it ended. The benchmark driver (bench.py) calls it once per run,
// so that every program, ours and its Linux peer, is timed the same way.
//
//   bench_measure OUT IN TIMEOUT program [arguments...]
//
// OUT receives the child's standard output (truncated first), IN is its
// standard input, TIMEOUT is in whole seconds (0: none). The result is one
// line on standard output: "<seconds> <peak RSS in KiB> <status>", where the
// status is "exit N", "signal N" or "timeout". The child's standard error
// is passed through.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double seconds_between(const timespec &from, const timespec &to) {
    return double(to.tv_sec - from.tv_sec) + double(to.tv_nsec - from.tv_nsec) / 1e9;
}

// In the child: wire the streams, arm the time limit and become the program.
// The alarm survives the exec, so a program that runs too long ends with
// SIGALRM without a watcher process.
[[noreturn]] void become_program(int out_fd, int in_fd, unsigned timeout, char **argv) {
    if (dup2(out_fd, 1) < 0 || dup2(in_fd, 0) < 0) _exit(126);
    close(out_fd);
    close(in_fd);
    if (timeout > 0) alarm(timeout);
    execvp(argv[0], argv);
    std::fprintf(stderr, "bench_measure: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_measure OUT IN TIMEOUT program [arguments...]\n");
        return 2;
    }
    int out_fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in_fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    if (out_fd < 0 || in_fd < 0) {
        std::fprintf(stderr, "bench_measure: cannot open %s or %s: %s\n", argv[1], argv[2],
                     std::strerror(errno));
        return 2;
    }
    unsigned timeout = unsigned(std::strtoul(argv[3], nullptr, 10));

    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "bench_measure: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (child == 0) become_program(out_fd, in_fd, timeout, argv + 4);

    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "bench_measure: wait4: %s\n", std::strerror(errno));
            return 2;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);

    char how[32];
    if (WIFEXITED(status))
        std::snprintf(how, sizeof how, "exit %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM && timeout > 0)
        std::snprintf(how, sizeof how, "timeout");
    else
        std::snprintf(how, sizeof how, "signal %d", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::printf("%.6f %ld %s\n", seconds_between(start, end), usage.ru_maxrss, how);
    return 0;
}
