// selection_test.cpp - BRONE's selection test and long line on search
// records that no folder drive yields: attribute bits 6 and 7, sizes of
// 2 GiB and more, sizes that widen the size column, extreme dates.
#include <stdio.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "frame/frame.h"
#include "tools/directory_lister/lister.h"

namespace {

find_record entry(const char *name, unsigned attrib, uint32_t size, uint16_t date = 0,
                  uint16_t time = 0) {
    // The record is cleared first, so whatever a test does not set reads as zero. A name too long
    // for its field is cut and still terminated.
    find_record r;
    memset(&r, 0, sizeof r);
    snprintf(r.name, sizeof r.name, "%s", name);
    r.attrib = (unsigned char)attrib;
    r.size = size;
    r.date = date;
    r.time = time;
    return r;
}

class BroneSelection : public ::testing::Test {
  protected:
    // The criteria and counters are globals shared by the whole process, so each test starts by
    // putting them back; otherwise an option set in one test would still select in the next.
    void SetUp() override {
        option_flags = OPT_NEW_OPERAND;
        mode_flags = 0;
        attribute_mask = 0x00FF;
        selected_size = 0;
        total_bytes = 0;
        file_count = 0;
        snprintf(name_pattern, sizeof name_pattern, "*.*");
    }
    // Returns the text list_entry prints and, as a side effect, lets it add to total_bytes and
    // file_count. The flush moves text still held by stdio into the capture before it is read.
    std::string listed(const find_record &r) {
        testing::internal::CaptureStdout();
        list_entry(&r);
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(BroneSelection, MaskBitsAboveTheByteSelectBitSeven) {
    // 0x100 and 0x80 share no bit as plain numbers, yet HIGH.BIN is selected: a mask bit above the
    // byte counts as bit 7. LOW.BIN has every bit except that one.
    ASSERT_EQ(brone_option("/a100", 'A'), 1);
    EXPECT_EQ(attribute_mask, 0x100);
    find_record high = entry("HIGH.BIN", 0x80, 1);
    find_record low = entry("LOW.BIN", 0x7F, 1);
    EXPECT_EQ(entry_selected(&high, name_pattern), 1);
    EXPECT_EQ(entry_selected(&low, name_pattern), 0);
    option_flags |= BRONE_INVERT;
    EXPECT_EQ(entry_selected(&high, name_pattern), 0);
    EXPECT_EQ(entry_selected(&low, name_pattern), 1);
}

TEST_F(BroneSelection, PatternIsUpperCasedInPlace) {
    snprintf(name_pattern, sizeof name_pattern, "read*.t?t");
    find_record r = entry("README.TXT", 0x20, 0);
    EXPECT_EQ(entry_selected(&r, name_pattern), 1);
    // The pattern buffer itself is changed, so callers must pass writable memory.
    EXPECT_STREQ(name_pattern, "READ*.T?T");
    EXPECT_STREQ(r.name, "README.TXT");
}

TEST_F(BroneSelection, LongLineCellsOfTheHighBitsAndWideSizes) {
    option_flags |= BRONE_LONG;
    // Year field 127 is 2107, 10 is 1990.
    find_record r =
        entry("X.BIN", 0xC1, 12345678, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29);
    // 0xC1 is 0x80 + 0x40 + 0x01: Ex2, Ex1 and Rea. Time field 29 is second 58. The size has eight
    // digits in a column of seven, which moves everything after it one place right.
    EXPECT_EQ(listed(r),
              "X.BIN        12345678  12-31-2107  23:59  c1  Ex2 Ex1                     Rea\n");
    // *.* would leave the label out.
    snprintf(name_pattern, sizeof name_pattern, "*"); // a label without a dot
    find_record v = entry("LABEL", 0x08, 0, (10 << 9) | (1 << 5) | 2, 0);
    EXPECT_EQ(listed(v),
              "LABEL              0  01-02-1990  00:00  08                  Vol            \n");
    EXPECT_EQ(file_count, 2);
    EXPECT_EQ(total_bytes, 12345678);
}

TEST_F(BroneSelection, SizesOfTwoGigabytesAndMoreStayPositive) {
    ASSERT_EQ(brone_option("/sG99999", 'S'), 1);
    // 3 * 2^30 bytes: read as a signed 32-bit number this would be negative and fail the test for
    // more than 99999.
    find_record big = entry("BIG.IMG", 0x20, 3221225472u);
    EXPECT_EQ(entry_selected(&big, name_pattern), 1);
    option_flags |= BRONE_NAMES;
    // Called for the counters only. Two such sizes pass 2^32, so the total needs 64 bits.
    listed(big);
    listed(big);
    EXPECT_EQ(total_bytes, 6442450944LL);
    EXPECT_EQ(file_count, 2);
}

TEST_F(BroneSelection, TwoDigitYearsInTheWindow1980To2079) {
    const struct {
        const char *option;
        uint16_t date;
    } cases[] = {
        {"/d=01/01/80", (0 << 9) | (1 << 5) | 1},   {"/d=12/31/99", (19 << 9) | (12 << 5) | 31},
        {"/d=01/01/00", (20 << 9) | (1 << 5) | 1},  {"/d=12/31/79", (99 << 9) | (12 << 5) | 31},
        {"/d=06/15/27", (47 << 9) | (6 << 5) | 15}, {"/d=01/01/28", (48 << 9) | (1 << 5) | 1},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(brone_option(c.option, 'D'), 1) << c.option;
        // The option is stored packed like a record's date, (year - 1980) << 9 | month << 5 | day,
        // so both compare as integers. 99 << 9 is 50688, which needs an unsigned 16-bit field.
        EXPECT_EQ(selected_date, c.date) << c.option;
    }
    ASSERT_EQ(brone_option("/t=24:00", 'T'), 1);
    // 49152, just above 49021, the packed form of 23:59:58.
    EXPECT_EQ(selected_time, 24 << 11);
}

} // namespace

// The data of an entry is left unread only where the name alone leaves the
// entry out: then no attribute byte, date, time or size selects it, under
// any criterion, inverted or not.
TEST_F(BroneSelection, DataIsLeftUnreadOnlyWhereTheNameLeavesTheEntryOut) {
    const struct {
        const char *pattern, *name;
        bool invert;
        int wanted;
    } cases[] = {
        {"*.*", "README.TXT", false, 1}, {"*.*", "README", false, 0},  {"*.*", "README", true, 1},
        {"*.*", "README.TXT", true, 1},  {"a*", "BETA.TXT", false, 0}, {"a*", "ALPHA", false, 1},
    };
    const find_record data[] = {entry("", 0x00, 0), entry("", 0x10, 0),
                                entry("", 0x27, 2147483648u, 0xFFFF, 0xFFFF)};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.name + (c.invert ? " /x" : ""));
        // Drops the criteria set by the previous case.
        option_flags = c.invert ? BRONE_INVERT : 0;
        mode_flags = 0;
        snprintf(name_pattern, sizeof name_pattern, "%s", c.pattern);
        find_record r = entry(c.name, 0, 0);
        EXPECT_EQ(entry_data_wanted(&r, name_pattern), c.wanted);
        // A wanted entry may go either way once its data is read, so only the others are checked.
        if (c.wanted) continue;
        ASSERT_EQ(brone_option("/a10", 'A'), 1);
        ASSERT_EQ(brone_option("/d=01/01/80", 'D'), 1);
        ASSERT_EQ(brone_option("/sG0", 'S'), 1);
        for (const find_record &d : data) {
            find_record full = d;
            snprintf(full.name, sizeof full.name, "%s", c.name);
            EXPECT_EQ(entry_selected(&full, name_pattern), 0);
            // The same record is tried again without criteria; they are switched back on below for
            // the next record.
            option_flags &= (uint16_t) ~(BRONE_ATTRIBUTE | BRONE_DATE);
            mode_flags &= (uint16_t)~BRONE_SIZE;
            EXPECT_EQ(entry_selected(&full, name_pattern), 0);
            option_flags |= BRONE_ATTRIBUTE | BRONE_DATE;
            mode_flags |= BRONE_SIZE;
        }
    }
}
