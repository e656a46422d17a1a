// wildcard_test.cpp - the extended wildcard matcher on its worked examples,
// on patterns that stop inside brackets (placed against an unreadable page,
// so any read past the terminator faults), and on the in-place case fold.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "frame/wildcard.h"

namespace {

int match(std::string text, std::string pattern) {
    return wildcard_match(&text[0], &pattern[0]);
}

struct example {
    const char *text;
    const char *pattern;
    int result;
};

const example examples[] = {
    {"FILE.TXT", "*.TXT", 1},
    {"FILE.TXT", "*.*", 1},
    {"FILE", "*.*", 0},
    {"FILE", "*.", 1},
    {"FILE", "*", 1},
    {"", "*", 0},
    {"abc", "abc*", 0},
    {"abc", "*c", 0},
    {"abc.def", "a*def", 1},
    {"abc.def", "a*f", 0},
    {"X.Y.Z", "*.*", 0},
    {"X.Y.Z", "*.*.*", 1},
    {".profile", "*", 0},
    {".profile", "*profile", 1},
    {"READ.ME", "R?AD.*", 1},
    {"hello\n", "hello", 0},
    {"hello\n", "hello?", 1},
    {"hello\n", "hello*", 1},
    {"say hello\n", "~hello", 1},
    {"foobar", "foo~bar", 1},
    {"bar foo", "foo~bar", 0},
    {"abc", "abc~", 0},
    {"d", "[a,d,f]", 1},
    {"z", "[a,d,f]", 0},
    {"dx", "[a,d,f]x", 1},
    {"zx", "[a,d,f]x", 0},
    {"h", "[g-k]", 1},
    {"l", "[g-k]", 0},
    {"a5", "a[0-9]", 1},
    {"a", "[a]", 0},
    {"Hello World\n", "H!ello*", 1},
    {"\\abc", "\\*", 1},
    // further cases around the same rules
    {"", "", 1},
    {"a", "", 0},
    {"", "?", 0},
    {"abc", "~", 0},       // "~" with nothing after it
    {"abc", "ab~", 0},     // the same, text left over
    {"xxabcxx", "x~b", 1}, // found anywhere in the rest
    {"abc", "~c?", 0},     // no wildcards after "~": "?" is literal
    {"ac?", "~c?", 1},
    {"d,f]", "[a,d],f]", 1}, // "]" in a separator place ends the list
    {"f", "[a,d],f]", 0},
    {"d", "[a;d]", 0},          // "[a;" is neither list nor range
    {"d", "[a,d;f]", 1},        // separators are not examined
    {"\x80", "[\x01-\x7f]", 0}, // signed: 80h orders below 01h
    {"\xff", "[\x80-\x01]", 1},
    {"a", "[\x80-\x01]", 0},
    {"FILE.", "*.", 1},    // "*" takes "FILE.", pattern's "." skipped
    {"a.b", "?.?", 1},     // "?" matches any character...
    {"a.b", "???", 1},     // ...the dot included
    {"a*b", "a\\*b", 0},   // backslash is no escape
    {"a\\xb", "a\\*b", 0}, // "*" runs to the end when no dot follows
    {"ABC", "!abc", 1},    // "!" folds the pattern as well
    {"abc", "ABC", 0},     // without "!" case counts
};

TEST(WildcardMatch, Examples) {
    for (const example &e : examples)
        EXPECT_EQ(match(e.text, e.pattern), e.result)
            << "text \"" << e.text << "\" pattern \"" << e.pattern << "\"";
}

// Two pages, the second unreadable: a string copied so that its terminator
// is the last readable byte.
class guarded_page {
  public:
    guarded_page() {
        page = (size_t)sysconf(_SC_PAGESIZE);
        base = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0);
        mprotect(base + page, page, PROT_NONE);
    }
    ~guarded_page() { munmap(base, 2 * page); }
    char *at_end(const char *text, size_t offset_from_end = 0) {
        size_t length = strlen(text);
        char *s = base + page - offset_from_end - length - 1;
        memcpy(s, text, length + 1);
        return s;
    }

