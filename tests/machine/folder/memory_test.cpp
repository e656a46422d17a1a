// memory_test.cpp - what the folder back end remembers (memory.cpp): after
// each service that changes entries, what was kept of the directory changed
// (and of the directories below a renamed one) is not served stale, and
// what was kept of an unrelated directory is still served.
//
// A kept view is trusted without a look at the host, which makes it
// observable: another program adds "A.TXT" beside "a.txt", whose DOS name
// A.TXT is then the new file's in a fresh read; while the view read before
// is kept, A.TXT still opens "a.txt".

#include "folder_fixture.h"

namespace {

int create_and_close(const char *path) {
    int handle;
    int code = dos_create(path, &handle);
    if (code == 0) dos_close(handle);
    return code;
}

int write_one_byte(const char *path) {
    int handle;
    int code = dos_open(path, DOS_WRITE, &handle);
    if (code != 0) return code;
    size_t done;
    code = dos_write(handle, "x", 1, &done);
    dos_close(handle);
    return code;
}

struct change_case {
    const char *service;
    std::function<int()> change;
    // What attribute bytes (or 0x1000 | the DOS code) paths give after it.
    std::vector<std::pair<std::string, unsigned>> after;
};

TEST_F(FolderTest, EveryChangeIsSeenInItsDirectoryAndLeavesOtherDirectoriesKept) {
    const std::vector<change_case> cases = {
        {"create",
         [] { return create_and_close("C:\\CHG\\NEW.TXT"); },
         {{"C:\\CHG\\NEW.TXT", 0x20}, {"C:\\CHG\\A.TXT", 0x00}}},
        {"create over a file",
         [] { return create_and_close("C:\\CHG\\A.TXT"); },
         {{"C:\\CHG\\A.TXT", 0x20}}},
        {"write", [] { return write_one_byte("C:\\CHG\\A.TXT"); }, {{"C:\\CHG\\A.TXT", 0x20}}},
        {"delete", [] { return dos_delete("C:\\CHG\\A.TXT"); }, {{"C:\\CHG\\A.TXT", 0x1002}}},
        {"rename a file",
         [] { return dos_rename("C:\\CHG\\A.TXT", "C:\\CHG\\B.TXT"); },
         {{"C:\\CHG\\A.TXT", 0x1002}, {"C:\\CHG\\B.TXT", 0x00}}},
        {"set attributes",
         [] { return dos_set_attr("C:\\CHG\\A.TXT", 0x21); },
         {{"C:\\CHG\\A.TXT", 0x21}}},
        {"make a directory",
         [] { return dos_mkdir("C:\\CHG\\NEWDIR"); },
         {{"C:\\CHG\\NEWDIR", 0x10}}},
        {"remove a directory",
         [] {
             int code = dos_delete("C:\\CHG\\SUB\\IN.TXT");
             return code != 0 ? code : dos_rmdir("C:\\CHG\\SUB");
         },
         {{"C:\\CHG\\SUB", 0x1002}, {"C:\\CHG\\SUB\\IN.TXT", 0x1003}, {"C:\\CHG\\A.TXT", 0x00}}},
        {"rename a directory",
         [] { return dos_rename("C:\\CHG\\SUB", "C:\\CHG\\MOVED"); },
         {{"C:\\CHG\\SUB", 0x1002},
          {"C:\\CHG\\SUB\\IN.TXT", 0x1003},
          {"C:\\CHG\\MOVED", 0x10},
          {"C:\\CHG\\MOVED\\IN.TXT", 0x20}}},
    };
    for (const change_case &c : cases) {
        SCOPED_TRACE(c.service);
        ASSERT_EQ(host_command("rm -rf '" + host("CHG") + "' '" + host("U") + "'"), 0);
        write_file(host("CHG/A.TXT"), "a");
        set_xattr(host("CHG/A.TXT"), "0x0");
        write_file(host("CHG/SUB/IN.TXT"), "in");
        write_file(host("U/a.txt"), "lower");
        machine_reset();
        // Views kept of both directories and of the one below, and the
        // entry a search has just read.
        ASSERT_EQ(dos_content("C:\\U\\A.TXT"), "lower");
        ASSERT_EQ(dos_content("C:\\CHG\\SUB\\IN.TXT"), "in");
        find_record record;
        memset(&record, 0, sizeof record);
        dos_set_dta(&record);
        ASSERT_EQ(dos_find_first("C:\\CHG\\A.TXT", 0x16), 0);
        ASSERT_EQ(record.attrib, 0x00);
        write_file(host("U/A.TXT"), "upper");

        EXPECT_EQ(c.change(), 0);
        for (const auto &expected : c.after)
            EXPECT_EQ(attrib_of(expected.first), expected.second) << expected.first;
        EXPECT_EQ(dos_content("C:\\U\\A.TXT"), "lower");
    }
}

// The views kept below a renamed directory go with it: a directory made
// afterwards under the old name is read as it is.
TEST_F(FolderTest, ARenamedDirectoryTakesWhatWasKeptBelowIt) {
    write_file(host("CHG/SUB/in.txt"), "in");
    ASSERT_EQ(dos_content("C:\\CHG\\SUB\\IN.TXT"), "in");
    ASSERT_EQ(dos_rename("C:\\CHG\\SUB", "C:\\CHG\\MOVED"), 0);
    ASSERT_EQ(dos_mkdir("C:\\CHG\\SUB"), 0);
    write_file(host("CHG/SUB/in.txt"), "again");
    write_file(host("CHG/SUB/IN.TXT"), "upper");
    EXPECT_EQ(dos_content("C:\\CHG\\SUB\\IN.TXT"), "upper");
    EXPECT_EQ(dos_content("C:\\CHG\\MOVED\\IN.TXT"), "in");
}

} // namespace
