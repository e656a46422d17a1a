// errors_test.cpp - the standard error number: the mapping from DOS error
// codes, the mapping from host errno values to DOS codes, and dos_fail.
#include <errno.h>
#include <gtest/gtest.h>

#include "frame/dos.h"
#include "frame/frame.h"
#include "machine/machine.h"

namespace {

TEST(ErrorNumbers, DosCodeMapping) {
    struct {
        int code, number;
    } table[] = {
        {0x00, 0},  {0x01, 22}, {0x0C, 22}, {0x0D, 22}, {0x02, 2},  {0x03, 2},  {0x12, 2},
        {0x04, 24}, {0x05, 13}, {0x10, 13}, {0x20, 13}, {0x21, 13}, {0x06, 9},  {0x07, 12},
        {0x08, 12}, {0x09, 12}, {0x0A, 7},  {0x0B, 8},  {0x0F, 18}, {0x11, 18}, {0x0E, -1},
        {0x13, -1}, {0x15, -1}, {0x1F, -1}, {0x22, -1}, {0x50, -1}, {0xFF, -1},
    };
    for (const auto &row : table)
        EXPECT_EQ(dos_code_to_error(row.code), row.number) << std::hex << row.code;
}

TEST(ErrorNumbers, DosFailSetsTheNumberAndNothingResetsIt) {
    error_number = 0;
    EXPECT_EQ(dos_fail(0x05), 0x05);
    EXPECT_EQ(error_number, 13);
    EXPECT_STREQ(error_text(error_number), "Permission denied");
    // A number without text: the next report carries no suffix text.
    EXPECT_EQ(dos_fail(0x15), 0x15);
    EXPECT_EQ(error_number, -1);
    EXPECT_STREQ(error_text(-1), "");
}

TEST(ErrorNumbers, HostErrorMapping) {
    struct {
        int host;
        bool is_path;
        int code;
    } table[] = {
        {ENOENT, false, 0x02},   {ENOENT, true, 0x03},        {EACCES, false, 0x05},
        {EPERM, false, 0x05},    {EROFS, false, 0x05},        {EEXIST, false, 0x05},
        {ENOTEMPTY, true, 0x05}, {EISDIR, false, 0x05},       {EXDEV, false, 0x11},
        {EMFILE, false, 0x04},   {ENFILE, false, 0x04},       {EBADF, false, 0x06},
        {ENOMEM, false, 0x08},   {ENAMETOOLONG, false, 0x03},
    };
    for (const auto &row : table)
        EXPECT_EQ(host_error_to_dos(row.host, row.is_path), row.code)
            << strerror(row.host) << (row.is_path ? " (path)" : " (file)");
}

TEST(ErrorNumbers, HostErrorsReachTheirTexts) {
    // The whole road: host failure, DOS code, error number, error text.
    EXPECT_STREQ(error_text(dos_code_to_error(host_error_to_dos(ENOENT, false))),
                 "No such file or directory");
    EXPECT_STREQ(error_text(dos_code_to_error(host_error_to_dos(EXDEV, false))),
                 "Cross-device link");
    EXPECT_STREQ(error_text(dos_code_to_error(host_error_to_dos(EMFILE, false))),
                 "Too many open files");
    EXPECT_STREQ(error_text(dos_code_to_error(host_error_to_dos(ENOMEM, false))),
                 "Not enough core");
    EXPECT_STREQ(error_text(dos_code_to_error(host_error_to_dos(EBADF, false))), "Bad file number");
}

} // namespace
