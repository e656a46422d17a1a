// child_run.cpp - one run of a program's main in a child process.
//
// The fuzzer never runs the program itself, so every child starts from the
// state a fresh process has (the machine reads the drive table from the
// environment on first use). The children are forked by a small server
// process, itself forked from the fuzzer as it starts: a fork of the fuzzer
// once its corpus is loaded costs several times more (its memory, its
// second thread). The server takes one request at a time over a pipe (the
// program, its time limit, its arguments), forks the child, waits for it
// and answers with its wait status.
//
// The child's standard streams go to memory files; as it ends (through exit
// or a return from main) a handler that it registers last, and that so runs
// before any other, copies its coverage counters into a shared page and
// ends the process at once. The fuzzer merges them into its own, as if the
// run had happened in its process.
#include "child_run.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The inline coverage counters of the instrumented code, one section.
extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

namespace {

struct shared_page {
    volatile int ended; // set by the child as it ends normally
    uint8_t counters[1];
};

struct request {
    program_main entry;
    unsigned seconds;
    uint32_t length; // of the arguments that follow, each NUL-terminated
};

shared_page *shared = nullptr;
size_t counter_count = 0;
int out_fd = -1, err_fd = -1;
int request_fd = -1, answer_fd = -1; // the fuzzer's ends of the two pipes
pid_t server_pid = -1;

bool read_all(int fd, void *buffer, size_t size) {
    char *at = static_cast<char *>(buffer);
    while (size > 0) {
        ssize_t got = read(fd, at, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        size -= (size_t)got;
    }
    return true;
}

bool write_all(int fd, const void *buffer, size_t size) {
    const char *at = static_cast<const char *>(buffer);
    while (size > 0) {
        ssize_t put = write(fd, at, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        size -= (size_t)put;
    }
    return true;
}

void child_ends(int status, void *) {
    fflush(stdout);
    fflush(stderr);
    if (counter_count) memcpy(shared->counters, __start___sancov_cntrs, counter_count);
    shared->ended = 1;
    _exit(status);
}

[[noreturn]] void run_program(program_main entry, unsigned seconds, std::vector<char> &args) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
        _exit(127);
    signal(SIGALRM, SIG_DFL);
    alarm(seconds);
    on_exit(child_ends, nullptr);
    std::vector<char *> argv;
    for (size_t i = 0; i < args.size(); i += strlen(&args[i]) + 1)
        argv.push_back(&args[i]);
    argv.push_back(nullptr);
    exit(entry((int)argv.size() - 1, argv.data()));
}

[[noreturn]] void serve(int requests, int answers) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
        request r;
        if (!read_all(requests, &r, sizeof r)) _exit(0); // the fuzzer has gone
        std::vector<char> args(r.length);
        if (!read_all(requests, args.data(), args.size())) _exit(0);
        pid_t pid = fork();
        if (pid < 0) _exit(1);
        if (pid == 0) {
            close(requests);
            close(answers);
            run_program(r.entry, r.seconds, args);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) _exit(1);
        if (!write_all(answers, &status, sizeof status)) _exit(0);
    }
}

// As the fuzzer ends: the server sees the end of its requests and ends, and
// is waited for, so its time (and its children's) counts as the fuzzer's.
void stop_server(void) {
    close(request_fd);
    int status;
    while (waitpid(server_pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void set_up(void) {
    if (__start___sancov_cntrs && __stop___sancov_cntrs > __start___sancov_cntrs)
        counter_count = (size_t)(__stop___sancov_cntrs - __start___sancov_cntrs);
    void *page = mmap(nullptr, sizeof(shared_page) + counter_count, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) abort();
    shared = static_cast<shared_page *>(page);
    out_fd = memfd_create("child-out", 0);
    err_fd = memfd_create("child-err", 0);
    int to_server[2], from_server[2];
    if (out_fd < 0 || err_fd < 0 || pipe2(to_server, O_CLOEXEC) != 0 ||
        pipe2(from_server, O_CLOEXEC) != 0)
        abort();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        close(to_server[1]);
        close(from_server[0]);
        serve(to_server[0], from_server[1]);
    }
    close(to_server[0]);
    close(from_server[1]);
    request_fd = to_server[1];
    answer_fd = from_server[0];
    server_pid = pid;
    atexit(stop_server);
    signal(SIGPIPE, SIG_IGN); // a server that has died is reported below
}

std::string contents(int fd) {
    off_t size = lseek(fd, 0, SEEK_END);
    std::string text(size > 0 ? (size_t)size : 0, '\0');
    if (size > 0 && pread(fd, &text[0], (size_t)size, 0) != size) abort();
    return text;
}

void clear(int fd) {
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) abort();
}

std::string folder;

void remove_folder(void) {
    DIR *dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            unlink((folder + "/" + e->d_name).c_str());
    closedir(dir);
    rmdir(folder.c_str());
}

} // namespace

const std::string &scratch_folder(void) {
    if (folder.empty()) {
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string templ = std::string(base) + "/orvandel-fuzz-XXXXXX";
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) abort();
        folder = name.data();
        atexit(remove_folder);
    }
    return folder;
}

void start_child_server(void) {
    if (!shared) set_up();
}

child_result run_child(program_main entry, const std::vector<std::string> &args, unsigned seconds) {
    start_child_server();
    clear(out_fd);
    clear(err_fd);
    shared->ended = 0;
    std::string packed;
    for (const std::string &a : args)
        packed.append(a.c_str(), a.size() + 1);
    request r = {entry, seconds, (uint32_t)packed.size()};
    int wait_status = 0;
    if (!write_all(request_fd, &r, sizeof r) ||
        !write_all(request_fd, packed.data(), packed.size()) ||
        !read_all(answer_fd, &wait_status, sizeof wait_status)) {
        fprintf(stderr, "the server that forks the program's runs has ended\n");
        abort();
    }

    child_result result;
    result.out = contents(out_fd);
    result.err = contents(err_fd);
    if (!WIFEXITED(wait_status) || !shared->ended) {
        fprintf(stderr, "%s: %s %d; its standard error:\n%s\n", args[0].c_str(),
                WIFSIGNALED(wait_status) ? "ended by signal" : "ended without its exit, status",
                WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : WEXITSTATUS(wait_status),
                result.err.c_str());
        abort();
    }
    for (size_t i = 0; i < counter_count; ++i)
        if (shared->counters[i] > __start___sancov_cntrs[i])
            __start___sancov_cntrs[i] = shared->counters[i];
    result.status = WEXITSTATUS(wait_status);
    return result;
}
