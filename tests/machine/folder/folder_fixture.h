// folder_fixture.h - what the folder-drive tests share: C: mapped to a
// scratch folder (FolderTest), a whole search's entries, a file's content
// and attribute byte through the DOS services, user.DOSATTRIB in both its
// forms, modification times and their packed DOS forms.
#ifndef TESTS_MACHINE_FOLDER_FOLDER_FIXTURE_H
#define TESTS_MACHINE_FOLDER_FOLDER_FIXTURE_H

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame/dos.h"
#include "machine/drives/machine.h"
#include "support/driver.h"

// An entry a search found, as its record gave it.
struct found {
    std::string name;
    unsigned attrib;
    uint16_t date, time;
    uint32_t size;
};

// Every entry a search for `spec` finds, in order; *first gets the code of
// find first.
std::vector<found> search(const std::string &spec, unsigned mask, int *first = nullptr);

// The names of `entries`, in order.
std::vector<std::string> names(const std::vector<found> &entries);

// The whole content of a file read through the DOS services, or "<error N>".
std::string dos_content(const std::string &path);
// What is left of the open file `handle`, read through the DOS services;
// the handle is closed.
std::string read_and_close(int handle);

// The attribute byte of `path`, or 0x1000 | the DOS code of the failure.
unsigned attrib_of(const std::string &path);

// 1 when the owner may write the host entry `host`.
bool owner_writable(const std::string &host);

// Writes `value` into user.DOSATTRIB of the host entry `host`.
void set_xattr(const std::string &host, const std::string &value);

// The binary form of user.DOSATTRIB: an empty hex text, version, the
// version again as tag, then per version the valid flags and attributes.
std::string binary_xattr(unsigned version, uint32_t flags, uint32_t attrib);

// Sets the modification (and access) time of `host`, in local time.
void set_mtime(const std::string &host, int year, int month, int day, int hour, int minute,
               int second);

// A date and a time in their packed DOS forms.
uint16_t packed_date(int year, int month, int day);
uint16_t packed_time(int hour, int minute, int second);

class FolderTest : public ::testing::Test {
  protected:
    scratch_dir root;

    void SetUp() override { use_machine(""); }
    void TearDown() override {
        for (char d = 'A'; d <= 'Z'; ++d)
            unsetenv((std::string("ORVANDEL_") + d).c_str());
        unsetenv("ORVANDEL_DRIVE");
        unsetenv("ORVANDEL_PROTECT");
        machine_reset();
    }

    // C: is the scratch folder; `drive` is ORVANDEL_DRIVE ("" for none).
    void use_machine(const std::string &drive) {
        for (char d = 'A'; d <= 'Z'; ++d)
            unsetenv((std::string("ORVANDEL_") + d).c_str());
        unsetenv("ORVANDEL_PROTECT");
        setenv("ORVANDEL_C", root.path.c_str(), 1);
        if (drive.empty())
            unsetenv("ORVANDEL_DRIVE");
        else
            setenv("ORVANDEL_DRIVE", drive.c_str(), 1);
        machine_reset();
    }

    std::string host(const std::string &relative) const { return root / relative; }
};

#endif
