// drives.cpp - the drive table, the current drive and the current directory
// of each drive, read once from the environment and the working directory.
// The bottom of the machine: it calls nothing of the rest. The working
// directory's DOS name comes from the folder back end, which registers the
// function that names it (machine_set_working_dir_namer); the table keeps
// the host path until the drive's current directory is first asked for.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "frame/dos.h"
#include "machine/drives/drives_file.h"
#include "machine/drives/machine.h"

namespace {

struct machine_state {
    bool ready = false;
    drive_entry drives[DRIVE_COUNT];
    std::string current_dirs[DRIVE_COUNT];
    // The host working directory, for the drive that holds it, until its
    // DOS name is first wanted ("" for every other drive).
    std::string working_host[DRIVE_COUNT];
    int current_drive = 2;
};

machine_state state;
working_dir_namer namer = nullptr;
// The drives named once already by machine_warn_drive (a service may run on
// any thread of the program).
std::atomic<bool> warned[DRIVE_COUNT];
bool warnings_quiet = false; // the fuzz targets' hook
const drive_entry no_drive = {DRIVE_NONE, "", false, 0, ""};

std::string strip_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

drive_entry drive_from_host(const char *host, bool write_protected) {
    drive_entry entry = {DRIVE_MISSING, strip_trailing_slashes(host), write_protected, 0, ""};
    struct stat st;
    if (stat(host, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            entry.kind = DRIVE_FOLDER;
        else if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
            entry.kind = DRIVE_VOLUME;
    }
    return entry;
}

// The folder drive whose folder holds `cwd` most deeply, or -1.
int drive_holding(const std::string &cwd, std::string *inside) {
    int best = -1;
    size_t best_length = 0;
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        const drive_entry &e = state.drives[d];
        if (e.kind != DRIVE_FOLDER) continue;
        char real[PATH_MAX];
        if (!realpath(e.host.c_str(), real)) continue;
        std::string root = real;
        bool holds = root == "/" || cwd == root ||
                     (cwd.compare(0, root.size(), root) == 0 && cwd[root.size()] == '/');
        if (holds && (best < 0 || root.size() > best_length)) {
            best = d;
            best_length = root.size();
            *inside = cwd;
        }
    }
    return best;
}

// One warning line on standard error. Standard output is flushed first, so
// the line stands in its place among what was written, except into a pipe
// or a socket: there the order of the two streams is nobody's to see, and
// a flush could wait on a reader that waits on us.
void warn_line(const std::string &text) {
    struct stat st;
    if (fstat(1, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) fflush(stdout);
    fprintf(stderr, "orvandel: warning: %s\n", text.c_str());
}

// The partition of drive `d`: ORVANDEL_X_PARTITION when it is set (not
// empty), else the drives file's partition line.
void take_partition(int d, const drives_file &file, drive_entry *entry) {
    char name[] = "ORVANDEL_A_PARTITION";
    name[9] = (char)('A' + d);
    const char *value = getenv(name);
    if (value && *value) {
        entry->partition = parse_partition_number(value);
        if (entry->partition < 0)
            entry->partition_setting =
                std::string(name) + "=" + value + " is not a partition number";
    } else {
        entry->partition = file.partition[d];
        if (entry->partition < 0)
            entry->partition_setting = "the drives file names no partition number";
    }
}

void load_state(void) {
    state = machine_state();
    state.ready = true;
    for (std::atomic<bool> &w : warned)
        w = false;
    // The drives file first; a variable that is set wins over its lines.
    drives_file file = read_drives_file();
    const char *protect = getenv("ORVANDEL_PROTECT");
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        char name[] = "ORVANDEL_A";
        name[9] = (char)('A' + d);
        bool prot =
            protect ? (strchr(protect, 'A' + d) || strchr(protect, 'a' + d)) : file.protect[d];
        const char *host = getenv(name);
        if (host && *host)
            state.drives[d] = drive_from_host(host, prot);
        else if (!file.hosts[d].empty())
            state.drives[d] = drive_from_host(file.hosts[d].c_str(), prot);
        else if (d == 2)
            state.drives[d] = drive_from_host("/", prot);
        else
            state.drives[d] = {DRIVE_NONE, "", prot, 0, ""};
        take_partition(d, file, &state.drives[d]);
        state.current_dirs[d] = "\\";
    }

    char cwd[PATH_MAX];
    std::string inside;
    int holder = getcwd(cwd, sizeof cwd) ? drive_holding(cwd, &inside) : -1;
    if (holder >= 0) {
        state.current_drive = holder;
        state.working_host[holder] = inside;
    }

    // ORVANDEL_DRIVE: "X:" and that drive's directory. As on DOS, only a
    // drive that exists can be current: a letter with no mapping (which
    // dos_set_drive refuses too), or a value that names no drive, leaves the
    // drive the working directory gave, with one warning line.
    const char *drive_env = getenv("ORVANDEL_DRIVE");
    char letter = drive_env && drive_env[0] ? drive_env[0] : '\0';
    if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 'a' + 'A');
    bool names_letter = letter >= 'A' && letter <= 'Z' && drive_env[1] == ':';
    if (drive_env && drive_env[0] && !names_letter)
        warn_line(std::string("ORVANDEL_DRIVE=") + drive_env +
                  " does not begin with a drive letter and a colon, passed over");
    if (names_letter && state.drives[letter - 'A'].kind == DRIVE_NONE) {
        warn_line(std::string("drive ") + letter + ": is not mapped, ORVANDEL_DRIVE passed over");
        warned[letter - 'A'] = true;
    }
    if (names_letter && state.drives[letter - 'A'].kind != DRIVE_NONE) {
        state.current_drive = letter - 'A';
        if (drive_env[2]) {
            state.current_dirs[letter - 'A'] = dos_normalize("\\", drive_env + 2);
            state.working_host[letter - 'A'].clear();
        }
    }
}

