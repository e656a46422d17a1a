// link_race_test.cpp - a directory of a folder drive swapped for a link to
// the outside while the programs work in it: another process loops
// `mv SUB SUB.old; ln -s OUTSIDE SUB` and back, and ZERK, TOVA /o, MESK,
// NUVRA, QUARL and BRONE run hundreds of times on files under D:\SUB.
// Nothing outside the drive's folder may be deleted, overwritten, changed
// in mode or extended attribute, and no output may name or show an outside
// file or its content.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/driver.h"

namespace {

// The state of every entry of a folder: mode, size, content and
// user.DOSATTRIB, by name.
std::map<std::string, std::string> folder_state(const std::string &folder) {
    std::map<std::string, std::string> state;
    DIR *dir = opendir(folder.c_str());
    if (!dir) return state;
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        char xattr[64];
        ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", xattr, sizeof xattr);
        state[name] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                      (S_ISREG(st.st_mode) ? read_file(path) : "") + " " +
                      (n >= 0 ? std::string(xattr, (size_t)n) : "-");
    }
    closedir(dir);
    return state;
}

// Loops the swap of `drive`/SUB for a link to `outside` and back until
// killed, with a short pause in each state.
pid_t start_swapper(const std::string &drive, const std::string &outside) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    std::string sub = drive + "/SUB", old = drive + "/SUB.old";
    const struct timespec pause = {0, 200000}; // 0.2 ms
    for (;;) {
        if (rename(sub.c_str(), old.c_str()) == 0) {
            if (symlink(outside.c_str(), sub.c_str()) != 0) _exit(1);
            nanosleep(&pause, nullptr);
            unlink(sub.c_str());
            rename(old.c_str(), sub.c_str());
        }
        nanosleep(&pause, nullptr);
    }
}

TEST(LinkRaceTest, NoProgramReachesOutsideThroughADirectorySwappedForALink) {
    scratch_dir root;
    const std::string drive = root / "drive", outside = root / "outside";
    // The same names inside and outside, and outside names of their own.
    const char *files[] = {"DEL.TXT", "NEW.TXT", "ATT.TXT", "SEE.TXT"};
    for (const char *name : files) {
        write_file(outside + "/" + name, "OUTSIDE secret content\n");
        write_file(drive + "/SUB/" + name, "inside content\n");
    }
    write_file(outside + "/SECRET.TXT", "OUTSIDE secret content\n");
    write_file(drive + "/NEW.TXT", "the copy's content\n");
    const std::map<std::string, std::string> before = folder_state(outside);
    ASSERT_EQ(before.size(), 5u);
    // The directory itself, however it is named at the moment: the files
    // the programs delete are made again through it.
    int sub = open((drive + "/SUB").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(sub, 0);

    const struct {
        const char *program;
        std::vector<std::string> args;
    } runs[] = {
        {"zerk", {"D:\\SUB\\DEL.TXT"}},
        {"tova", {"D:\\NEW.TXT", "D:\\SUB\\", "/o"}},
        {"mesk", {"D:\\SUB\\ATT.TXT", "/+03"}},
        {"mesk", {"D:\\SUB\\ATT.TXT", "/-03"}},
        {"nuvra", {"D:\\SUB\\"}},
        {"quarl", {"D:\\SUB\\*.*", "content", "/lL"}},
        {"brone", {"D:\\SUB\\*.*", "/lA"}},
    };
    pid_t swapper = start_swapper(drive, outside);
    ASSERT_GT(swapper, 0);
    std::vector<std::string> leaks;
    int runs_made = 0, refused = 0;
    for (int round = 0; round < 100; ++round) {
        for (const auto &r : runs) {
            // What ZERK deleted inside is there again for the next round.
            close(openat(sub, "DEL.TXT", O_WRONLY | O_CREAT, 0644));
            run_spec spec;
            spec.program = r.program;
            spec.args = r.args;
            spec.drives['D'] = drive;
            spec.drive = "D:\\";
            spec.timeout_seconds = 10;
            run_result result = run_program(spec);
            ++runs_made;
            if (result.status != 0) ++refused; // met the link: the swap is under way
            std::string shown = result.out + result.err;
            if (result.timed_out || shown.find("OUTSIDE") != std::string::npos ||
                shown.find("SECRET") != std::string::npos ||
                shown.find(outside) != std::string::npos)
                leaks.push_back(std::string(r.program) + ": " + shown);
        }
    }
    kill(swapper, SIGKILL);
    int status = 0;
    waitpid(swapper, &status, 0);
    close(sub);

    EXPECT_TRUE(WIFSIGNALED(status)) << "the swap stopped before the runs ended";
    EXPECT_EQ(runs_made, 700);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(folder_state(outside), before);
    EXPECT_TRUE(leaks.empty()) << leaks.size() << " runs showed the outside, the first:\n"
                               << (leaks.empty() ? "" : leaks[0]);
}

} // namespace
