// unfinished_work_test.cpp - no silence over work not done, on every kind
// of drive: WUNT says which entry kept the old directory from being removed
// and lists only the renames that completed; TOVA removes the part of a copy
// that failed after its target was made, and lists only the copies that
// completed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/drives_fixture.h"
#include "support/image.h"
#include "support/seeded.h"

namespace {

using names_t = std::vector<std::string>;

class UnfinishedWork : public DriveTest {};

struct left_case {
    const char *what;
    tree old_entries;    // besides OLD/A.TXT, which always moves
    std::string err;     // "" when old is removed
    names_t left_in_old; // what stays in OLD
};

TEST_P(UnfinishedWork, WuntNamesWhatStayedInTheOldDirectory) {
    // clang-format off
    const std::vector<left_case> cases = {
        {"a subdirectory", {file("OLD/SUB/C.TXT", "c")},
         "WUNT: A:\\OLD not removed: SUB is left in it\n", {"SUB"}},
        {"a hidden file", {file("OLD/H.TXT", "h").attr(0x22)},
         "WUNT: A:\\OLD not removed: H.TXT is left in it\n", {"H.TXT"}},
        {"a hidden file and a subdirectory", {file("OLD/H.TXT", "h").attr(0x02), dir("OLD/SUB")},
         "WUNT: A:\\OLD not removed: H.TXT is left in it\n", {"H.TXT", "SUB"}},
        {"a system file and a subdirectory", {file("OLD/S.SYS", "s").attr(0x24), dir("OLD/DIR")},
         "WUNT: A:\\OLD not removed: DIR is left in it\n", {"DIR", "S.SYS"}},
        {"only plain files", {file("OLD/B.TXT", "b")}, "", {}},
    };
    // clang-format on
    for (const left_case &c : cases) {
        test_drive d(GetParam());
        tree entries = c.old_entries;
        entries.push_back(file("OLD/A.TXT", "a"));
        ASSERT_NO_FATAL_FAILURE(d.build(entries));
        run_spec s = spec("wunt", {"A:\\OLD", "A:\\NEW", "/lO", "/lN"});
        s.drives['A'] = d.host;
        run_result r = run_program(s);
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(r.out, c.err.empty() ? "A:\\OLD to A:\\NEW\n" : "") << c.what;
        EXPECT_EQ(d.check(), "") << c.what;
        EXPECT_EQ(d.content("NEW/A.TXT"), "a") << c.what;
        EXPECT_EQ(d.exists("OLD"), !c.err.empty()) << c.what;
        if (!c.err.empty()) {
            EXPECT_EQ(d.names("OLD"), c.left_in_old) << c.what;
        }
    }
}

// A FAT12 floppy whose image ends inside BIG.BIN's clusters: SMALL.TXT
// reads whole, BIG.BIN fails half-way.
struct truncated_floppy {
    scratch_dir dir;
    std::string image = dir / "cut.img";
    truncated_floppy() {
        make_volume(image, 1440);
        write_file(dir / "small.txt", "small");
        write_file(dir / "big.bin", test_bytes(200 * 1024, 21));
        image_copy_in(image, dir / "small.txt", "::/SMALL.TXT");
        image_copy_in(image, dir / "big.bin", "::/BIG.BIN");
        EXPECT_EQ(truncate(image.c_str(), 100 * 1024), 0);
    }
};

TEST_P(UnfinishedWork, TovaFromATruncatedImageLeavesNoHalfFile) {
    truncated_floppy cut;
    const struct {
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {{}, ""},
        {{"/lT"}, "A:\\SMALL.TXT\n"},
        {{"/lF", "/lT", "/p"},
         "\xff"
         "B:\\SMALL.TXT\nB:\\SMALL.TXT to A:\\SMALL.TXT\n"},
    };
    for (const auto &c : cases) {
        test_drive d(GetParam());
        ASSERT_NO_FATAL_FAILURE(d.build({file("KEEP.TXT", "keep")}));
        long long free = d.free_bytes();
        std::vector<std::string> args = {"B:\\*.*", "A:\\"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run_spec s = spec("tova", args);
        s.drives['A'] = d.host;
        s.drives['B'] = cut.image;
        run_result r = run_program(s);
        std::string what = ::testing::PrintToString(c.options);
        EXPECT_EQ(r.status, 1) << what;
        // The machine names the cut image once; TOVA's own line follows.
        EXPECT_EQ(r.err, "orvandel: warning: drive B: " + cut.image +
                             ": the image is shorter than its volume\n"
                             "TOVA: B:\\BIG.BIN - Invalid argument\n")
            << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(d.check(), "") << what;
        EXPECT_EQ(d.names(), names_t({"KEEP.TXT", "SMALL.TXT"})) << what;
        EXPECT_EQ(d.content("SMALL.TXT"), "small") << what;
        if (d.is_image()) { // BIG.BIN's clusters are free again: SMALL.TXT holds one
            EXPECT_EQ(d.free_bytes(), free - (long long)cluster_bytes) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drive, UnfinishedWork, ::testing::ValuesIn(every_drive_kind()),
                         drive_kind_test_name);

} // namespace
