// walk_test.cpp - the walker of folder drives on a real folder: links
// inside and outside the drive, absolute and relative, ".." at the root,
// loops and chains past the limit, a component that is a file, and what a
// link as the last component leads to (judged at once where no link lies on
// its way, else link by link).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "machine/drives/machine.h"
#include "machine/folder/walk.h"
#include "support/driver.h"

namespace {

const int D = 3; // the drive D:

class WalkTest : public ::testing::Test {
  protected:
    scratch_dir root;
    std::string drive, outside;

    void SetUp() override {
        drive = root / "drive";
        outside = root / "outside";
        write_file(drive + "/A/B/IN.TXT", "in");
        write_file(drive + "/A/F.TXT", "f");
        write_file(outside + "/SECRET.TXT", "secret");
        link("A/B", "IN");
        link(drive + "/A", "ABS");
        link("../A/B", "A/UP");
        link("../outside", "OUT");
        link(outside, "OUTABS");
        link("../drive/A", "ROUND"); // leaves the folder and comes back into it
        link("LOOP2", "LOOP1");
        link("LOOP1", "LOOP2");
        link("nothing", "DANGLE");
        link("IN", "CHAIN");
        link("A/F.TXT", "FLINK");
        link("../../..", "A/B/ESC");
        link("../outside/SECRET.TXT", "OUTFILE");
        link("A/B/IN.TXT", "DEEPF");
        link("A/B/../F.TXT", "UPF");
        link("FLINK", "CHAINF");
        link("IN/IN.TXT", "VIAIN");                 // through a link inside
        link("OUT/../drive/A/F.TXT", "VIAOUT");     // out through a link, and back in
        link("A/B/ESC/outside/SECRET.TXT", "ESCF"); // out through a link climbing the root
        link("./A//B/./../F.TXT", "DOTS");          // "." and doubled separators as text
        link(drive + "//A/./B/../F.TXT", "ABSDOTS");
        link("A/B/../../../outside/SECRET.TXT", "UPOUT"); // ".." as text out of the root
        link("../../outside/SECRET.TXT", "A/TOOUT");
        link("A/TOOUT", "CHAINOUT"); // inside, then a link that leads outside
        // LNK0 -> LNK1 -> ... -> LNK44 -> A: 45 links from LNK0.
        for (int i = 0; i < 44; ++i)
            link("LNK" + std::to_string(i + 1), "LNK" + std::to_string(i));
        link("A", "LNK44");
        setenv("ORVANDEL_D", drive.c_str(), 1);
        unsetenv("ORVANDEL_WIDE_LINKS");
        machine_reset();
    }
    void TearDown() override {
        unsetenv("ORVANDEL_D");
        unsetenv("ORVANDEL_WIDE_LINKS");
        machine_reset();
    }

    void link(const std::string &target, const std::string &name) {
        ASSERT_EQ(symlink(target.c_str(), (drive + "/" + name).c_str()), 0) << name;
    }

