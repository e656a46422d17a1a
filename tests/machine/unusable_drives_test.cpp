// unusable_drives_test.cpp - a drive that cannot be used is named once per
// run with its path and the reason, in the drives file's warning form, and
// the programs go on as before: their own error lines and their exit status
// follow the rest of what they wrote. One table of cases, each run through
// the programs that list, walk, copy and read sectors.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/driver.h"

namespace {

const std::string WARNING = "orvandel: warning: ";

// Standard error split into the machine's warning lines and the rest.
struct split_err {
    std::vector<std::string> warnings;
    std::string rest;
};

split_err split(const std::string &err) {
    split_err s;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(start, end - start);
        if (line.compare(0, WARNING.size(), WARNING) == 0)
            s.warnings.push_back(line);
        else
            s.rest += line;
        start = end;
    }
    return s;
}

struct unusable_case {
    const char *what;
    // Makes the drive's host path in `dir`; returns "" to skip the case.
    std::string (*make)(const scratch_dir &dir);
    std::string reason; // after "drive A: PATH: "
    std::map<std::string, std::string> env;
    bool as_other_user = false; // run as an unprivileged user (root opens anything)
};

std::string missing(const scratch_dir &dir) {
    return dir / "none.img";
}

std::string unreadable(const scratch_dir &dir) {
    std::string path = dir / "locked.img";
    host_command("mkfs.fat -C " + sh_quote(path) + " 1440 >/dev/null 2>&1");
    chmod(path.c_str(), 0);
    chmod(dir.path.c_str(), 0755);
    return path;
}

std::string blank(const scratch_dir &dir) {
    std::string path = dir / "blank.img";
    host_command("truncate -s 1M " + sh_quote(path));
    return path;
}

std::string empty(const scratch_dir &dir) {
    std::string path = dir / "empty.img";
    write_file(path, "");
    return path;
}

std::string tables_cut(const scratch_dir &dir) {
    std::string path = dir / "cut.img";
    host_command("mkfs.fat -C " + sh_quote(path) + " 1440 >/dev/null 2>&1 && truncate -s 2K " +
                 sh_quote(path));
    return path;
}

std::string ext2(const scratch_dir &dir) {
    if (host_command("command -v mkfs.ext2 >/dev/null 2>&1") != 0) return "";
    std::string path = dir / "linux.img";
    host_command("mkfs.ext2 -q " + sh_quote(path) + " 1024 >/dev/null 2>&1");
    return path;
}

std::string gpt_linux(const scratch_dir &dir) {
    std::string path = dir / "gpt.img";
    host_command("truncate -s 4M " + sh_quote(path) + " && sgdisk -n 1:2048:0 -t 1:8300 " +
                 sh_quote(path) + " >/dev/null 2>&1");
    return path;
}

// partition 1 a blank basic-data one, 2 FAT12.
std::string gpt_two(const scratch_dir &dir) {
    std::string path = dir / "gpt2.img";
    host_command("truncate -s 8M " + sh_quote(path) +
                 " && sgdisk -n 1:2048:+1M -t 1:0700 -n 2:0:0 -t 2:0700 " + sh_quote(path) +
                 " >/dev/null 2>&1 && mkfs.fat -F 12 --offset 4096 " + sh_quote(path) +
                 " 2048 >/dev/null 2>&1");
    return path;
}

std::string floppy(const scratch_dir &dir) {
    std::string path = dir / "floppy.img";
    host_command("mkfs.fat -C " + sh_quote(path) + " 1440 >/dev/null 2>&1");
    return path;
}

// The programs each case runs, on A: (D: a folder to copy to).
const std::vector<std::vector<std::string>> runs = {
    {"brone", "A:\\*.*"},
    {"nuvra", "A:\\"},
    {"tova", "A:\\*.*", "D:\\"},
    {"quarl", "A:\\*.*", "~x~", "/lS"},
    {"cirv", "A:"},
};

