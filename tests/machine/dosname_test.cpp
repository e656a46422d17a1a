// The DOS name rules both back ends share: a search record's name parsed in
// one pass gives what the component parser gives for the same text.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "machine/names/dosname.h"

namespace {

bool record_parse(const std::string &text, fcb_name *out) {
    char name[13] = {};
    memcpy(name, text.data(), std::min(text.size(), sizeof name));
    return parse_record_name(name, out);
}

TEST(DosName, RecordNamesParseAsComponents) {
    const char *cases[] = {"README.TXT",    "A",          "A.B",
                           "ABCDEFGH.IJK",  "NOEXT",      "DOT.",
                           "LONG~1.JPG",    "readme.txt", "Mixed.Doc",
                           "CAF_~XYZ.TXT",  "-X.TXT",     "$$$.$$$",
                           "A B.TXT",       ".",          "..",
                           ".HIDDEN",       "A.B.C",      "A*.TXT",
                           "A?.TXT",        "A+B.TXT",    "A,B",
                           "A;B",           "A=B",        "A[B]",
                           "A|B",           "\x7F",       "\xE9T\xC9.TXT",
                           "ABCDEFGHI.TXT", "A.TEXT",     ""};
    for (const char *text : cases) {
        fcb_name by_record, by_component;
        bool record = record_parse(text, &by_record);
        bool component = parse_component(text, false, &by_component);
        EXPECT_EQ(record, component) << text;
        if (record && component) {
            EXPECT_EQ(by_record, by_component) << text;
        }
    }
}

TEST(DosName, AComponentNamesWhatItParsesTo) {
    // Every pair of a spelling and a padded name: the quick answer for a
    // spelling as a record gives it is the parser's answer.
    const char *components[] = {
        "README.TXT", "readme.txt",  "README",        "README.", "READ.TXT",
        "README.TX",  "README.TXTS", "READMEXYZ.TXT", "A",       "A.",
        "A.B",        "AB.TXT",      "ABC.TXT",       ".TXT",    "",
        "LONG~1.JPG", "A B.TXT",     "A*.TXT",        "A.B.C",   "ABCDEFGH.IJK"};
    const char *names[] = {"README  TXT", "README     ", "READ    TXT", "A          ",
                           "A       B  ", "AB      TXT", "LONG~1  JPG", "A B     TXT",
                           "ABCDEFGHIJK", "READMEXYTXT"};
    for (const char *component : components)
        for (const char *name : names) {
            fcb_name parsed;
            bool expected = parse_component(component, false, &parsed) && parsed == name;
            EXPECT_EQ(component_names(component, name), expected) << component << " / " << name;
        }
}

TEST(DosName, RecordNameFillsAllThirteenBytes) {
    // A name field with no NUL in its 13 bytes ends at the field's end.
    char name[13];
    memcpy(name, "ABCDEFGH.IJK", 12);
    name[12] = 'L';
    fcb_name out;
    ASSERT_TRUE(parse_record_name(name, &out));
    EXPECT_EQ(out, "ABCDEFGHIJK");
}

} // namespace