machine_state &machine(void) {
    if (!state.ready) load_state();
    return state;
}

} // namespace

// Built in one string with no allocation per component: a component has no
// backslash, so ".." drops what follows the last one.
std::string dos_normalize(const std::string &base, const std::string &path) {
    std::string result;
    result.reserve(base.size() + path.size() + 2);
    auto push_components = [&result](const std::string &text) {
        size_t i = 0, n = text.size();
        while (i <= n) {
            size_t j = i;
            while (j < n && text[j] != '\\' && text[j] != '/')
                ++j;
            size_t length = j - i;
            if (length == 2 && text[i] == '.' && text[i + 1] == '.') {
                if (!result.empty()) result.resize(result.rfind('\\'));
            } else if (length > 0 && !(length == 1 && text[i] == '.')) {
                result += '\\';
                for (size_t k = i; k < j; ++k) {
                    char c = text[k];
                    result += c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
                }
            }
            i = j + 1;
        }
    };
    bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
    if (!absolute) push_components(base);
    push_components(path);
    return result.empty() ? "\\" : result;
}

const drive_entry &drive_at(int drive) {
    if (drive < 0 || drive >= DRIVE_COUNT) return no_drive;
    return machine().drives[drive];
}

int machine_current_drive(void) {
    return machine().current_drive;
}

void machine_set_current_drive(int drive) {
    if (drive >= 0 && drive < DRIVE_COUNT) machine().current_drive = drive;
}

const std::string &machine_current_dir(int drive) {
    static const std::string root = "\\";
    if (drive < 0 || drive >= DRIVE_COUNT) return root;
    machine_state &m = machine();
    if (!m.working_host[drive].empty() && namer) {
        m.current_dirs[drive] = namer(drive, m.working_host[drive]);
        m.working_host[drive].clear();
    }
    return m.current_dirs[drive];
}

void machine_set_current_dir(int drive, const std::string &dos_dir) {
    if (drive < 0 || drive >= DRIVE_COUNT) return;
    machine_state &m = machine();
    m.current_dirs[drive] = dos_dir;
    m.working_host[drive].clear();
}

void machine_set_working_dir_namer(working_dir_namer name_of) {
    namer = name_of;
}

void machine_warn_drive(int drive, const std::string &why) {
    if (drive < 0 || drive >= DRIVE_COUNT) return;
    if (warnings_quiet || warned[drive].exchange(true)) return;
    const drive_entry &entry = drive_at(drive);
    std::string name = std::string("drive ") + (char)('A' + drive) + ":";
    if (entry.kind == DRIVE_NONE)
        warn_line(name + " is not mapped");
    else
        warn_line(name + " " + entry.host + ": " + why);
}

void machine_quiet_drive_warnings(bool quiet) {
    warnings_quiet = quiet;
}

std::string machine_open_reason(int host_errno) {
    switch (host_errno) {
    case ENOENT:
    case ENOTDIR:
        return "no such file";
    case EACCES:
    case EPERM:
        return "permission denied";
    default:
        return std::string("cannot be opened (") + strerror(host_errno) + ")";
    }
}

std::string machine_missing_reason(const std::string &host) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return machine_open_reason(errno);
    return "neither a folder, a file nor a block device";
}

void machine_forget_drives(void) {
    state.ready = false;
}
