// alias_levels_test.cpp - the longer aliases a folder's names take past the
// 36^3 variants of a base and extension: one hash character more and one
// base character less per level, down to a base that is all hash, and the
// form key that counts the names of one form.
#include <gtest/gtest.h>

#include <string>

#include "machine/folder/names.h"

namespace {

TEST(AliasLevelsTest, EachLevelTakesOneHashCharacterMore) {
    const struct {
        const char *host;
        int level;
        uint64_t value;
        const char *alias; // the padded 8.3 form
        const char *key;
    } cases[] = {
        {"long file name number 1.text", 0, 0, "LONG~000TEX", "LONG~3TEX"},
        {"long file name number 1.text", 1, 36 * 36 * 36 + 1, "LON~1001TEX", "LON~4TEX"},
        {"long file name number 1.text", 2, 35, "LO~0000ZTEX", "LO~5TEX"},
        {"long file name number 1.text", 3, 36, "L~000010TEX", "L~6TEX"},
        {"long file name number 1.text", 4, 0, "~0000000TEX", "~7TEX"},
        {"ab cd", 1, 0, "ABC~0000   ", "ABC~4   "}, // a base of four gives one up
        {"a b", 1, 0, "AB~0000    ", "AB~4   "},    // a short base keeps its characters
        {"a b", 2, 0, "AB~00000   ", "AB~5   "},
        {"a b", 3, 0, "A~000000   ", "A~6   "},
        {".profile", 0, 10, "PROF~00A   ", "PROF~3   "},
    };
    for (const auto &c : cases) {
        fcb_name alias = alias_with_tag(c.host, c.level, c.value);
        EXPECT_EQ(alias, c.alias) << c.host << " " << c.level;
        int level = -1;
        EXPECT_EQ(alias_form_key(alias, &level), c.key) << c.host;
        EXPECT_EQ(level, c.level) << c.host;
    }
    // Level 0 is the alias itself, salt for salt.
    EXPECT_EQ(alias_variant("My Letter.txt", 0, 3), alias_dos_name("My Letter.txt", 3));
    EXPECT_EQ(alias_level_capacity(0), 46656u);
    EXPECT_EQ(alias_level_capacity(4), 78364164096u);
}

TEST(AliasLevelsTest, OtherNamesHaveNoForm) {
    int level;
    for (const char *name :
         {"README  TXT", "A~B     TXT", "AB~12   TXT", "AB~12x  TXT", "~       "})
        EXPECT_EQ(alias_form_key(fcb_name(name).append(11 - std::string(name).size(), ' '), &level),
                  "")
            << name;
}

} // namespace
