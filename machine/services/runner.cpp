// runner.cpp - the command runner: a drive switch and the volume flush are
// carried out in the process; every other command goes to the command
// interpreter (COMSPEC /c, else command.com /c, else /bin/sh -c --), which
// shares the standard streams and inherits the current drive.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "frame/dos.h"
#include "machine/backend.h"
#include "machine/drives/machine.h"
#include "machine/folder/folder.h"

namespace {

bool is_program(const std::string &path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// "d:" in either case.
bool is_drive_switch(const char *command) {
    char c = command[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && command[1] == ':' &&
           command[2] == '\0';
}

// command.com in `directory`; DOS names have no case, so its upper-case
// spelling counts as well.
std::string command_com_in(const std::string &directory) {
    for (const char *name : {"command.com", "COMMAND.COM"}) {
        std::string path = host_join(directory.empty() ? "." : directory, name);
        if (is_program(path)) return path;
    }
    return "";
}

// `path` made absolute, so it still names the same file once the child has
// changed its working directory.
std::string absolute(const std::string &path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return host_join(cwd, path);
}

// The interpreter that takes "/c command": COMSPEC when it names a program,
// else command.com from the current directory, then from PATH; "" when there
// is none.
std::string find_interpreter(const std::string &current_dir) {
    const char *comspec = getenv("COMSPEC");
    if (comspec && is_program(comspec)) return comspec;
    std::string found = command_com_in(current_dir);
    if (!found.empty()) return found;
    const char *path = getenv("PATH");
    if (!path) return "";
    std::string list = path;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        found = command_com_in(list.substr(start, end - start)); // empty entry: "."
        if (!found.empty()) return found;
        start = end + 1;
    }
    return "";
}

// The host directory the command starts in: that of the current directory
// when the current drive is a folder drive; "" to keep the working directory.
std::string child_directory(int drive) {
    if (drive_at(drive).kind != DRIVE_FOLDER) return "";
    return folder_host_dir(drive, machine_current_dir(drive));
}

// The drive mappings that name a relative host path, made absolute: the
// child starts in another directory, where a relative mapping would name
// another folder (one outside the drive, even).
std::vector<std::pair<std::string, std::string>> absolute_mappings(void) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        std::string name = std::string("ORVANDEL_") + (char)('A' + d);
        const char *value = getenv(name.c_str());
        if (value && value[0] != '\0' && value[0] != '/') out.push_back({name, absolute(value)});
    }
    return out;
}

int wait_for(pid_t pid) {
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Starts the interpreter and waits for it. While it runs, the keyboard's
// interrupt and quit keys are the command's: this program ignores them, as
// the C library's system() does, and the child gets the dispositions back.
int run_interpreter(const std::vector<std::string> &arguments, const std::string &directory,
                    const std::string &drive_text) {
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    // The child reports a failed start through this pipe (closed on exec).
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    std::vector<std::pair<std::string, std::string>> mappings = absolute_mappings();

    struct sigaction ignore, old_int, old_quit;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    pid_t pid = fork();
    if (pid == 0) {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        close(report[0]);
        setenv("ORVANDEL_DRIVE", drive_text.c_str(), 1);
        for (const auto &mapping : mappings)
            setenv(mapping.first.c_str(), mapping.second.c_str(), 1);
        if (!directory.empty() && chdir(directory.c_str()) != 0) {
            // a directory that cannot be entered leaves the working directory
        }
        execv(argv[0], argv.data());
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int result = -1;
    if (pid > 0) {
        int error;
        ssize_t n;
        do
            n = read(report[0], &error, sizeof error);
        while (n < 0 && errno == EINTR);
        int status = wait_for(pid);
        result = n == (ssize_t)sizeof error ? -1 : status;
    }
    close(report[0]);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return result;
}

} // namespace

int dos_system(const char *command) {
    // A drive switch is carried out here and writes nothing when it works:
    // with no child to share the streams, there is nothing to flush them for
    // (a path completion switches drives for every name it completes).
    if (is_drive_switch(command)) {
        char letter = command[0];
        if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 'a' + 'A');
        if (dos_set_drive(letter - 'A') == 0) return 0;
        fflush(stdout); // the message comes after what the program wrote before
        fputs("Invalid drive specification\n", stderr);
        return 1;
    }

    fflush(stdout);
    fflush(stderr);
    if (strcasecmp(command, "DIR > NUL") == 0) {
        machine_flush_volumes();
        return 0;
    }

    int drive = machine_current_drive();
    std::string drive_text = std::string(1, (char)('A' + drive)) + ":" + machine_current_dir(drive);
    std::string directory = child_directory(drive);
    std::string interpreter = absolute(find_interpreter(directory));
    std::vector<std::string> arguments;
    if (!interpreter.empty())
        arguments = {interpreter, "/c", command};
    else
        arguments = {"/bin/sh", "-c", "--", command};
    // The command may be one of the suite on the same images.
    machine_volumes_pause();
    int result = run_interpreter(arguments, directory, drive_text);
    machine_volumes_resume();
    // The child may have changed anything on the drives.
    machine_forget_backends();
    return result;
}
