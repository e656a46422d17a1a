// session_test.cpp - the programs' sessions on an image, run as users run
// them: pipes of two programs on one image with more than a pipe's buffer
// between them, two writers at once, the wait for another program's lock,
// mtools reading the image while one of ours waits on its input, and
// programs cut short (killed at a host write, or by SIGINT and SIGTERM)
// while they write back a batch of changes. Every image is checked with
// fsck.fat -n and mtools afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fat_fixture.h"
#include "support/driver.h"

namespace {

std::string shq(const std::string &text) {
    return "'" + text + "'";
}

// The environment of a program of ours with A: mapped to the image.
std::string with_a(const fat_image &image) {
    return "ORVANDEL_A=" + shq(image.path) + " ORVANDEL_DRIVE=A: ";
}

std::string bin(const std::string &name) {
    return shq(program_path(name));
}

struct image_kind {
    const char *name;
    unsigned kib; // 0: a partitioned disk
    const char *options;
};

const image_kind kinds[] = {
    {"Fat12", 32000, "-F 12 -s 16"},
    {"Fat16", 65536, "-F 16"},
    {"Fat32", 40 * 1024, "-F 32 -s 1"},
    {"Partition", 0, ""},
};

fat_image make_kind(const std::string &path, const image_kind &kind) {
    if (kind.kib == 0) return make_partitioned(path, 64);
    return make_fat(path, kind.kib, kind.options);
}

// The lines of a text, line ends (and carriage returns) dropped.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// The short names mtools lists in a directory ("::/D"), "." and ".." left out.
std::set<std::string> names_in(const fat_image &image, const std::string &dir) {
    std::set<std::string> names;
    for (const std::string &line : lines_of(mt_out(image, "mdir -b -a " + shq(dir + "/")))) {
        size_t slash = line.rfind('/');
        std::string name = slash == std::string::npos ? line : line.substr(slash + 1);
        if (name != "." && name != "..") names.insert(name);
    }
    return names;
}

// 1 when a line of mattrib's listing shows the read-only bit.
bool read_only_line(const std::string &line) {
    size_t path = line.find("::");
    return line.substr(0, path).find('R') != std::string::npos;
}

void expect_clean(const fat_image &image, const std::string &what) {
    std::string report;
    EXPECT_TRUE(fsck_clean(image, &report)) << what << ":\n" << report;
}

// ---------------------------------------------------------------- pipes

// 5,000 files in a deep directory (so that their names fill more than a
// pipe's 64 KiB): every third holds a draft line, the others are empty.
const char *const DEEP = "PROJECTS/DRAFTS01/CHAPTER1/SECTION1";
const char *const DEEP_DOS = "A:\\PROJECTS\\DRAFTS01\\CHAPTER1\\SECTION1\\";
const int PIPE_FILES = 5000;

std::string pipe_name(int i) {
    char name[16];
    snprintf(name, sizeof name, "F%04d.TXT", i);
    return name;
}

std::string pipe_content(int i) {
    return i % 3 == 0 ? "a draft line " + std::to_string(i) + "\n" : "";
}

class SessionPipe : public ::testing::TestWithParam<image_kind> {
  protected:
    scratch_dir dir;
    fat_image image;
    std::string pristine;

    void SetUp() override {
        image = make_kind(dir / "p.img", GetParam());
        std::string tree = dir / "tree";
        std::string deep = tree + "/" + DEEP;
        for (int i = 0; i < PIPE_FILES; ++i)
            write_file(deep + "/" + pipe_name(i), pipe_content(i));
        mt(image, "mcopy -s -m " + shq(tree + "/PROJECTS") + " ::/");
        pristine = read_file(image.path);
    }

