// many_names_test.cpp - a folder of 100,000 long names that share one
// base and extension, more than the 36^3 variants of their alias: the
// names past those take longer hashed aliases, so reading the folder ends,
// every entry keeps a DOS name of its own, and a lookup finds each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "frame/dos.h"
#include "machine/drives/machine.h"
#include "support/driver.h"

namespace {

const int NAMES = 100000;

// The folder is made once for the tests, on a memory file system where
// there is one (100,000 files are made and removed the faster).
class ManyNamesTest : public ::testing::Test {
  protected:
    static std::string top, folder;

    static void SetUpTestSuite() {
        char base[] = "/dev/shm/many-names-XXXXXX";
        char fallback[] = "/tmp/many-names-XXXXXX";
        const char *made = access("/dev/shm", W_OK) == 0 ? mkdtemp(base) : nullptr;
        if (!made) made = mkdtemp(fallback);
        ASSERT_TRUE(made);
        top = made;
        folder = top + "/many";
        write_file(folder + "/PLAIN.TXT", "plain");
        int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dir, 0);
        for (int n = 0; n < NAMES; ++n) {
            std::string name = "long file name number " + std::to_string(n) + ".text";
            int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0) << name;
            // A few carry their number, to be told apart through the DOS services.
            if (n == 7 || n == 50000 || n == 99999) {
                std::string text = "number " + std::to_string(n);
                ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
            }
            close(fd);
        }
        close(dir);
    }
    static void TearDownTestSuite() {
        if (!top.empty()) host_command("rm -rf '" + top + "'");
    }
    void TearDown() override {
        unsetenv("ORVANDEL_D");
        machine_reset();
    }
};

std::string ManyNamesTest::top, ManyNamesTest::folder;

std::string content_of(const std::string &path) {
    int handle;
    if (dos_open(path.c_str(), DOS_READ, &handle) != 0) return "<no open>";
    char buffer[64];
    size_t got = 0;
    dos_read(handle, buffer, sizeof buffer, &got);
    dos_close(handle);
    return std::string(buffer, got);
}

TEST_F(ManyNamesTest, BroneOfAPlainNameEnds) {
    run_spec spec;
    spec.program = "brone";
    spec.args = {"D:\\PLAIN.TXT", "/lN"};
    spec.drives['D'] = folder;
    spec.drive = "D:\\";
    // A loop that never ends is what this catches; the limit leaves room for
    // a sanitizer build on a busy machine, which takes several times longer.
    spec.timeout_seconds = 180;
    run_result r = run_program(spec);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("PLAIN.TXT"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(ManyNamesTest, EveryEntryHasANameOfItsOwnThatALookupFinds) {
    setenv("ORVANDEL_D", folder.c_str(), 1);
    machine_reset();
    find_record record;
    memset(&record, 0, sizeof record);
    dos_set_dta(&record);
    std::set<std::string> names;
    std::map<std::string, uint32_t> sized;
    size_t longer = 0;
    for (int code = dos_find_first("D:\\*.TEX", 0); code == 0; code = dos_find_next()) {
        std::string name = record.name;
        names.insert(name);
        if (record.size > 0) sized[name] = record.size;
        // LONG~XYZ.TEX is the alias; past its variants, LON~WXYZ.TEX.
        if (name.compare(0, 4, "LON~") == 0 && name.size() == 12) ++longer;
    }
    EXPECT_EQ(names.size(), (size_t)NAMES); // each its own name, none left out
    EXPECT_GT(longer, (size_t)(NAMES - 36 * 36 * 36 - 1));
    // The three numbered files, each found by its DOS name.
    std::set<std::string> found;
    for (const auto &s : sized)
        found.insert(content_of("D:\\" + s.first));
    EXPECT_EQ(found, (std::set<std::string>{"number 7", "number 50000", "number 99999"}));
    EXPECT_EQ(content_of("D:\\PLAIN.TXT"), "plain");
}

} // namespace
