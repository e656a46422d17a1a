// child_run.cpp - one run of a program's main in a forked child.
//
// The parent never runs the program itself, so every child starts from the
// state a fresh process has (the machine reads the drive table from the
// environment on first use). The child's standard streams go to memory
// files; as it ends (through exit or a return from main) a handler that it
// registers last, and that so runs before any other, copies its coverage
// counters into a shared page and ends the process at once. The parent
// merges them into its own, as if the run had happened in its process.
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

shared_page *shared = nullptr;
size_t counter_count = 0;
int out_fd = -1, err_fd = -1;

void set_up(void) {
    if (__start___sancov_cntrs && __stop___sancov_cntrs > __start___sancov_cntrs)
        counter_count = (size_t)(__stop___sancov_cntrs - __start___sancov_cntrs);
    void *page = mmap(nullptr, sizeof(shared_page) + counter_count, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) abort();
    shared = static_cast<shared_page *>(page);
    out_fd = memfd_create("child-out", 0);
    err_fd = memfd_create("child-err", 0);
    if (out_fd < 0 || err_fd < 0) abort();
}

void child_ends(int status, void *) {
    fflush(stdout);
    fflush(stderr);
    if (counter_count) memcpy(shared->counters, __start___sancov_cntrs, counter_count);
    shared->ended = 1;
    _exit(status);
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

child_result run_child(program_main entry, const std::vector<std::string> &args, unsigned seconds) {
    if (!shared) set_up();
    clear(out_fd);
    clear(err_fd);
    shared->ended = 0;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
            _exit(127);
        signal(SIGALRM, SIG_DFL);
        alarm(seconds);
        on_exit(child_ends, nullptr);
        std::vector<std::string> copy = args;
        std::vector<char *> argv;
        for (std::string &a : copy)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        exit(entry((int)copy.size(), argv.data()));
    }
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0)
        if (errno != EINTR) abort();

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
