// mesk_value_test.cpp - MESK's write values and operators, called directly.
#include <gtest/gtest.h>

#include "tools/file_attributes/attr_value.h"

namespace {

// Leading blanks, a sign and a 0x prefix are accepted, and reading stops at the first character
// that is no hex digit: "2Fx" gives 0x2F, and "0xg" gives 0.
TEST(AttrValue, ReadsAsFormattedHexInputDoes) {
    const struct {
        const char *text;
        unsigned value;
    } accepted[] = {
        {"20", 0x20},   {"1", 0x01},   {"ff", 0xFF},   {"FF", 0xFF},       {"2Fx", 0x2F},
        {"  21", 0x21}, {"\t7", 0x07}, {"0x1f", 0x1F}, {"0X10", 0x10},     {"0", 0},
        {"0xg", 0},     {"+5", 0x05},  {"-0", 0},      {"00000021", 0x21},
    };
    for (const auto &c : accepted) {
        // The start value lies outside the byte range, so a result that was never stored cannot
        // pass for an expected one.
        unsigned value = 0xDEAD;
        EXPECT_EQ(parse_attr_value(c.text, &value), 1) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// A refused text returns 0 and leaves the caller's value as it was. "100" is 0x100, one past the
// largest byte.
TEST(AttrValue, RefusesWhatIsNoByte) {
    for (const char *text : {"100", "fff", "1FF", "xyz", "", " ", "-1", "-FF", "+", "-", "g1",
                             "0x100", "123456789abcdef"}) {
        unsigned value = 0x33;
        EXPECT_EQ(parse_attr_value(text, &value), 0) << "\"" << text << "\"";
        EXPECT_EQ(value, 0x33u) << text;
    }
}

// '+' sets bits, '-' clears them and '=' replaces the old value. Setting a bit twice changes
// nothing (0x21 + 0x01 is 0x21), nor does clearing one that is not set.
TEST(AttrValue, Operators) {
    const struct {
        unsigned old;
        char op;
        unsigned value;
        unsigned result;
    } cases[] = {
        {0x20, '+', 0x01, 0x21}, {0x21, '+', 0x01, 0x21}, {0x21, '-', 0x21, 0x00},
        {0x23, '-', 0x01, 0x22}, {0x20, '-', 0x01, 0x20}, {0x37, '=', 0x02, 0x02},
        {0x00, '=', 0x00, 0x00}, {0x20, '-', 0xFF, 0x00},
    };
    for (const auto &c : cases) {
        unsigned result = 0xDEAD;
        EXPECT_EQ(combine_attributes(c.old, c.op, c.value, &result), 1) << c.op;
        EXPECT_EQ(result, c.result) << std::hex << c.old << c.op << c.value;
    }
    unsigned result = 0xDEAD;
    for (char op : {'*', 'x', '\0', '/'})
        EXPECT_EQ(combine_attributes(0x20, op, 1, &result), 0);
    EXPECT_EQ(result, 0xDEADu);
}

} // namespace