    // The host path (relative to root) whose directory `fd` is, or "?".
    std::string where(int fd, const std::vector<std::string> &candidates) {
        struct stat got;
        if (fstat(fd, &got) != 0) return "?";
        for (const std::string &c : candidates) {
            struct stat st;
            if (stat((root / c).c_str(), &st) == 0 && st.st_dev == got.st_dev &&
                st.st_ino == got.st_ino)
                return c;
        }
        return "?";
    }
};

const std::vector<std::string> places = {"drive",        "drive/A",       "drive/A/B",
                                         "outside",      "drive/A/F.TXT", "outside/SECRET.TXT",
                                         "drive/DANGLE", "drive/LOOP1",   "drive/OUT"};

TEST_F(WalkTest, WalksComponentsFromTheRootJudgingEveryLink) {
    const struct {
        std::vector<std::string> components;
        int result;          // 0, LEADS_OUTSIDE or an errno
        const char *reached; // with 0: the directory reached
    } cases[] = {
        {{"A", "B"}, 0, "drive/A/B"},
        {{"IN"}, 0, "drive/A/B"},      // a relative link inside
        {{"ABS"}, 0, "drive/A"},       // an absolute link naming the drive's folder
        {{"A", "UP"}, 0, "drive/A/B"}, // ".." inside a link's target
        {{"CHAIN"}, 0, "drive/A/B"},   // a link to a link
        {{"ROUND"}, 0, "drive/A"},     // out and back in: judged by its real path
        {{"A", "..", "A", "B"}, 0, "drive/A/B"},
        {{"OUT"}, LEADS_OUTSIDE, nullptr},           // relative, outside
        {{"OUTABS"}, LEADS_OUTSIDE, nullptr},        // absolute, outside
        {{"A", "B", "ESC"}, LEADS_OUTSIDE, nullptr}, // climbs above the root
        {{".."}, LEADS_OUTSIDE, nullptr},            // ".." at the root itself
        {{"LOOP1"}, ELOOP, nullptr},
        {{"LNK0"}, ELOOP, nullptr},    // 45 links: past the limit
        {{"LNK10"}, 0, "drive/A"},     // 35 links: within it
        {{"DANGLE"}, ENOENT, nullptr}, // leads nowhere
        {{"NONE"}, ENOENT, nullptr},
        {{"A", "F.TXT"}, ENOTDIR, nullptr}, // a component that is a file
        {{"FLINK"}, ENOTDIR, nullptr},      // a link to a file
    };
    dir_ref top;
    ASSERT_EQ(drive_root_dir(D, &top), 0);
    for (const auto &c : cases) {
        std::string name;
        for (const std::string &part : c.components)
            name += "/" + part;
        dir_ref out;
        EXPECT_EQ(walk_dir(D, top, c.components, &out), c.result) << name;
        if (c.result == 0 && out) {
            EXPECT_EQ(where(out->fd, places), c.reached) << name;
        }
    }
}

TEST_F(WalkTest, WideLinksFollowEveryLink) {
    setenv("ORVANDEL_WIDE_LINKS", "d", 1);
    dir_ref top, out;
    ASSERT_EQ(drive_root_dir(D, &top), 0);
    ASSERT_EQ(walk_dir(D, top, {"OUT"}, &out), 0);
    EXPECT_EQ(where(out->fd, places), "outside");
    ASSERT_EQ(walk_dir(D, top, {"OUTABS"}, &out), 0);
    EXPECT_EQ(where(out->fd, places), "outside");
}

TEST_F(WalkTest, AnEntryIsWhatItsLinkLeadsToWhileThatLiesInside) {
    const struct {
        const char *name;
        int result;
        const char *data_of; // what the stat given describes
        bool link_itself;
    } cases[] = {
        {"A", 0, "drive/A", false},
        {"FLINK", 0, "drive/A/F.TXT", false},
        {"IN", 0, "drive/A/B", false},
        {"CHAIN", 0, "drive/A/B", false},
        {"OUT", LEADS_OUTSIDE, "drive/OUT", true},
        {"OUTFILE", LEADS_OUTSIDE, nullptr, true},
        {"DANGLE", 0, "drive/DANGLE", true}, // taken as itself
        {"LOOP1", 0, "drive/LOOP1", true},
        {"DEEPF", 0, "drive/A/B/IN.TXT", false},
        {"UPF", 0, "drive/A/F.TXT", false},
        {"CHAINF", 0, "drive/A/F.TXT", false},
        {"VIAIN", 0, "drive/A/B/IN.TXT", false},
        // Out through a link on the way and back in: judged by its real path.
        {"VIAOUT", 0, "drive/A/F.TXT", false},
        {"ESCF", LEADS_OUTSIDE, "drive/ESCF", true},
        {"DOTS", 0, "drive/A/F.TXT", false},
        {"ABSDOTS", 0, "drive/A/F.TXT", false},
        {"UPOUT", LEADS_OUTSIDE, "drive/UPOUT", true},
        {"CHAINOUT", LEADS_OUTSIDE, "drive/CHAINOUT", true},
        {"NONE", ENOENT, nullptr, false},
    };
    dir_ref top;
    ASSERT_EQ(drive_root_dir(D, &top), 0);
    for (const auto &c : cases) {
        dir_ref target_dir;
        std::string target_name;
        struct stat st;
        EXPECT_EQ(follow_entry(D, top, c.name, &target_dir, &target_name, &st), c.result) << c.name;
        if (c.result == ENOENT) continue;
        EXPECT_EQ(S_ISLNK(st.st_mode), c.link_itself) << c.name;
        if (!c.data_of) continue;
        struct stat expected;
        ASSERT_EQ(lstat((root / c.data_of).c_str(), &expected), 0);
        EXPECT_TRUE(st.st_ino == expected.st_ino && st.st_dev == expected.st_dev) << c.name;
        // The target's name in its directory gives that very entry.
        struct stat again;
        ASSERT_EQ(fstatat(target_dir->fd, target_name.c_str(), &again, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(again.st_ino, expected.st_ino) << c.name;
    }
}

} // namespace
