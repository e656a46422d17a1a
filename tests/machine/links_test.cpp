// links_test.cpp - symbolic links and special files on folder drives, with
// the real programs: a link that leads out of the drive's folder is listed
// but never entered, opened or changed through, and deleting or moving it
// acts on the link; ORVANDEL_WIDE_LINKS follows every link; FIFOs, sockets
// and devices are listed and never opened, so no program waits on one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/driver.h"

namespace {

class LinksTest : public ::testing::Test {
  protected:
    // root/drive is D:; root/outside lies outside it, reached by the link
    // D:\OUT; D:\IN is a link inside the drive, to D:\SUB.
    scratch_dir root;

    void SetUp() override {
        write_file(root / "outside/SECRET.TXT", "secret hi");
        write_file(root / "outside/OTHER.TXT", "other");
        write_file(root / "drive/SUB/A.TXT", "a hi");
        ASSERT_EQ(symlink("../outside", (root / "drive/OUT").c_str()), 0);
        ASSERT_EQ(symlink("SUB", (root / "drive/IN").c_str()), 0);
    }

    run_result run(const std::string &program, const std::vector<std::string> &args,
                   const std::string &wide_links = "") {
        run_spec spec;
        spec.program = program;
        spec.args = args;
        spec.drives['D'] = root / "drive";
        spec.drive = "D:\\";
        if (!wide_links.empty()) spec.env["ORVANDEL_WIDE_LINKS"] = wide_links;
        spec.timeout_seconds = 10;
        run_result r = run_program(spec);
        EXPECT_FALSE(r.timed_out) << program;
        return r;
    }

    // Every entry of the outside folder with its mode and content.
    std::string outside_state() {
        std::string out;
        host_command("cd '" + root.path + "/outside' && stat -c '%n %a %s' * && cat *", &out);
        return out;
    }
};

TEST_F(LinksTest, TheWritingToolsNeverReachThroughALinkOutOfTheDrive) {
    const struct {
        const char *program;
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {"zerk", {"D:\\OUT\\*.*"}, "ZERK: D:\\OUT\\*.* - Permission denied\n"},
        {"tova", {"D:\\SUB\\A.TXT", "D:\\OUT\\"}, "TOVA: D:\\OUT\\A.TXT - Permission denied\n"},
        {"mesk",
         {"D:\\OUT\\SECRET.TXT", "/+01"},
         "MESK: D:\\OUT\\SECRET.TXT - Permission denied\n"},
        {"quarl", {"D:\\OUT\\*.*", "~secret"}, "QUARL: D:\\OUT\\*.* - Permission denied\n"},
        // The link shows as a file: nothing is moved out of it, and that is said.
        {"wunt", {"D:\\OUT", "D:\\NEWD"}, "WUNT: D:\\OUT is not a directory\n"},
    };
    const std::string before = outside_state();
    for (const auto &c : cases) {
        run_result r = run(c.program, c.args);
        EXPECT_EQ(r.err, c.err) << c.program;
        EXPECT_EQ(r.out, "") << c.program;
        EXPECT_EQ(outside_state(), before) << c.program;
    }
    // The drive's own link is still there, leading where it led.
    char target[64] = {};
    ASSERT_GT(readlink((root / "drive/OUT").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../outside");
    // A link that stays inside the drive is followed.
    run_result r = run("tova", {"D:\\IN\\A.TXT", "D:\\COPY.TXT"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(root / "drive/COPY.TXT"), "a hi");
}

TEST_F(LinksTest, DeletingOrMovingTheLinkActsOnTheLink) {
    ASSERT_EQ(symlink("../../outside", (root / "drive/SUB/UP").c_str()), 0);
    const std::string before = outside_state();

    // WUNT moves SUB's files into SUB2: UP goes along as a link.
    run_result r = run("wunt", {"D:\\SUB", "D:\\SUB2"});
    EXPECT_EQ(r.err, "");
    struct stat st;
    ASSERT_EQ(lstat((root / "drive/SUB2/UP").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(file_exists(root / "drive/SUB"));
    EXPECT_EQ(outside_state(), before);

    // ZERK deletes the links themselves, and nothing they lead to.
    r = run("zerk", {"D:\\OUT", "D:\\SUB2\\UP"});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(lstat((root / "drive/OUT").c_str(), &st), 0);
    EXPECT_NE(lstat((root / "drive/SUB2/UP").c_str(), &st), 0);
    EXPECT_EQ(outside_state(), before);
}

TEST_F(LinksTest, WideLinksFollowEveryLinkOfTheirDrives) {
    // Another letter in the list leaves D: refusing.
    run_result r = run("mesk", {"D:\\OUT\\SECRET.TXT", "/+01"}, "C");
    EXPECT_EQ(r.err, "MESK: D:\\OUT\\SECRET.TXT - Permission denied\n");
    r = run("mesk", {"D:\\OUT\\SECRET.TXT", "/+01"}, "Cd");
    EXPECT_EQ(r.err, "");
    struct stat st;
    ASSERT_EQ(stat((root / "outside/SECRET.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    r = run("zerk", {"D:\\OUT\\OTHER.TXT"}, "D");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(file_exists(root / "outside/OTHER.TXT"));
}

TEST_F(LinksTest, NuvraWalksOnlyTheDrive) {
    run_result r = run("nuvra", {"D:\\*.TXT"});
    EXPECT_EQ(r.out, "D:\\IN\\A.TXT\nD:\\SUB\\A.TXT\n");
    EXPECT_EQ(r.err, "");
    r = run("nuvra", {"D:\\*.TXT"}, "D");
    EXPECT_EQ(r.out, "D:\\IN\\A.TXT\nD:\\OUT\\OTHER.TXT\nD:\\OUT\\SECRET.TXT\nD:\\SUB\\A.TXT\n");
}

TEST_F(LinksTest, SpecialFilesAreListedButNeverOpened) {
    ASSERT_EQ(mkfifo((root / "drive/P.TXT").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string socket_path = root / "drive/S.TXT";
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(sock, (sockaddr *)&address, sizeof address), 0);
    // A device: reading /dev/zero would never end. Reached through a link,
    // so the drive must follow links out of it.
    ASSERT_EQ(symlink("/dev/zero", (root / "drive/Z.TXT").c_str()), 0);
    write_file(root / "drive/R.TXT", "r hi");

    run_result r = run("quarl", {"D:\\*.TXT", "~hi", "/lL"}, "D");
    EXPECT_EQ(r.err, "QUARL: D:\\P.TXT - Permission denied\n"
                     "QUARL: D:\\S.TXT - Permission denied\n"
                     "QUARL: D:\\Z.TXT - Permission denied\n");
    EXPECT_NE(r.out.find("r hi"), std::string::npos) << r.out;

    r = run("tova", {"D:\\*.TXT", "D:\\SUB\\"}, "D");
    EXPECT_EQ(r.err, "TOVA: D:\\P.TXT - Permission denied\n"
                     "TOVA: D:\\S.TXT - Permission denied\n"
                     "TOVA: D:\\Z.TXT - Permission denied\n");
    EXPECT_EQ(read_file(root / "drive/SUB/R.TXT"), "r hi");
    EXPECT_FALSE(file_exists(root / "drive/SUB/P.TXT"));

    close(sock);
}

} // namespace