    // Runs a shell pipeline of ours on the image; its standard error.
    std::string run_pipe(const std::string &pipeline) {
        write_file(image.path, pristine);
        std::string err = dir / "pipe.err", script = dir / "pipe.sh";
        write_file(script, pipeline + "\n");
        std::string output;
        int status = host_command("timeout 60 sh " + shq(script) + " 2>" + shq(err) + " >/dev/null",
                                  &output);
        EXPECT_EQ(status, 0) << pipeline << "\n" << read_file(err);
        // A program of the pipe may wait more than a second for the other's
        // lock (a slow build): it says so, which is no error.
        std::string rest;
        for (const std::string &line : lines_of(read_file(err)))
            if (line != "orvandel: warning: waiting for another program's lock on A:")
                rest += line + "\n";
        return rest;
    }
};

TEST_P(SessionPipe, QuarlIntoZerkDeletesTheDrafts) {
    std::string e = with_a(image);
    std::string err = run_pipe(e + bin("quarl") + " '" + DEEP_DOS + "*.TXT' '~draft' /lM | " + e +
                               bin("zerk") + " /l");
    EXPECT_EQ(err, "");
    expect_clean(image, "quarl | zerk");
    std::set<std::string> expected;
    for (int i = 0; i < PIPE_FILES; ++i)
        if (i % 3 != 0) expected.insert(pipe_name(i));
    EXPECT_EQ(names_in(image, std::string("::/") + DEEP), expected);
}

TEST_P(SessionPipe, NuvraIntoMeskMakesEveryFileReadOnly) {
    std::string e = with_a(image);
    std::string err =
        run_pipe(e + bin("nuvra") + " '" + DEEP_DOS + "*.TXT' | " + e + bin("mesk") + " /+01");
    EXPECT_EQ(err, "");
    expect_clean(image, "nuvra | mesk");
    std::vector<std::string> listed =
        lines_of(mt_out(image, std::string("mattrib ::/") + DEEP + "/*.TXT"));
    ASSERT_EQ(listed.size(), (size_t)PIPE_FILES);
    for (const std::string &line : listed)
        EXPECT_TRUE(read_only_line(line)) << line;
}

TEST_P(SessionPipe, NuvraIntoTovaCopiesEveryFile) {
    std::string e = with_a(image);
    mt(image, "mmd ::/OUT");
    pristine = read_file(image.path);
    std::string err =
        run_pipe(e + bin("nuvra") + " '" + DEEP_DOS + "*.*' | " + e + bin("tova") + " 'A:\\OUT\\'");
    EXPECT_EQ(err, "");
    expect_clean(image, "nuvra | tova");
    std::string out = dir / "out";
    make_dir(out);
    mt(image, "mcopy -s -n ::/OUT " + shq(out));
    int same = 0;
    for (int i = 0; i < PIPE_FILES; ++i) {
        std::string copied = out + "/OUT/" + pipe_name(i);
        if (file_exists(copied) && read_file(copied) == pipe_content(i)) ++same;
    }
    EXPECT_EQ(same, PIPE_FILES);
}

INSTANTIATE_TEST_SUITE_P(Images, SessionPipe, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<image_kind> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- cut writes

bool have_strace() {
    return host_command("strace -V >/dev/null 2>&1") == 0;
}

// The pwrite64 calls a command makes (under strace, every process).
int host_writes(const std::string &command, const std::string &log) {
    host_command("strace -f -qq -o " + shq(log) + " -e trace=pwrite64 " + command +
                 " >/dev/null 2>&1");
    int count = 0;
    for (const std::string &line : lines_of(read_file(log)))
        if (line.find("pwrite64(") != std::string::npos &&
            line.find("resumed") == std::string::npos)
            ++count;
    return count;
}

struct cut_image {
    const char *name;
    unsigned kib;
    const char *options;
};

const cut_image cut_kinds[] = {
    {"Fat12", 1440, ""},
    {"Fat16", 16 * 1024, "-F 16 -s 2"},
    {"Fat32", 40 * 1024, "-F 32 -s 1"},
};

const int BATCH = 200;

std::string batch_name(int i) {
    char name[16];
    snprintf(name, sizeof name, "B%03d.DAT", i);
    return name;
}

std::string batch_content(int i) {
    return std::string(700 + 13 * (size_t)i, (char)('a' + i % 26));
}

class SessionCut : public ::testing::TestWithParam<cut_image> {
  protected:
    scratch_dir dir;
    fat_image image;
    std::map<std::string, std::string> keep; // files no batch touches, by mtools path
    std::string host_batch;                  // a folder of the batch's files

    void SetUp() override {
        image = make_fat(dir / "c.img", GetParam().kib, GetParam().options);
        mt(image, "mmd ::/BATCH");
        for (int i = 0; i < 5; ++i) {
            std::string name = "KEEP" + std::to_string(i) + ".TXT";
            std::string content(1500 + 500 * (size_t)i, (char)('K' + i));
            write_file(dir / name, content);
            put_file(image, dir / name, "::/" + name);
            keep[name] = content;
        }
        host_batch = dir / "batch";
        for (int i = 0; i < BATCH; ++i)
            write_file(host_batch + "/" + batch_name(i), batch_content(i));
    }

    // After a cut: at worst lost clusters; every file no batch touches
    // whole; every batch file still listed whole too (a half-done batch
    // never leaves a file named that holds another's data or too little).
    void check_cut(const std::string &what) {
        std::string report;
        if (!fsck_clean(image, &report)) {
            std::vector<std::string> worse = worse_than_lost(report);
            EXPECT_TRUE(worse.empty()) << what << ":\n" << report;
        }
        std::map<std::string, std::string> tree = mtools_tree(image);
        for (const auto &f : keep)
            EXPECT_EQ(tree[f.first], f.second) << what << ": " << f.first;
        for (int i = 0; i < BATCH; ++i) {
            auto at = tree.find("BATCH/" + batch_name(i));
            if (at != tree.end()) {
                EXPECT_EQ(at->second, batch_content(i)) << what << ": " << batch_name(i);
            }
        }
    }

    // Kills `command` at host writes 1, 1 + step, ... and at each of the
    // last `tail` ones (the write-back), checking the image each time.
    void cut_at_writes(const std::string &command, const std::string &start, int step, int tail) {
        std::string log = dir / "trace.log";
        write_file(image.path, start);
        int total = host_writes(command, log);
        ASSERT_GT(total, 0);
        std::set<int> cuts;
        for (int n = 1; n <= total; n += step)
            cuts.insert(n);
        for (int n = total - tail + 1; n <= total; ++n)
            if (n >= 1) cuts.insert(n);
        for (int n : cuts) {
            write_file(image.path, start);
            host_command("strace -f -qq -o /dev/null -e trace=pwrite64 -e "
                         "inject=pwrite64:signal=KILL:when=" +
                         std::to_string(n) + " " + command + " >/dev/null 2>&1");
            check_cut("cut at host write " + std::to_string(n) + " of " + std::to_string(total));
        }
    }
};

TEST_P(SessionCut, ABatchOfCreatesCutAtItsHostWrites) {
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    std::string start = read_file(image.path);
    std::string command = "env ORVANDEL_A=" + shq(image.path) + " ORVANDEL_B=" + shq(host_batch) +
                          " " + program_path("tova") + " 'B:\\*.DAT' 'A:\\BATCH\\'";
    cut_at_writes(command, start, 9, 12);
    // Uncut, the batch is all there.
    write_file(image.path, start);
    host_command(command + " >/dev/null 2>&1");
    expect_clean(image, "uncut");
    EXPECT_EQ(names_in(image, "::/BATCH").size(), (size_t)BATCH);
}

TEST_P(SessionCut, ABatchOfDeletesCutAtItsHostWrites) {
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    mt(image, "mcopy -m " + shq(host_batch) + "/* ::/BATCH/");
    std::string start = read_file(image.path);
    std::string command =
        "env ORVANDEL_A=" + shq(image.path) + " " + program_path("zerk") + " 'A:\\BATCH\\*.DAT'";
    cut_at_writes(command, start, 1, 0);
    write_file(image.path, start);
    host_command(command + " >/dev/null 2>&1");
    expect_clean(image, "uncut");
    EXPECT_TRUE(names_in(image, "::/BATCH").empty());
}

// SIGINT and SIGTERM in the middle of a batch: the program ends by the
// signal, and what it had changed is written back first, so the volume is
// clean and every file that is listed is whole.
TEST_P(SessionCut, ASignalMidBatchWritesBackFirst) {
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    std::string start = read_file(image.path);
    std::string command = "env ORVANDEL_A=" + shq(image.path) + " ORVANDEL_B=" + shq(host_batch) +
                          " " + program_path("tova") + " 'B:\\*.DAT' 'A:\\BATCH\\'";
    for (const char *sig : {"INT", "TERM"}) {
        for (int n : {1, 60, 150}) {
            write_file(image.path, start);
            std::string what = std::string("SIG") + sig + " at host write " + std::to_string(n);
            // strace passes the program's status on: 128 + the signal.
            int status = host_command("strace -f -qq -o /dev/null -e trace=pwrite64 -e "
                                      "inject=pwrite64:signal=" +
                                      std::string(sig) + ":when=" + std::to_string(n) + " " +
                                      command + " >/dev/null 2>&1");
            EXPECT_NE(status, 0) << what;
            expect_clean(image, what);
            check_cut(what);
            std::set<std::string> names = names_in(image, "::/BATCH");
            EXPECT_GT(names.size(), 0u) << what; // what was done before the signal stays
            EXPECT_LT(names.size(), (size_t)BATCH) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, SessionCut, ::testing::ValuesIn(cut_kinds),
                         [](const ::testing::TestParamInfo<cut_image> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- sharing

// Two writers started at once on one image: each waits for the other's
// lock as it needs it, and both jobs are done.
TEST(SessionShare, TwoWritersAtOnceBothFinish) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "s.img", 16 * 1024, "-F 16 -s 2");
    std::string src = dir / "src";
    for (int i = 0; i < 300; ++i) {
        write_file(src + "/" + batch_name(i), batch_content(i % BATCH));
        write_file(dir / ("OLD/OLD" + std::to_string(i) + ".TXT"), "old " + std::to_string(i));
    }
    mt(image, "mmd ::/NEW");
    mt(image, "mcopy -s -m " + shq(dir / "OLD") + " ::/");
    for (int round = 0; round < 3; ++round) {
        std::string e = "ORVANDEL_A=" + shq(image.path) + " ";
        std::string copy =
            e + "ORVANDEL_B=" + shq(src) + " " + bin("tova") + " 'B:\\*.DAT' 'A:\\NEW\\' /o";
        std::string attrib =
            e + bin("mesk") + " 'A:\\OLD\\*.TXT' /" + (round % 2 ? "-" : "+") + "01";
        std::string err = dir / "err";
        int status =
            host_command("(" + copy + " & " + attrib + " & wait) 2>" + shq(err) + " >/dev/null");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_file(err), "") << "round " << round;
        expect_clean(image, "round " + std::to_string(round));
        std::map<std::string, std::string> tree = mtools_tree(image);
        for (int i = 0; i < 300; ++i)
            EXPECT_EQ(tree["NEW/" + batch_name(i)], batch_content(i % BATCH)) << round;
        std::vector<std::string> listed = lines_of(mt_out(image, "mattrib ::/OLD/*.TXT"));
        ASSERT_EQ(listed.size(), 300u);
        for (const std::string &line : listed)
            EXPECT_EQ(read_only_line(line), round % 2 == 0) << "round " << round << ": " << line;
    }
}

// A program that waits more than a second for another program's lock says
// so once on standard error, then goes on when the lock is free.
TEST(SessionShare, AWaitForTheLockIsNamedOnce) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "w.img", 1440, "");
    write_file(dir / "X.TXT", "x");
    put_file(image, dir / "X.TXT", "::/X.TXT");
    int fd = open(image.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::thread unlock([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        flock(fd, LOCK_UN);
    });
    run_spec s;
    s.program = "brone";
    s.args = {"A:\\*.TXT"};
    s.drives = {{'A', image.path}};
    run_result r = run_program(s);
    unlock.join();
    close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "orvandel: warning: waiting for another program's lock on A:\n");
    EXPECT_NE(r.out.find("X"), std::string::npos) << r.out;

    // Free at once: not a word.
    r = run_program(s);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// While ZERK waits on its input, everything it did so far is on the image
// for mtools to see (its lock let go, its changes written back).
TEST(SessionShare, MtoolsSeesTheChangesWhileOursWaitsOnItsInput) {
    scratch_dir dir;
    fat_image image = make_fat(dir / "m.img", 1440, "");
    for (const char *name : {"ONE.TXT", "TWO.TXT", "THREE.TXT"}) {
        write_file(dir / name, name);
        put_file(image, dir / name, std::string("::/") + name);
    }
    std::string fifo = dir / "names";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string done = dir / "done";
    host_command("(ORVANDEL_A=" + shq(image.path) + " " + bin("zerk") + " < " + shq(fifo) +
                 " >/dev/null 2>&1; touch " + shq(done) + ") >/dev/null 2>&1 &");
    FILE *names = fopen(fifo.c_str(), "w");
    ASSERT_TRUE(names != nullptr);
    fputs("A:\\ONE.TXT\n", names);
    fflush(names);
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::set<std::string> listed = names_in(image, "::");
        seen = listed.count("ONE.TXT") == 0 && listed.count("TWO.TXT") == 1;
    }
    EXPECT_TRUE(seen) << "the delete did not reach the image while ZERK waited";
    expect_clean(image, "while ZERK waits");
    fputs("A:\\TWO.TXT\n", names);
    fclose(names);
    for (int i = 0; i < 200 && !file_exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(file_exists(done));
    EXPECT_EQ(names_in(image, "::"), std::set<std::string>({"THREE.TXT"}));
    expect_clean(image, "after ZERK");
}

} // namespace
