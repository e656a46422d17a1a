// errors_test.cpp - the standard error number: the mapping from DOS error
// codes, the mapping from host errno values to DOS codes, dos_fail, and
// the error line each code the machine returns ends in.
#include <errno.h>
#include <gtest/gtest.h>

#include "frame/dos.h"
#include "frame/frame.h"
#include "machine/drives/machine.h"

namespace {

TEST(ErrorNumbers, DosCodeMapping) {
    // The device errors (13h to 1Fh) and a full disk (27h) take the nearest
    // text the table has; the rest is the DOS library's mapping.
    struct {
        int code, number;
    } table[] = {
        {0x00, 0},  {0x01, 22}, {0x0C, 22}, {0x0D, 22}, {0x02, 2},  {0x03, 2},  {0x12, 2},
        {0x04, 24}, {0x05, 13}, {0x10, 13}, {0x20, 13}, {0x21, 13}, {0x06, 9},  {0x07, 12},
        {0x08, 12}, {0x09, 12}, {0x0A, 7},  {0x0B, 8},  {0x0F, 18}, {0x11, 18}, {0x0E, -1},
        {0x13, 13}, {0x14, 2},  {0x15, 2},  {0x16, 22}, {0x17, 37}, {0x18, 22}, {0x19, 37},
        {0x1A, 22}, {0x1B, 22}, {0x1C, 37}, {0x1D, 37}, {0x1E, 37}, {0x1F, 37}, {0x27, 28},
        {0x22, -1}, {0x50, -1}, {0xFF, -1},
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
    EXPECT_EQ(dos_fail(0x22), 0x22);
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
        {ENOMEM, false, 0x08},   {ENAMETOOLONG, false, 0x03}, {ENOSPC, false, 0x27},
        {EDQUOT, true, 0x27},    {EFBIG, false, 0x27},        {EIO, false, 0x1F},
    };
    for (const auto &row : table)
        EXPECT_EQ(host_error_to_dos(row.host, row.is_path), row.code)
            << strerror(row.host) << (row.is_path ? " (path)" : " (file)");
}

// A host write under a volume drive's image: a full disk (or a file-size
// limit) is a full disk, a read-only host a refusal, the rest a write fault.
TEST(ErrorNumbers, HostWriteFaultMapping) {
    const struct {
        int host, code;
    } table[] = {
        {ENOSPC, 0x27}, {EDQUOT, 0x27}, {EFBIG, 0x27}, {EROFS, 0x05}, {EIO, 0x1D}, {ENXIO, 0x1D},
    };
    for (const auto &row : table)
        EXPECT_EQ(host_write_fault_to_dos(row.host), row.code) << strerror(row.host);
}

// Every DOS code a service of the machine returns, and the error line a
// tool then writes for a path: each line gives a reason.
TEST(ErrorNumbers, EveryCodeTheMachineReturnsEndsItsLineWithAReason) {
    const struct {
        int code;
        const char *line;
    } table[] = {
        {0x02, "TOVA: A:\\F1.BIN - No such file or directory\n"},
        {0x03, "TOVA: A:\\F1.BIN - No such file or directory\n"},
        {0x04, "TOVA: A:\\F1.BIN - Too many open files\n"},
        {0x05, "TOVA: A:\\F1.BIN - Permission denied\n"},
        {0x06, "TOVA: A:\\F1.BIN - Bad file number\n"},
        {0x08, "TOVA: A:\\F1.BIN - Not enough core\n"},
        {0x0C, "TOVA: A:\\F1.BIN - Invalid argument\n"},
        {0x0D, "TOVA: A:\\F1.BIN - Invalid argument\n"},
        {0x0F, "TOVA: A:\\F1.BIN - Cross-device link\n"},
        {0x10, "TOVA: A:\\F1.BIN - Permission denied\n"},
        {0x11, "TOVA: A:\\F1.BIN - Cross-device link\n"},
        {0x12, "TOVA: A:\\F1.BIN - No such file or directory\n"},
        {0x15, "TOVA: A:\\F1.BIN - No such file or directory\n"}, // no FAT volume, no image
        {0x1D, "TOVA: A:\\F1.BIN - Unknown error\n"},             // the host's write fault
        {0x1E, "TOVA: A:\\F1.BIN - Unknown error\n"},             // the host's read fault
        {0x1F, "TOVA: A:\\F1.BIN - Unknown error\n"},             // any other host failure
        {0x20, "TOVA: A:\\F1.BIN - Permission denied\n"},
        {0x27, "TOVA: A:\\F1.BIN - No space left on device\n"}, // the host's disk is full
    };
    set_tool_name("TOVA");
    for (const auto &row : table) {
        dos_fail(row.code);
        testing::internal::CaptureStderr();
        report_error(0, "A:\\F1.BIN");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line) << std::hex << row.code;
    }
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
