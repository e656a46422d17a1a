// normalize_test.cpp - dos_normalize, which every service on every drive
// runs its path through: the current directory joined, either slash, "."
// and ".." and doubled separators folded, a-z made upper case (bytes of
// 80h and above left as they are), never above the root.
#include <gtest/gtest.h>

#include <string>

#include "machine/drives/machine.h"

namespace {

struct normalize_case {
    const char *base, *path, *full;
};

TEST(DosNormalize, ATableOfPaths) {
    const normalize_case cases[] = {
        {"\\", "", "\\"},
        {"\\", "\\", "\\"},
        {"\\SUB", "", "\\SUB"},
        {"\\SUB", "x.txt", "\\SUB\\X.TXT"},
        {"\\SUB", "\\x.txt", "\\X.TXT"},
        {"\\SUB", "/a/b", "\\A\\B"},
        {"\\A\\B", "..\\c", "\\A\\C"},
        {"\\A\\B", "..\\..\\..\\..\\c", "\\C"},
        {"\\A", ".\\.\\b\\.", "\\A\\B"},
        {"\\A", "b\\\\c//d\\", "\\A\\B\\C\\D"},
        {"\\A", "b\\..", "\\A"},
        {"\\A", "..", "\\"},
        {"", "dir\\f", "\\DIR\\F"},
        {"\\sub", "\xE9t\xE9.txt", "\\SUB\\\xE9T\xE9.TXT"},
        {"\\A", "...", "\\A\\..."},
        {"\\A", ".b", "\\A\\.B"},
    };
    for (const normalize_case &c : cases)
        EXPECT_EQ(dos_normalize(c.base, c.path), c.full) << c.base << " + " << c.path;
}

} // namespace