TEST(UnusableDrives, EachIsNamedOnceWithItsReasonAndTheProgramsGoOnAsBefore) {
    const unusable_case cases[] = {
        {"a path that does not exist", missing, "no such file", {}},
        {"a file that cannot be opened", unreadable, "permission denied", {}, true},
        {"a blank file", blank, "no FAT volume (sector 0 is blank)", {}},
        {"an empty file", empty, "no FAT volume (the file is empty)", {}},
        {"a FAT image cut inside its tables",
         tables_cut,
         "the image is shorter than its volume",
         {}},
        {"an ext2 image",
         ext2,
         "no FAT volume (sector 0 holds an ext2, ext3 or ext4 file system)",
         {}},
        {"a GPT disk without a FAT partition",
         gpt_linux,
         "no FAT volume (GPT with no FAT partition)",
         {}},
        {"a chosen partition without a FAT volume",
         gpt_two,
         "no FAT volume (partition 1 is blank)",
         {{"ORVANDEL_A_PARTITION", "1"}}},
        {"a chosen partition that is not there",
         gpt_two,
         "no FAT volume (no partition 3)",
         {{"ORVANDEL_A_PARTITION", "3"}}},
        {"a partition setting that is no number",
         gpt_two,
         "no FAT volume (ORVANDEL_A_PARTITION=two is not a partition number)",
         {{"ORVANDEL_A_PARTITION", "two"}}},
        {"a chosen partition on an image without a table",
         floppy,
         "no FAT volume (partition 2 chosen, but the image has no partition table)",
         {{"ORVANDEL_A_PARTITION", "2"}}},
    };
    bool root = geteuid() == 0;
    std::string setpriv;
    bool can_drop = host_command("command -v setpriv", &setpriv) == 0;
    while (!setpriv.empty() && setpriv.back() == '\n')
        setpriv.pop_back();
    for (const unusable_case &c : cases) {
        scratch_dir dir, work;
        std::string host = c.make(dir);
        if (host.empty()) continue; // a tool the case needs is missing
        if (c.as_other_user && root && !can_drop) continue;
        chmod(work.path.c_str(), 0777);
        for (const std::vector<std::string> &args : runs) {
            run_spec s;
            s.program = args[0];
            s.args.assign(args.begin() + 1, args.end());
            if (c.as_other_user && root) {
                // Root opens any file: the program runs as nobody instead.
                s.program = setpriv;
                s.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                          program_path(args[0])};
                s.args.insert(s.args.end(), args.begin() + 1, args.end());
                s.cwd = "/";
            }
            s.drives = {{'A', host}, {'D', work.path}};
            s.drive = "D:\\";
            s.env = c.env;
            run_result r = run_program(s);
            std::string what = std::string(c.what) + ", " + args[0];
            split_err e = split(r.err);
            EXPECT_EQ(e.warnings, std::vector<std::string>{WARNING + "drive A: " + host + ": " +
                                                           c.reason + "\n"})
                << what;
            // The warning comes first, and is no error line.
            EXPECT_EQ(r.err.compare(0, WARNING.size(), WARNING), 0) << what;
            EXPECT_EQ(r.status, e.rest.empty() ? 0 : 1) << what << "\n" << r.err;
            if (args[0] == "cirv") {
                EXPECT_EQ(r.status, 1) << what << ": CIRV reads sector 0";
            }
        }
    }
}

TEST(UnusableDrives, AnUnmappedLetter) {
    scratch_dir work;
    for (const std::vector<std::string> &args : runs) {
        std::vector<std::string> on_q = args;
        for (std::string &a : on_q)
            if (a.compare(0, 2, "A:") == 0) a[0] = 'Q';
        run_spec s;
        s.program = on_q[0];
        s.args.assign(on_q.begin() + 1, on_q.end());
        s.drives = {{'D', work.path}};
        s.drive = "D:\\";
        run_result r = run_program(s);
        split_err e = split(r.err);
        EXPECT_EQ(e.warnings, std::vector<std::string>{WARNING + "drive Q: is not mapped\n"})
            << on_q[0];
        EXPECT_EQ(r.status, e.rest.empty() ? 0 : 1) << on_q[0] << "\n" << r.err;
    }
}

// ORVANDEL_DRIVE naming a letter that maps to nothing: one line, and the
// current drive is the one the working directory gives.
TEST(UnusableDrives, OrvandelDriveNamingAnUnmappedLetter) {
    scratch_dir work;
    write_file(work / "HERE.TXT", "here\n");
    run_spec s;
    s.program = "brone";
    s.args = {"*.*", "/lP"};
    s.drives = {{'D', work.path}};
    s.drive = "Q:\\WORK";
    s.cwd = work.path;
    run_result r = run_program(s);
    EXPECT_EQ(r.err, WARNING + "drive Q: is not mapped, ORVANDEL_DRIVE passed over\n");
    EXPECT_EQ(r.out, "D:\\HERE.TXT\n");
    EXPECT_EQ(r.status, 0);
    // A use of Q: later in the same run adds nothing.
    s.args = {"*.*", "Q:\\*.*", "/lP"};
    r = run_program(s);
    EXPECT_EQ(r.err, WARNING + "drive Q: is not mapped, ORVANDEL_DRIVE passed over\n");
    s.args = {"*.*", "/lP"};
    s.drive = "nowhere";
    r = run_program(s);
    EXPECT_EQ(r.err, WARNING +
                         "ORVANDEL_DRIVE=nowhere does not begin with a drive letter and a colon, "
                         "passed over\n");
    EXPECT_EQ(r.status, 0);
}

// A drive that holds a volume says nothing, and neither does a folder.
TEST(UnusableDrives, UsableDrivesSayNothing) {
    scratch_dir dir, work;
    std::string gpt = gpt_two(dir), plain = floppy(dir);
    for (const std::string &host : {gpt, plain, work.path}) {
        for (const std::vector<std::string> &args : runs) {
            if (args[0] == "cirv" && host == work.path) continue; // no sectors on a folder
            run_spec s;
            s.program = args[0];
            s.args.assign(args.begin() + 1, args.end());
            s.drives = {{'A', host}, {'D', work.path}};
            s.drive = "D:\\";
            run_result r = run_program(s);
            EXPECT_EQ(r.err.find(WARNING), std::string::npos) << host << " " << args[0] << r.err;
        }
    }
}

} // namespace