  private:
    size_t page;
    char *base;
};

TEST(WildcardMatch, UnfinishedBracketsReadNothingPastTheEnd) {
    const example cases[] = {
        {"a", "[", 0},    {"ab", "a[", 0},  {"a", "[a", 0},    {"a", "[a,", 0},
        {"b", "[a,b", 0}, {"c", "[a,b", 0}, {"b", "[a,b,", 0}, {"c", "[a,b,", 0},
        {"h", "[g-", 0},  {"h", "[g-k", 0}, {"x", "[g-k", 0},  {"ax", "a[a,x", 0},
    };
    guarded_page pattern_page, text_page;
    for (const example &e : cases) {
        char *pattern = pattern_page.at_end(e.pattern);
        char *text = text_page.at_end(e.text);
        EXPECT_EQ(wildcard_match(text, pattern), e.result)
            << "text \"" << e.text << "\" pattern \"" << e.pattern << "\"";
    }
}

TEST(WildcardMatch, UnfinishedBracketsIgnoreWhatFollowsTheTerminator) {
    // Bytes after the terminator that would complete the bracket must not
    // count.
    struct {
        const char *text;
        std::string pattern;
    } cases[] = {
        {"b", std::string("[a,b\0]", 6)}, {"b", std::string("[a,\0b]", 6)},
        {"h", std::string("[g-k\0]", 6)}, {"h", std::string("[g-\0k]", 6)},
        {"a", std::string("[\0a,a]", 6)}, {"a", std::string("[a\0a]", 5)},
    };
    for (auto &c : cases) {
        std::string text = c.text;
        std::string pattern = c.pattern;
        EXPECT_EQ(wildcard_match(&text[0], &pattern[0]), 0) << "text " << c.text;
    }
}

TEST(WildcardMatch, StarAndRangeStopAtTheTextEnd) {
    // A text whose last character is read by "*" and the range must not be
    // read past either.
    guarded_page text_page, pattern_page;
    EXPECT_EQ(wildcard_match(text_page.at_end("FILE"), pattern_page.at_end("*")), 1);
    EXPECT_EQ(wildcard_match(text_page.at_end("FILE"), pattern_page.at_end("*.*")), 0);
    EXPECT_EQ(wildcard_match(text_page.at_end("ab"), pattern_page.at_end("a[a-c]")), 1);
    EXPECT_EQ(wildcard_match(text_page.at_end("abc"), pattern_page.at_end("~bc")), 1);
    EXPECT_EQ(wildcard_match(text_page.at_end("abc"), pattern_page.at_end("~bcd")), 0);
}

TEST(WildcardMatch, BangFoldsBothBuffersInPlaceFromItsPosition) {
    char text[] = "Hello World\n";
    char pattern[] = "H!ello*";
    EXPECT_EQ(wildcard_match(text, pattern), 1);
    EXPECT_STREQ(text, "HELLO WORLD\n");
    EXPECT_STREQ(pattern, "H!ELLO*");

    char text2[] = "ab.cd";
    char pattern2[] = "a?!.cd";
    EXPECT_EQ(wildcard_match(text2, pattern2), 1);
    EXPECT_STREQ(text2, "ab.CD"); // the text from where the "!" was met
    EXPECT_STREQ(pattern2, "a?!.CD");

    // Only the letters a to z change.
    char text3[] = "x\xe4y-z";
    char pattern3[] = "!~Z";
    EXPECT_EQ(wildcard_match(text3, pattern3), 1);
    EXPECT_STREQ(text3, "X\xe4Y-Z");

    // A match that fails before the "!" leaves both untouched.
    char text4[] = "abc";
    char pattern4[] = "x!bc";
    EXPECT_EQ(wildcard_match(text4, pattern4), 0);
    EXPECT_STREQ(text4, "abc");
    EXPECT_STREQ(pattern4, "x!bc");
}

} // namespace
