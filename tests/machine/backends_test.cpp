// backends_test.cpp - forgetting what the back ends keep: machine_reset and
// a child of the command runner make the machine read a folder drive afresh,
// so a host change that the kept view of a directory hides shows after
// either (machine/backends.cpp walks the list of back ends for both).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "frame/dos.h"
#include "machine/drives/machine.h"
#include "machine/folder/names.h"
#include "support/driver.h"

namespace {

// The bytes of the file `path` names, read through the machine; "" when it
// cannot be opened.
std::string dos_contents(const std::string &path) {
    int handle;
    if (dos_open(path.c_str(), DOS_READ, &handle) != 0) return "";
    std::string out;
    char buffer[64];
    size_t got = 0;
    while (dos_read(handle, buffer, sizeof buffer, &got) == 0 && got > 0)
        out.append(buffer, got);
    dos_close(handle);
    return out;
}

struct forgetting {
    const char *what;
    void (*forget)(void);
};

void reset(void) {
    machine_reset();
}

void run_child(void) {
    EXPECT_EQ(dos_system("exit 0"), 0);
}

// A host file whose own name is the alias that a long-named file had: the
// kept view still gives that DOS name to the long-named file (no name the
// machine looks up went missing), and only a fresh read gives it to the
// file that bears it.
TEST(BackEndForget, AFreshReadAfterwards) {
    scratch_dir d_drive;
    setenv("ORVANDEL_D", d_drive.path.c_str(), 1);
    machine_reset();
    const forgetting cases[] = {
        {"machine_reset", reset},
        {"a child of the command runner", run_child},
    };
    for (const forgetting &c : cases) {
        const std::string long_name = std::string("Long ") + c.what + ".txt";
        bool is_alias = false;
        const std::string alias = fcb_to_text(natural_dos_name(long_name, &is_alias));
        ASSERT_TRUE(is_alias) << long_name;
        write_file(d_drive / long_name, "long");
        const std::string dos_path = "D:\\" + alias;
        ASSERT_EQ(dos_contents(dos_path), "long") << c.what;

        write_file(d_drive / alias, "own");
        ASSERT_EQ(dos_contents(dos_path), "long") << c.what << ": the kept view hides the change";
        c.forget();
        EXPECT_EQ(dos_contents(dos_path), "own") << c.what;
    }
    unsetenv("ORVANDEL_D");
    machine_reset();
}

} // namespace
