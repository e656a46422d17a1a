// folder_test.cpp - the folder drives of the DOS machine on real temporary
// folders: DOS names and aliases, lookup, search order, entry data, the
// attribute mask, path resolution and its limits, and the DOS rules the
// machine enforces for file and directory services.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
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

namespace {

struct found {
    std::string name;
    unsigned attrib;
    uint16_t date, time;
    uint32_t size;
};

// Every entry a search for `spec` finds, in order; *first gets the code of
// find first.
std::vector<found> search(const std::string &spec, unsigned mask, int *first = nullptr) {
    std::vector<found> out;
    find_record record;
    memset(&record, 0, sizeof record);
    dos_set_dta(&record);
    int code = dos_find_first(spec.c_str(), mask);
    if (first) *first = code;
    for (int status = code; status == 0; status = dos_find_next())
        out.push_back({record.name, record.attrib, record.date, record.time, record.size});
    return out;
}

std::vector<std::string> names(const std::vector<found> &entries) {
    std::vector<std::string> out;
    for (const found &f : entries)
        out.push_back(f.name);
    return out;
}

// The whole content of a file read through the DOS services, or "<error N>".
std::string dos_content(const std::string &path) {
    int handle;
    int code = dos_open(path.c_str(), DOS_READ, &handle);
    if (code != 0) return "<error " + std::to_string(code) + ">";
    std::string content;
    char buffer[256];
    size_t got;
    while (dos_read(handle, buffer, sizeof buffer, &got) == 0 && got > 0)
        content.append(buffer, got);
    dos_close(handle);
    return content;
}

unsigned attrib_of(const std::string &path) {
    unsigned attrib = 0xFFFF;
    int code = dos_get_attr(path.c_str(), &attrib);
    return code == 0 ? attrib : 0x1000 | (unsigned)code;
}

bool owner_writable(const std::string &host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
}

void set_xattr(const std::string &host, const std::string &value) {
    ASSERT_EQ(setxattr(host.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0) << host;
}

// The binary form of user.DOSATTRIB: an empty hex text, version, the
// version again as tag, then per version the valid flags and attributes.
std::string binary_xattr(unsigned version, uint32_t flags, uint32_t attrib) {
    std::string v(2, '\0');
    v += (char)version;
    v += (char)(version >> 8);
    v += (char)version;
    v += (char)(version >> 8);
    v += std::string(2, '\0');
    auto put32 = [&v](uint32_t x) {
        for (int i = 0; i < 4; ++i)
            v += (char)(x >> (8 * i));
    };
    if (version != 1) put32(flags);
    put32(attrib);
    v += std::string(16, '\0'); // the times that follow
    return v;
}

void set_mtime(const std::string &host, int year, int month, int day, int hour, int minute,
               int second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = mktime(&t);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

uint16_t packed_date(int year, int month, int day) {
    return (uint16_t)(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t packed_time(int hour, int minute, int second) {
    return (uint16_t)((hour << 11) | (minute << 5) | (second / 2));
}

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

// ------------------------------------------------------------------ names

TEST_F(FolderTest, EveryHostNameHasOneDosNameThatLeadsBackToIt) {
    const std::vector<std::string> host_names = {
        "readme.txt",
        "Makefile",
        "A long name.text",
        "foo",
        "FOO",
        "a+b.c",
        ".profile",
        "caf\xc3\xa9.txt",
        "archive.tar.gz",
        "x.y.z",
        "NAME.TOOLONG",
        "12345678.123",
    };
    for (const std::string &n : host_names)
        write_file(host(n), n);

    std::vector<found> all = search("C:\\*.*", 0x16);
    ASSERT_EQ(all.size(), host_names.size());
    std::map<std::string, std::string> dos_of; // host name -> DOS name, by content
    for (const found &f : all) {
        std::string content = dos_content("C:\\" + f.name);
        ASSERT_EQ(dos_of.count(content), 0u) << f.name << " leads to the same file as another";
        dos_of[content] = f.name;
        EXPECT_EQ(f.size, content.size()) << f.name;
    }
    ASSERT_EQ(dos_of.size(), host_names.size());

    // Upper-cased when valid as 8.3 in ASCII.
    EXPECT_EQ(dos_of["readme.txt"], "README.TXT");
    EXPECT_EQ(dos_of["Makefile"], "MAKEFILE");
    EXPECT_EQ(dos_of["FOO"], "FOO");
    EXPECT_EQ(dos_of["12345678.123"], "12345678.123");
    // Everything else: up to four valid characters, "~", three of a hash,
    // and up to three valid characters of the last extension.
    const struct {
        const char *host;
        const char *alias;
    } aliases[] = {
        {"A long name.text", "ALON~[0-9A-Z]{3}\\.TEX"},
        {"caf\xc3\xa9.txt", "CAF_~[0-9A-Z]{3}\\.TXT"},
        {"foo", "FOO~[0-9A-Z]{3}"},
        {"a+b.c", "AB~[0-9A-Z]{3}\\.C"},
        {".profile", "PROF~[0-9A-Z]{3}"},
        {"archive.tar.gz", "ARCH~[0-9A-Z]{3}\\.GZ"},
        {"x.y.z", "XY~[0-9A-Z]{3}\\.Z"},
        {"NAME.TOOLONG", "NAME~[0-9A-Z]{3}\\.TOO"},
    };
    for (const auto &a : aliases)
        EXPECT_TRUE(std::regex_match(dos_of[a.host], std::regex(a.alias)))
            << a.host << " -> " << dos_of[a.host];

    // An alias stays the same whatever else the folder holds.
    for (const char *n : {"readme.txt", "12345678.123", "a+b.c"})
        unlink(host(n).c_str());
    for (const char *n : {"Another long name", "a-b.c", "zzz.zzzz", "FOO~ABC"})
        write_file(host(n), n);
    machine_reset();
    for (const char *n : {"A long name.text", "foo", ".profile", "archive.tar.gz"})
        EXPECT_EQ(dos_content("C:\\" + dos_of[n]), n) << dos_of[n];
    // A collision variant lasts as long as the collision: without "FOO",
    // "foo" has its own name.
    unlink(host("FOO").c_str());
    machine_reset();
    EXPECT_EQ(dos_content("C:\\FOO"), "foo");
}

// Host names are bytes: a name the suite creates with bytes of 0x80 and
// above keeps them (only a-z are upper-cased), and a search gives them back.
TEST_F(FolderTest, NamesWithHighBytesRoundTrip) {
    int handle;
    ASSERT_EQ(dos_create("C:\\\xe9t\xe9.txt", &handle), 0);
    dos_close(handle);
    ASSERT_EQ(dos_create("C:\\\xff\xe0.\x80", &handle), 0);
    dos_close(handle);
    ASSERT_EQ(dos_mkdir("C:\\\xc3\xa9"), 0);
    EXPECT_TRUE(file_exists(host("\xe9T\xe9.TXT")));
    EXPECT_TRUE(file_exists(host("\xff\xe0.\x80")));
    EXPECT_TRUE(file_exists(host("\xc3\xa9")));
    EXPECT_EQ(names(search("C:\\*.*", 0x10)),
              (std::vector<std::string>{"\xc3\xa9", "\xe9T\xe9.TXT", "\xff\xe0.\x80"}));
    EXPECT_EQ(dos_content("C:\\\xe9T\xe9.TxT"), "");
    EXPECT_EQ(dos_rename("C:\\\xff\xe0.\x80", "C:\\\xc3\xa9\\\x80"), 0);
    EXPECT_TRUE(file_exists(host("\xc3\xa9/\x80")));
}

TEST_F(FolderTest, LookupIgnoresCaseAndSeparatorKind) {
    write_file(host("SUB/Readme.Txt"), "readme");
    write_file(host("LONGFILE.TEX"), "long");
    const struct {
        const char *path;
        const char *content;
    } cases[] = {
        {"C:\\SUB\\README.TXT", "readme"},
        {"c:\\sub\\readme.txt", "readme"},
        {"C:/Sub/ReadMe.TXT", "readme"},
        {"\\sub/README.txt", "readme"},
        {"sub\\readme.txt", "readme"},
        {"C:sub\\.\\readme.txt", "readme"},
        {"C:\\SUB\\..\\SUB\\README.TXT", "readme"},
        {"C:\\SUB\\READMEX.TXT", "<error 2>"},
        {"C:\\SUB\\README.TXT\\X", "<error 3>"},
        // DOS cuts a long base to 8 characters and an extension to 3.
        {"C:\\longfilename.text", "long"},
        {"C:\\SUB\\READ*.TXT", "<error 2>"}, // no wildcards outside a search
    };
    for (const auto &c : cases)
        EXPECT_EQ(dos_content(c.path), c.content) << c.path;
}

// Calls on one directory after another resolve each path in full: the
// directory a path names depends on its own text, the current directory,
// and what the machine has renamed since.
TEST_F(FolderTest, SuccessiveLookupsFollowTheirOwnPaths) {
    write_file(host("A.TXT"), "root");
    write_file(host("SUB/A.TXT"), "sub");
    write_file(host("SUB/DEEP/A.TXT"), "deep");
    const struct {
        const char *current, *path, *content;
    } cases[] = {
        {"\\", "C:\\SUB\\A.TXT", "sub"},
        {"\\", "C:\\SUB\\B.TXT", "<error 2>"},
        {"\\", "C:\\SUB\\a.txt", "sub"},
        {"\\", "C:\\SUB\\..\\A.TXT", "root"},
        {"\\", "SUB\\A.TXT", "sub"},
        {"\\SUB", "SUB\\A.TXT", "<error 3>"},
        {"\\SUB", "A.TXT", "sub"},
        {"\\SUB\\DEEP", "A.TXT", "deep"},
        {"\\SUB\\DEEP", "..\\A.TXT", "sub"},
        {"\\SUB\\DEEP", "C:A.TXT", "deep"},
        {"\\", "C:A.TXT", "root"},
        {"\\", "C:\\SUB\\DEEP\\A.TXT", "deep"},
        {"\\", "C:\\SUB\\DEEP\\.", "<error 5>"},
    };
    for (const auto &c : cases) {
        machine_set_current_dir(2, c.current);
        EXPECT_EQ(dos_content(c.path), c.content) << c.current << " " << c.path;
    }
    machine_set_current_dir(2, "\\");
    ASSERT_EQ(dos_content("C:\\SUB\\DEEP\\A.TXT"), "deep");
    ASSERT_EQ(dos_rename("C:\\SUB", "C:\\OTHER"), 0);
    EXPECT_EQ(dos_content("C:\\SUB\\DEEP\\A.TXT"), "<error 3>");
    EXPECT_EQ(dos_content("C:\\OTHER\\DEEP\\A.TXT"), "deep");
    ASSERT_EQ(dos_mkdir("C:\\SUB"), 0);
    EXPECT_EQ(dos_content("C:\\SUB\\A.TXT"), "<error 2>");
    EXPECT_EQ(dos_content("C:\\OTHER\\A.TXT"), "sub");
}

TEST_F(FolderTest, CollisionsGiveTheLaterHostNameAVariant) {
    // All three upper-case to ABC.TXT: "ABC.TXT" is first in host-name
    // order and keeps it; the others take distinct variants.
    for (const char *n : {"abc.txt", "ABC.TXT", "Abc.txt"})
        write_file(host(n), n);
    std::vector<std::string> found_names = names(search("C:\\*.*", 0));
    ASSERT_EQ(found_names.size(), 3u);
    EXPECT_EQ(std::set<std::string>(found_names.begin(), found_names.end()).size(), 3u);
    EXPECT_EQ(dos_content("C:\\ABC.TXT"), "ABC.TXT");
    for (const std::string &n : found_names)
        if (n != "ABC.TXT") {
            EXPECT_TRUE(std::regex_match(n, std::regex("ABC~[0-9A-Z]{3}\\.TXT"))) << n;
        }
}

// ------------------------------------------------------------------ order

TEST_F(FolderTest, DotEntriesFirstBelowTheRootThenDosNameOrder) {
    for (const char *n : {"b.txt", "A!", "a.txt", "AB", "a", "SUB/z", "SUB/Y.TXT", "SUB/x"})
        write_file(host(n), "");
    EXPECT_EQ(names(search("C:\\*.*", 0x10)),
              (std::vector<std::string>{"A", "A.TXT", "A!", "AB", "B.TXT", "SUB"}));
    EXPECT_EQ(names(search("C:\\SUB\\*.*", 0x10)),
              (std::vector<std::string>{".", "..", "X", "Y.TXT", "Z"}));
    // Without the directory bit in the mask "." and ".." are not found.
    EXPECT_EQ(names(search("C:\\SUB\\*.*", 0)), (std::vector<std::string>{"X", "Y.TXT", "Z"}));
    std::vector<found> dots = search("C:\\SUB\\.", 0x10);
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_EQ(dots[0].attrib, 0x10u);
}

// ------------------------------------------------------------------ entry data

TEST_F(FolderTest, AttributeByteFromPermissionsAndDosattrib) {
    struct attrib_case {
        const char *name;
        bool directory;
        mode_t mode;
        std::string xattr; // "" for none
        unsigned expected;
    };
    const attrib_case cases[] = {
        {"PLAIN.TXT", false, 0644, "", 0x20},
        {"RO.TXT", false, 0444, "", 0x21},
        {".hidden", false, 0644, "", 0x22},
        {"DIR", true, 0755, "", 0x10},
        {".git", true, 0755, "", 0x12},
        {"ROD", true, 0555, "", 0x11},
        {"TEXT.TXT", false, 0644, "0x22", 0x22},
        {"TEXTNUL.TXT", false, 0644, std::string("0x7\0", 4), 0x07},
        {"ZERO.TXT", false, 0644, "0x0", 0x00},
        {"XRO.TXT", false, 0644, "0x21", 0x21},
        {".shown", false, 0644, "0x20", 0x20}, // the attribute overrides the dot rule
        {"XDIR", true, 0755, "0x16", 0x16},
        {"BIN4.TXT", false, 0644, binary_xattr(4, 0x11, 0x27), 0x27},
        {"BIN3.TXT", false, 0644, binary_xattr(3, 0x01, 0x04), 0x04},
        {"BIN1.TXT", false, 0644, binary_xattr(1, 0, 0x02), 0x02},
        {"BINNO.TXT", false, 0644, binary_xattr(4, 0x10, 0x27), 0x20}, // attributes not valid
        {"GARBAGE.TXT", false, 0644, "junk", 0x20},
    };
    for (const attrib_case &c : cases) {
        std::string h = host(c.name);
        if (c.directory)
            make_dir(h);
        else
            write_file(h, "data");
        if (!c.xattr.empty()) set_xattr(h, c.xattr);
        chmod(h.c_str(), c.mode);
    }
    std::map<std::string, unsigned> by_name;
    for (const found &f : search("C:\\*.*", 0x16))
        by_name[f.name] = f.attrib;
    for (const attrib_case &c : cases) {
        std::string dos = c.name;
        if (c.name[0] == '.') { // a dot name: its alias begins with what follows the dot
            std::string prefix;
            for (const char *p = c.name + 1; *p && prefix.size() < 4; ++p)
                prefix += (char)toupper((unsigned char)*p);
            dos.clear();
            for (const auto &e : by_name)
                if (e.first.compare(0, prefix.size() + 1, prefix + "~") == 0) dos = e.first;
        }
        ASSERT_FALSE(dos.empty()) << c.name;
        EXPECT_EQ(by_name[dos], c.expected) << c.name;
        EXPECT_EQ(attrib_of("C:\\" + dos), c.expected) << c.name;
    }
}

TEST_F(FolderTest, DatesTimesAndSizes) {
    struct date_case {
        const char *name;
        int year, month, day, hour, minute, second;
        uint16_t date, time;
    };
    const date_case cases[] = {
        {"A.TXT", 2001, 2, 3, 4, 5, 7, packed_date(2001, 2, 3), packed_time(4, 5, 6)},
        {"B.TXT", 1980, 1, 1, 0, 0, 0, packed_date(1980, 1, 1), 0},
        {"OLD.TXT", 1975, 6, 1, 12, 0, 0, packed_date(1980, 1, 1), 0},
        {"LATE.TXT", 2107, 12, 31, 23, 59, 59, packed_date(2107, 12, 31), packed_time(23, 59, 58)},
        {"FUTURE.TXT", 2200, 1, 1, 0, 0, 0, packed_date(2107, 12, 31), packed_time(23, 59, 58)},
    };
    for (const date_case &c : cases) {
        write_file(host(c.name), c.name);
        set_mtime(host(c.name), c.year, c.month, c.day, c.hour, c.minute, c.second);
    }
    make_dir(host("SUB"));
    std::map<std::string, found> by_name;
    for (const found &f : search("C:\\*.*", 0x10))
        by_name[f.name] = f;
    for (const date_case &c : cases) {
        EXPECT_EQ(by_name[c.name].date, c.date) << c.name;
        EXPECT_EQ(by_name[c.name].time, c.time) << c.name;
        EXPECT_EQ(by_name[c.name].size, strlen(c.name)) << c.name;
    }
    EXPECT_EQ(by_name["SUB"].size, 0u);

    // Sizes past 4 GiB - 1 are clamped (a sparse file costs no space).
    int fd = open(host("HUGE.DAT").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 5LL << 30), 0);
    close(fd);
    std::vector<found> huge = search("C:\\HUGE.DAT", 0);
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_EQ(huge[0].size, 0xFFFFFFFFu);
}

// ------------------------------------------------------------------ searches

TEST_F(FolderTest, AttributeMaskAndPatterns) {
    write_file(host("PLAIN.TXT"), "");
    write_file(host("RO.TXT"), "");
    chmod(host("RO.TXT").c_str(), 0444);
    write_file(host("ARC.DOC"), "");
    write_file(host("NOEXT"), "");
    write_file(host("HID.TXT"), "");
    set_xattr(host("HID.TXT"), "0x22");
    write_file(host("SYS.TXT"), "");
    set_xattr(host("SYS.TXT"), "0x24");
    make_dir(host("DIR.TXT"));
    make_dir(host("HDIR"));
    set_xattr(host("HDIR"), "0x12");
    struct mask_case {
        const char *spec;
        unsigned mask;
        std::vector<std::string> expected;
        int code;
    };
    const mask_case cases[] = {
        {"*.*", 0x00, {"ARC.DOC", "NOEXT", "PLAIN.TXT", "RO.TXT"}, 0},
        {"*.*", 0x21, {"ARC.DOC", "NOEXT", "PLAIN.TXT", "RO.TXT"}, 0},
        {"*.TXT", 0x02, {"HID.TXT", "PLAIN.TXT", "RO.TXT"}, 0},
        {"*.TXT", 0x04, {"PLAIN.TXT", "RO.TXT", "SYS.TXT"}, 0},
        {"*.TXT", 0x10, {"DIR.TXT", "PLAIN.TXT", "RO.TXT"}, 0},
        {"*.*", 0x10, {"ARC.DOC", "DIR.TXT", "NOEXT", "PLAIN.TXT", "RO.TXT"}, 0},
        {"*.*", 0x12, {"ARC.DOC", "DIR.TXT", "HDIR", "HID.TXT", "NOEXT", "PLAIN.TXT", "RO.TXT"}, 0},
        {"*.*",
         0xFF,
         {"ARC.DOC", "DIR.TXT", "HDIR", "HID.TXT", "NOEXT", "PLAIN.TXT", "RO.TXT", "SYS.TXT"},
         0},
        {"*.*", 0x08, {}, 0x12}, // the label alone: a folder has none
        // "*" fills the rest of its part; "?" matches a padding blank too.
        {"*", 0x00, {"NOEXT"}, 0},
        {"*.", 0x00, {"NOEXT"}, 0},
        {"P*", 0x00, {}, 0x12},
        {"P*.*", 0x00, {"PLAIN.TXT"}, 0},
        {"?????.TXT", 0x00, {"PLAIN.TXT", "RO.TXT"}, 0},
        {"R?.TXT", 0x00, {"RO.TXT"}, 0},
        {"RO??????.T?T", 0x00, {"RO.TXT"}, 0},
        {"*.?O?", 0x00, {"ARC.DOC"}, 0},
        {"plain.txt", 0x00, {"PLAIN.TXT"}, 0},
        {"P*X.TXT", 0x00, {"PLAIN.TXT"}, 0}, // after "*" the rest of the base is covered
        {"NOSUCH.*", 0x00, {}, 0x12},
        {"NODIR\\*.*", 0x00, {}, 0x03},
        {"PLAIN.TXT\\*.*", 0x00, {}, 0x03},
        {"PLAIN.TXT\\A.B.C", 0x00, {}, 0x03}, // no directory comes before a bad name
        {"PLAIN.TXT\\*.*", 0x08, {}, 0x03},
        {"HDIR\\*.*", 0x08, {}, 0x12},
        {"C:\\", 0x10, {}, 0x03},
        {"A.B.C", 0x00, {}, 0x02},
    };
    for (const mask_case &c : cases) {
        int code = -1;
        std::vector<std::string> got = names(search(std::string("C:\\") + c.spec, c.mask, &code));
        if (std::string(c.spec) == "C:\\") got = names(search(c.spec, c.mask, &code));
        EXPECT_EQ(got, c.expected) << c.spec << " mask " << c.mask;
        EXPECT_EQ(code, c.code) << c.spec << " mask " << c.mask;
    }
}

TEST_F(FolderTest, SeveralRecordsSearchAtOnce) {
    for (const char *n : {"A/1", "A/2", "B/3", "C/4", "C/5"})
        write_file(host(n), "");
    // One record per level, as a directory walker keeps them: each goes on
    // where it stood after the deeper searches ended.
    find_record outer, inner;
    std::vector<std::string> walk;
    dos_set_dta(&outer);
    for (int s = dos_find_first("C:\\*.*", 0x10); s == 0;
         dos_set_dta(&outer), s = dos_find_next()) {
        walk.push_back(outer.name);
        dos_set_dta(&inner);
        for (int t = dos_find_first((std::string("C:\\") + outer.name + "\\*.*").c_str(), 0);
             t == 0; t = dos_find_next())
            walk.push_back(std::string(outer.name) + "\\" + inner.name);
    }
    EXPECT_EQ(walk,
              (std::vector<std::string>{"A", "A\\1", "A\\2", "B", "B\\3", "C", "C\\4", "C\\5"}));
    // The end stays the end; the end of a search is 12h.
    dos_set_dta(&outer);
    EXPECT_EQ(dos_find_next(), 0x12);
    EXPECT_EQ(error_number, 2);

    // A record started again begins a new search.
    dos_set_dta(&outer);
    ASSERT_EQ(dos_find_first("C:\\*.*", 0x10), 0);
    ASSERT_EQ(dos_find_first("C:\\C\\*.*", 0), 0);
    EXPECT_STREQ(outer.name, "4");
    ASSERT_EQ(dos_find_next(), 0);
    EXPECT_STREQ(outer.name, "5");
    EXPECT_EQ(dos_find_next(), 0x12);
}

// A names search gives every name and directory bit exactly and reads the
// rest of an entry only where that takes it (a directory, a link, "."); what
// dos_find_complete fills in is what dos_find_first gives, and the identity
// of each entry is that of its path.
TEST_F(FolderTest, NamesSearchIsExactInNameAndDirectoryBitAndCompletesOnRequest) {
    write_file(host("PLAIN.TXT"), "12345");
    write_file(host("HIDDEN.TXT"), "h");
    set_xattr(host("HIDDEN.TXT"), "0x22");
    write_file(host("RO.TXT"), "r");
    chmod(host("RO.TXT").c_str(), 0444);
    make_dir(host("DIR/SUB"));
    make_dir(host("HIDDIR"));
    set_xattr(host("HIDDIR"), "0x12");
    ASSERT_EQ(symlink("DIR", host("TODIR").c_str()), 0);
    ASSERT_EQ(symlink("PLAIN.TXT", host("TOFILE").c_str()), 0);
    ASSERT_EQ(symlink("NOWHERE", host("DANGLING").c_str()), 0);
    set_mtime(host("PLAIN.TXT"), 2001, 2, 3, 4, 5, 6);

    for (const char *dir : {"C:\\", "C:\\DIR\\"}) {
        std::string spec = std::string(dir) + "*.*";
        std::vector<found> full = search(spec, 0xFF);
        ASSERT_FALSE(full.empty());
        find_record record;
        memset(&record, 0, sizeof record);
        dos_set_dta(&record);
        size_t i = 0;
        for (int status = dos_find_first_names(spec.c_str(), 0xFF); status == 0;
             status = dos_find_next(), ++i) {
            ASSERT_LT(i, full.size());
            const found &f = full[i];
            SCOPED_TRACE(f.name);
            EXPECT_EQ(record.name, f.name);
            EXPECT_EQ(record.attrib & ATTR_DIRECTORY, f.attrib & ATTR_DIRECTORY);
            bool dotdot = f.name == "..";
            if ((f.attrib & ATTR_DIRECTORY) && !dotdot) {
                EXPECT_EQ(record.attrib, f.attrib); // exact, for NUVRA's plain-directory test
                EXPECT_EQ(uint16_t{record.date}, f.date);
                EXPECT_EQ(uint16_t{record.time}, f.time);
            }
            dos_entry_key by_search, by_path;
            ASSERT_EQ(dos_find_entry_key(&by_search), 0);
            std::string path = std::string(dir) + (f.name == "." ? "" : f.name);
            if (dotdot) path = "C:\\";
            ASSERT_EQ(dos_entry_key_of(path.c_str(), &by_path), 0) << path;
            EXPECT_EQ(by_search.dev, by_path.dev);
            EXPECT_EQ(by_search.ino, by_path.ino);
            ASSERT_EQ(dos_find_complete(), 0);
            EXPECT_EQ(record.attrib, f.attrib);
            EXPECT_EQ(uint16_t{record.date}, f.date);
            EXPECT_EQ(uint16_t{record.time}, f.time);
            EXPECT_EQ(uint32_t{record.size}, f.size);
        }
        EXPECT_EQ(i, full.size());
    }

    // A plain file is not read: its other fields wait for dos_find_complete.
    find_record record;
    dos_set_dta(&record);
    ASSERT_EQ(dos_find_first_names("C:\\PLAIN.TXT", 0xFF), 0);
    EXPECT_EQ(record.attrib, 0u);
    EXPECT_EQ(uint32_t{record.size}, 0u);
    ASSERT_EQ(dos_find_complete(), 0);
    EXPECT_EQ(record.attrib, (unsigned)ATTR_ARCHIVE);
    EXPECT_EQ(uint32_t{record.size}, 5u);
    EXPECT_EQ(uint16_t{record.date}, packed_date(2001, 2, 3));

    // A mask that passes some entries by needs their attributes: the
    // records are then those of dos_find_first, hidden entries left out.
    std::vector<found> plain = search("C:\\*.*", 0x00);
    memset(&record, 0, sizeof record);
    dos_set_dta(&record);
    size_t i = 0;
    for (int status = dos_find_first_names("C:\\*.*", 0x00); status == 0;
         status = dos_find_next(), ++i) {
        ASSERT_LT(i, plain.size());
        EXPECT_EQ(record.name, plain[i].name);
        EXPECT_EQ(record.attrib, plain[i].attrib);
        EXPECT_EQ(uint32_t{record.size}, plain[i].size);
    }
    EXPECT_EQ(i, plain.size());

    // No search under way: nothing to complete or identify.
    EXPECT_EQ(dos_find_complete(), 0x12);
    dos_entry_key key;
    EXPECT_EQ(dos_find_entry_key(&key), 0x12);
}

// Get attributes of the entry a search has just returned takes what the
// search read; every change the machine makes, and time, end that.
TEST_F(FolderTest, GetAttributesAfterASearchIsWhatTheEntryHolds) {
    write_file(host("A.TXT"), "a");
    write_file(host("B.TXT"), "b");
    set_xattr(host("B.TXT"), "0x22");
    write_file(host("C.TXT"), "c");
    set_xattr(host("C.TXT"), "0x0");
    make_dir(host("SUB"));
    write_file(host("SUB/A.TXT"), "s");
    set_xattr(host("SUB/A.TXT"), "0x24");

    find_record record;
    dos_set_dta(&record);
    ASSERT_EQ(dos_find_first("C:\\A.TXT", 0x27), 0);
    EXPECT_EQ(attrib_of("C:\\A.TXT"), 0x20u);
    EXPECT_EQ(attrib_of("C:\\a.txt"), 0x20u);      // another spelling of it
    EXPECT_EQ(attrib_of("C:\\B.TXT"), 0x22u);      // another entry of the directory
    EXPECT_EQ(attrib_of("C:\\SUB\\A.TXT"), 0x24u); // one of another directory
    EXPECT_EQ(attrib_of("C:\\NONE.TXT"), 0x1002u);
    EXPECT_EQ(dos_set_attr("C:\\A.TXT", 0x21), 0);
    EXPECT_EQ(attrib_of("C:\\A.TXT"), 0x21u);

    // Opening for writing marks the file for backup.
    ASSERT_EQ(dos_find_first("C:\\C.TXT", 0x27), 0);
    EXPECT_EQ(attrib_of("C:\\C.TXT"), 0x00u);
    int handle;
    ASSERT_EQ(dos_open("C:\\C.TXT", DOS_WRITE, &handle), 0);
    EXPECT_EQ(attrib_of("C:\\C.TXT"), 0x20u);
    dos_close(handle);

    // Another program's change shows once the search's read is no longer
    // a moment ago.
    ASSERT_EQ(dos_find_first("C:\\B.TXT", 0x27), 0);
    set_xattr(host("B.TXT"), "0x24");
    usleep(250000);
    EXPECT_EQ(attrib_of("C:\\B.TXT"), 0x24u);

    // A file-spec expansion with each match's attributes, as MESK makes it.
    std::vector<std::string> seen;
    for (int status = dos_find_first("C:\\*.TXT", 0x27); status == 0; status = dos_find_next())
        seen.push_back(std::string(record.name) + "=" +
                       std::to_string(attrib_of(std::string("C:\\") + record.name)));
    EXPECT_EQ(seen, (std::vector<std::string>{"A.TXT=33", "B.TXT=36", "C.TXT=32"}));
}

// What an open gives: the file's content, "opened" for an open for
// writing, or "<error N>".
std::string open_result(const std::string &path, int access) {
    if (access == DOS_READ) return dos_content(path);
    int handle;
    int code = dos_open(path.c_str(), access, &handle);
    if (code != 0) return "<error " + std::to_string(code) + ">";
    dos_close(handle);
    return "opened";
}

// Searches `dir` + "*.*" as a file-spec expansion does, up to the entry
// `name`, and opens it by the path the expansion builds, after `change`
// (another program's, between the search and the open).
std::string open_after_search(const std::string &dir, const std::string &name, int access,
                              const std::function<void()> &change) {
    find_record record;
    memset(&record, 0, sizeof record);
    dos_set_dta(&record);
    int status = dos_find_first((dir + "*.*").c_str(), 0x16);
    while (status == 0 && name != record.name)
        status = dos_find_next();
    if (status != 0) return "<not found " + std::to_string(status) + ">";
    if (change) change();
    return open_result(dir + record.name, access);
}

// An open of the entry a search has just returned gives what any open of
// it gives, in every case, also when another program changed the entry
// between the two.
TEST_F(FolderTest, OpeningWhatASearchHasJustReturnedActsAsAnyOpen) {
    write_file(host("SECRET.TXT"), "secret");
    const std::string sub = host("DRIVE/SUB/");
    write_file(sub + "PLAIN.TXT", "plain");
    write_file(sub + "OTHER.TXT", "other");
    make_dir(sub + "DIR");
    ASSERT_EQ(symlink("../../SECRET.TXT", (sub + "OUT.TXT").c_str()), 0);
    ASSERT_EQ(symlink("PLAIN.TXT", (sub + "IN.TXT").c_str()), 0);
    ASSERT_EQ(mkfifo((sub + "P.TXT").c_str(), 0644), 0);
    setenv("ORVANDEL_D", host("DRIVE").c_str(), 1);

    auto read_only = [](const std::string &path) { ASSERT_EQ(chmod(path.c_str(), 0444), 0); };
    auto replace = [](const std::string &path, const std::function<void()> &make) {
        ASSERT_EQ(unlink(path.c_str()), 0);
        make();
    };
    struct open_case {
        std::string name;                                      // in D:\SUB
        std::function<void(const std::string &)> make, change; // on its host path
        int access;
        std::string expected;
    };
    const open_case cases[] = {
        {"PLAIN.TXT", nullptr, nullptr, DOS_READ, "plain"},
        {"W.TXT", [](const std::string &p) { write_file(p, "w"); }, nullptr, DOS_WRITE, "opened"},
        {"RO.TXT",
         [&](const std::string &p) {
             write_file(p, "ro");
             read_only(p);
         },
         nullptr, DOS_READ, "ro"},
        {"ROW.TXT",
         [&](const std::string &p) {
             write_file(p, "ro");
             read_only(p);
         },
         nullptr, DOS_WRITE, "<error 5>"},
        {"ROX.TXT",
         [](const std::string &p) {
             write_file(p, "ro");
             set_xattr(p, "0x21");
         },
         nullptr, DOS_WRITE, "<error 5>"},
        {"DIR", nullptr, nullptr, DOS_READ, "<error 5>"},
        {"P.TXT", nullptr, nullptr, DOS_READ, "<error 5>"},
        {"P.TXT", nullptr, nullptr, DOS_WRITE, "<error 5>"},
        {"OUT.TXT", nullptr, nullptr, DOS_READ, "<error 5>"},
        {"IN.TXT", nullptr, nullptr, DOS_READ, "plain"},
        // Changed by another program after the search.
        {"GONE.TXT", [](const std::string &p) { write_file(p, "gone"); },
         [](const std::string &p) { ASSERT_EQ(unlink(p.c_str()), 0); }, DOS_READ, "<error 2>"},
        {"SWAP.TXT", [](const std::string &p) { write_file(p, "old"); },
         [](const std::string &p) {
             write_file(p + ".new", "new");
             ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
         },
         DOS_READ, "new"},
        {"TODIR.TXT", [](const std::string &p) { write_file(p, "f"); },
         [&](const std::string &p) { replace(p, [&] { make_dir(p); }); }, DOS_READ, "<error 5>"},
        {"TOFIFO.TXT", [](const std::string &p) { write_file(p, "f"); },
         [&](const std::string &p) { replace(p, [&] { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }); },
         DOS_READ, "<error 5>"},
        {"LATE.TXT", [](const std::string &p) { write_file(p, "f"); }, read_only, DOS_WRITE,
         "<error 5>"},
        {"LATEX.TXT", [](const std::string &p) { write_file(p, "f"); },
         [](const std::string &p) { set_xattr(p, "0x21"); }, DOS_WRITE, "<error 5>"},
        {"RETARGET.TXT",
         [](const std::string &p) { ASSERT_EQ(symlink("PLAIN.TXT", p.c_str()), 0); },
         [&](const std::string &p) {
             replace(p, [&] { ASSERT_EQ(symlink("OTHER.TXT", p.c_str()), 0); });
         },
         DOS_READ, "other"},
        {"LINKDIR.TXT", [](const std::string &p) { ASSERT_EQ(symlink("PLAIN.TXT", p.c_str()), 0); },
         [&](const std::string &p) {
             replace(p, [&] { ASSERT_EQ(symlink("DIR", p.c_str()), 0); });
         },
         DOS_READ, "<error 5>"},
        // A link that leads outside now, put there or pointed there after
        // the search, is refused as any such link.
        {"TOOUT.TXT", [](const std::string &p) { write_file(p, "f"); },
         [&](const std::string &p) {
             replace(p, [&] { ASSERT_EQ(symlink("../../SECRET.TXT", p.c_str()), 0); });
         },
         DOS_READ, "<error 5>"},
        {"LNKOUT.TXT", [](const std::string &p) { ASSERT_EQ(symlink("PLAIN.TXT", p.c_str()), 0); },
         [&](const std::string &p) {
             replace(p, [&] { ASSERT_EQ(symlink("../../SECRET.TXT", p.c_str()), 0); });
         },
         DOS_READ, "<error 5>"},
    };
    for (const open_case &c : cases) {
        SCOPED_TRACE(c.name + (c.access == DOS_READ ? " read" : " write"));
        std::string path = sub + c.name;
        if (c.make) c.make(path);
        machine_reset();
        std::function<void()> change;
        if (c.change) change = [&] { c.change(path); };
        EXPECT_EQ(open_after_search("D:\\SUB\\", c.name, c.access, change), c.expected);
        // And with no search before it, the entry as it is now.
        machine_reset();
        EXPECT_EQ(open_result("D:\\SUB\\" + c.name, c.access), c.expected);
    }
    EXPECT_EQ(read_file(host("SECRET.TXT")), "secret");

    // A protected drive opens for reading only, right after a search too.
    setenv("ORVANDEL_PROTECT", "D", 1);
    machine_reset();
    EXPECT_EQ(open_after_search("D:\\SUB\\", "PLAIN.TXT", DOS_WRITE, nullptr), "<error 5>");
    EXPECT_EQ(open_after_search("D:\\SUB\\", "PLAIN.TXT", DOS_READ, nullptr), "plain");
}

// A copy moves the rest of the source to the target's position, as a loop
// of reads and writes does, whatever way the machine moves it.
TEST_F(FolderTest, CopyDataMovesTheRestOfTheSourceAsReadsAndWritesWould) {
    std::string data;
    for (int i = 0; i < 300000; ++i)
        data += (char)('0' + i % 64);
    write_file(host("BIG.DAT"), data);
    write_file(host("EMPTY.DAT"), "");
    char buffer[4096];
    struct copy_case {
        const char *from;
        size_t skip;      // bytes read from the source first
        const char *lead; // written to the target first
        std::string want; // the target then
    } cases[] = {
        {"C:\\BIG.DAT", 0, "", data},
        {"C:\\BIG.DAT", 1000, "xy", "xy" + data.substr(1000)},
        {"C:\\BIG.DAT", data.size(), "z", "z"},
        {"C:\\EMPTY.DAT", 0, "", ""},
    };
    for (const copy_case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.skip));
        int from, to, failed = -5;
        ASSERT_EQ(dos_open(c.from, DOS_READ, &from), 0);
        ASSERT_EQ(dos_create("C:\\OUT.DAT", &to), 0);
        size_t done;
        std::vector<char> skipped(c.skip + 1);
        if (c.skip) {
            ASSERT_EQ(dos_read(from, skipped.data(), c.skip, &done), 0);
        }
        ASSERT_EQ(dos_write(to, c.lead, strlen(c.lead), &done), 0);
        EXPECT_EQ(dos_copy_data(from, to, buffer, sizeof buffer, &failed), 0);
        // Both positions are after the data: more of either goes on from there.
        EXPECT_EQ(dos_read(from, buffer, sizeof buffer, &done), 0);
        EXPECT_EQ(done, 0u);
        ASSERT_EQ(dos_write(to, "!", 1, &done), 0);
        dos_close(from);
        dos_close(to);
        EXPECT_EQ(read_file(host("OUT.DAT")), c.want + "!");
    }

    // A host file whose size the host does not give is copied whole.
    setenv("ORVANDEL_P", "/proc", 1);
    machine_reset();
    std::string version = read_file("/proc/version");
    ASSERT_FALSE(version.empty());
    int from, to, failed;
    ASSERT_EQ(dos_open("P:\\VERSION", DOS_READ, &from), 0);
    ASSERT_EQ(dos_create("C:\\OUT.DAT", &to), 0);
    EXPECT_EQ(dos_copy_data(from, to, buffer, sizeof buffer, &failed), 0);
    dos_close(from);
    dos_close(to);
    EXPECT_EQ(read_file(host("OUT.DAT")), version);

    // A target that takes no writes fails on the writing side, an unknown
    // source on the reading side.
    ASSERT_EQ(dos_open("C:\\BIG.DAT", DOS_READ, &from), 0);
    ASSERT_EQ(dos_open("C:\\OUT.DAT", DOS_READ, &to), 0);
    EXPECT_EQ(dos_copy_data(from, to, buffer, sizeof buffer, &failed), 0x06);
    EXPECT_EQ(failed, DOS_WRITE);
    dos_close(to);
    EXPECT_EQ(dos_copy_data(99, from, buffer, sizeof buffer, &failed), 0x06);
    EXPECT_EQ(failed, DOS_READ);
    dos_close(from);
    EXPECT_EQ(read_file(host("OUT.DAT")), version);
}

// ------------------------------------------------------------------ paths

// Searches left unfinished by the hundred: each still reports its entries'
// data, and they do not use up the program's descriptors.
TEST_F(FolderTest, ManyUnfinishedSearchesKeepTheirData) {
    write_file(host("D/A.TXT"), "12345");
    write_file(host("D/B.TXT"), "1");
    set_xattr(host("D/B.TXT"), "0x2");
    write_file(host("D/.dot"), "");
    std::vector<find_record> records(300);
    for (find_record &r : records) {
        dos_set_dta(&r);
        ASSERT_EQ(dos_find_first("C:\\D\\*.*", 0x02), 0);
        EXPECT_STREQ(r.name, "A.TXT");
        EXPECT_EQ(uint32_t{r.size}, 5u); // a copy: the record's fields are unaligned
        EXPECT_EQ(r.attrib, 0x20);
    }
    for (find_record &r : records) {
        dos_set_dta(&r);
        ASSERT_EQ(dos_find_next(), 0);
        EXPECT_STREQ(r.name, "B.TXT");
        EXPECT_EQ(uint32_t{r.size}, 1u);
        EXPECT_EQ(r.attrib, 0x02);
        ASSERT_EQ(dos_find_next(), 0);
        EXPECT_EQ(r.attrib, 0x22); // the dot file, hidden without an attribute
    }
    int handle;
    ASSERT_EQ(dos_open("C:\\D\\A.TXT", DOS_READ, &handle), 0);
    EXPECT_LT(handle, 100);
    dos_close(handle);
}

TEST_F(FolderTest, DotDotStaysInsideTheDrive) {
    // outside/SECRET.TXT and outside/ELSE/INSIDE.TXT lie outside the drive
    // folder root/DRIVE; DRIVE/OUT is a link to ELSE.
    write_file(host("SECRET.TXT"), "secret");
    write_file(host("ELSE/INSIDE.TXT"), "inside");
    write_file(host("DRIVE/TOP.TXT"), "top");
    ASSERT_EQ(symlink("../ELSE", host("DRIVE/OUT").c_str()), 0);
    setenv("ORVANDEL_D", host("DRIVE").c_str(), 1);

    // OUT leads outside the drive: it is entered only where the drive is
    // one of ORVANDEL_WIDE_LINKS. Either way ".." goes back up the DOS
    // path, never up from the link's target.
    for (bool wide : {false, true}) {
        if (wide)
            setenv("ORVANDEL_WIDE_LINKS", "xd", 1);
        else
            unsetenv("ORVANDEL_WIDE_LINKS");
        machine_reset();
        const struct {
            const char *path;
            const char *content;
        } cases[] = {
            {"D:\\..\\TOP.TXT", "top"},
            {"D:\\..\\..\\..\\TOP.TXT", "top"},
            {"D:..\\TOP.TXT", "top"},
            {"D:\\OUT\\INSIDE.TXT", wide ? "inside" : "<error 5>"},
            {"D:\\OUT\\..\\TOP.TXT", "top"},
            {"D:\\OUT\\..\\SECRET.TXT", "<error 2>"},
            {"D:\\OUT\\..\\..\\SECRET.TXT", "<error 2>"},
            {"D:\\..\\SECRET.TXT", "<error 2>"},
            {"D:\\..\\ELSE\\INSIDE.TXT", "<error 3>"},
        };
        for (const auto &c : cases)
            EXPECT_EQ(dos_content(c.path), c.content) << c.path << " wide " << wide;
        EXPECT_EQ(names(search("D:\\OUT\\..\\*.*", 0x10)),
                  (std::vector<std::string>{"OUT", "TOP.TXT"}));
        EXPECT_EQ(names(search("D:\\OUT\\..\\..\\*.*", 0x10)),
                  (std::vector<std::string>{"OUT", "TOP.TXT"}));
    }
    unsetenv("ORVANDEL_WIDE_LINKS");
}

TEST_F(FolderTest, PathsOfMoreThan143CharactersAreRefused) {
    // 15 levels of "\Dnnnnnnn" and "\F.TXT" after "C:" make 143 characters.
    std::string dos = "C:", hostdir = root.path;
    for (int i = 1; i <= 15; ++i) {
        char name[16];
        snprintf(name, sizeof name, "D%07d", i);
        dos += std::string("\\") + name;
        hostdir += std::string("/") + name;
    }
    write_file(hostdir + "/F.TXT", "deep");
    std::string path = dos + "\\F.TXT";
    ASSERT_EQ(path.size(), 143u);
    EXPECT_EQ(dos_content(path), "deep");
    // The same file through one character more is no path.
    std::string longer = dos + "\\.\\F.TXT";
    ASSERT_EQ(longer.size(), 145u);
    EXPECT_EQ(dos_content(longer), "<error 3>");
    EXPECT_EQ(attrib_of(longer), 0x1003u);
    EXPECT_EQ(dos_delete(longer.c_str()), 0x03);
    int code = -1;
    EXPECT_EQ(names(search(dos + "\\F.TXT", 0)), (std::vector<std::string>{"F.TXT"}));
    EXPECT_TRUE(search(dos + "\\F.TXT" + std::string(200, 'X'), 0, &code).empty());
    EXPECT_EQ(code, 0x03);
    EXPECT_TRUE(file_exists(hostdir + "/F.TXT"));
    // A relative path that grows past the limit from the current directory.
    use_machine(dos);
    EXPECT_EQ(dos_content("F.TXT"), "deep");
    write_file(hostdir + "/LONGNAME.TXT", "long");
    EXPECT_EQ(dos_content("LONGNAME.TXT"), "<error 3>"); // C:\D...\LONGNAME.TXT: 150
}

TEST_F(FolderTest, DrivesWithoutAFolder) {
    scratch_dir other;
    write_file(other / "IMAGE.IMG", std::string(1024, '\0'));
    setenv("ORVANDEL_V", (other / "IMAGE.IMG").c_str(), 1);
    setenv("ORVANDEL_M", (other / "MISSING").c_str(), 1);
    machine_reset();
    EXPECT_EQ(attrib_of("V:\\X.TXT"), 0x1015u);
    EXPECT_EQ(attrib_of("M:\\X.TXT"), 0x1003u);
    EXPECT_EQ(attrib_of("Q:\\X.TXT"), 0x1003u);
    int code;
    search("V:\\*.*", 0, &code);
    EXPECT_EQ(code, 0x15);
    search("Q:\\*.*", 0, &code);
    EXPECT_EQ(code, 0x03);
    EXPECT_EQ(dos_set_drive('Q' - 'A'), 0x0F);
    EXPECT_EQ(dos_get_drive(), 2);
    EXPECT_EQ(dos_set_drive('V' - 'A'), 0);
    EXPECT_EQ(dos_get_drive(), 'V' - 'A');
}

TEST_F(FolderTest, CurrentDirectoryText) {
    make_dir(host("WORK/SRC"));
    make_dir(host("My Documents/deep"));
    char buffer[144];
    const struct {
        const char *drive_env;
        const char *expected;
    } cases[] = {
        {"", "C:\\"},
        {"C:\\work\\src", "C:\\WORK\\SRC"},
        {"C:", "C:\\"},
        {"c:/work//src/.", "C:\\WORK\\SRC"},
        {"C:..\\..", "C:\\"},
        {"C:\\WORK\\..\\..\\..\\WORK", "C:\\WORK"},
        {"C:work", "C:\\WORK"},
        // Only a drive that exists can be current: a letter with no mapping,
        // or no letter and colon at all, leaves the drive as without it.
        {"Q:", "C:\\"},
        {"q:\\WORK", "C:\\"},
        {"C", "C:\\"},
        {"1:\\WORK", "C:\\"},
    };
    for (const auto &c : cases) {
        use_machine(c.drive_env);
        ASSERT_EQ(dos_getcwd(buffer, sizeof buffer), 0) << c.drive_env;
        EXPECT_STREQ(buffer, c.expected) << c.drive_env;
    }
    use_machine("C:\\WORK\\SRC");
    EXPECT_NE(dos_getcwd(buffer, 11), 0); // "C:\WORK\SRC" needs 12 bytes
    EXPECT_EQ(dos_getcwd(buffer, 12), 0);

    // A working directory inside the drive: its DOS path by aliases.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(host("My Documents/deep").c_str()), 0);
    use_machine("");
    int ok = dos_getcwd(buffer, sizeof buffer);
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_EQ(ok, 0);
    std::vector<std::string> top = names(search("C:\\MY*.*", 0x10));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(std::string(buffer), "C:\\" + top[0] + "\\DEEP");
}

// ------------------------------------------------------------------ services

TEST_F(FolderTest, ReadOnlyFilesAreRefusedEvenToRoot) {
    write_file(host("RO.TXT"), "kept");
    chmod(host("RO.TXT").c_str(), 0444);
    write_file(host("XRO.TXT"), "kept"); // read-only by the attribute alone
    set_xattr(host("XRO.TXT"), "0x21");
    for (const char *path : {"C:\\RO.TXT", "C:\\XRO.TXT"}) {
        int handle = -1;
        EXPECT_EQ(dos_delete(path), 0x05) << path;
        EXPECT_EQ(error_number, 13);
        EXPECT_EQ(dos_open(path, DOS_WRITE, &handle), 0x05) << path;
        EXPECT_EQ(dos_create(path, &handle), 0x05) << path;
        EXPECT_EQ(dos_content(path), "kept") << path;
    }
    EXPECT_EQ(read_file(host("RO.TXT")), "kept");
    EXPECT_EQ(read_file(host("XRO.TXT")), "kept");
}

TEST_F(FolderTest, FileAndDirectoryServiceRules) {
    write_file(host("A.TXT"), "a");
    write_file(host("B.TXT"), "b");
    write_file(host("FULL/X.TXT"), "x");
    make_dir(host("EMPTY"));
    make_dir(host("CUR"));
    scratch_dir other;
    setenv("ORVANDEL_D", other.path.c_str(), 1);
    setenv("ORVANDEL_DRIVE", "C:\\CUR", 1);
    machine_reset();
    struct service_case {
        const char *what;
        int code;
    };
    const service_case cases[] = {
        {"rename A.TXT B.TXT", dos_rename("C:\\A.TXT", "C:\\b.txt")},
        {"rename A.TXT D:", dos_rename("C:\\A.TXT", "D:\\A.TXT")},
        {"rename NONE", dos_rename("C:\\NONE.TXT", "C:\\NEW.TXT")},
        {"rename into no dir", dos_rename("C:\\A.TXT", "C:\\NODIR\\A.TXT")},
        {"rename dir elsewhere", dos_rename("C:\\EMPTY", "C:\\FULL\\EMPTY")},
        {"mkdir existing dir", dos_mkdir("C:\\FULL")},
        {"mkdir existing file", dos_mkdir("C:\\a.txt")},
        {"mkdir in no dir", dos_mkdir("C:\\NODIR\\NEW")},
        {"mkdir bad name", dos_mkdir("C:\\A+B")},
        {"rmdir non-empty", dos_rmdir("C:\\FULL")},
        {"rmdir current", dos_rmdir("C:\\CUR")},
        {"rmdir file", dos_rmdir("C:\\A.TXT")},
        {"rmdir none", dos_rmdir("C:\\NONE")},
        {"delete dir", dos_delete("C:\\EMPTY")},
        {"delete none", dos_delete("C:\\NONE.TXT")},
        {"delete in no dir", dos_delete("C:\\NODIR\\A.TXT")},
        {"set attr none", dos_set_attr("C:\\NONE.TXT", 0x20)},
    };
    const int expected[] = {0x05, 0x11, 0x02, 0x03, 0x05, 0x05, 0x05, 0x03, 0x03,
                            0x05, 0x10, 0x03, 0x03, 0x05, 0x02, 0x03, 0x02};
    ASSERT_EQ(sizeof cases / sizeof cases[0], sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i)
        EXPECT_EQ(cases[i].code, expected[i]) << cases[i].what;
    EXPECT_EQ(read_file(host("A.TXT")), "a");
    EXPECT_EQ(read_file(host("B.TXT")), "b");
    EXPECT_TRUE(file_exists(host("FULL/X.TXT")));
    EXPECT_TRUE(file_exists(host("EMPTY")));
    EXPECT_TRUE(file_exists(host("CUR")));

    // What the services do allow; new names are the upper-case DOS names.
    EXPECT_EQ(dos_mkdir("c:\\new\\"), 0);
    EXPECT_TRUE(file_exists(host("NEW")));
    EXPECT_EQ(dos_rename("C:\\a.txt", "C:\\new\\moved.txt"), 0);
    EXPECT_EQ(read_file(host("NEW/MOVED.TXT")), "a");
    EXPECT_EQ(dos_rename("C:\\EMPTY", "C:\\gone"), 0);
    EXPECT_TRUE(file_exists(host("GONE")));
    EXPECT_EQ(dos_rmdir("C:\\GONE"), 0);
    EXPECT_FALSE(file_exists(host("GONE")));
    EXPECT_EQ(dos_delete("C:\\b.TXT"), 0);
    EXPECT_FALSE(file_exists(host("B.TXT")));
    EXPECT_EQ(dos_content("C:\\B.TXT"), "<error 2>");

    int handle;
    ASSERT_EQ(dos_create("C:\\new\\out.txt", &handle), 0);
    size_t done;
    EXPECT_EQ(dos_write(handle, "hello", 5, &done), 0);
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_EQ(read_file(host("NEW/OUT.TXT")), "hello");
    ASSERT_EQ(dos_create("C:\\NEW\\OUT.TXT", &handle), 0); // truncates
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_EQ(read_file(host("NEW/OUT.TXT")), "");
    EXPECT_EQ(dos_open("C:\\NEW", DOS_READ, &handle), 0x05);
    EXPECT_EQ(dos_create("C:\\NEW", &handle), 0x05);
    EXPECT_EQ(dos_create("C:\\NODIR\\X.TXT", &handle), 0x03);

    EXPECT_EQ(dos_same_entry("C:\\new\\moved.txt", "C:\\CUR\\..\\NEW\\MOVED.TXT"), 1);
    EXPECT_EQ(dos_same_entry("C:\\NEW\\MOVED.TXT", "C:\\NEW\\OUT.TXT"), 0);
    EXPECT_EQ(dos_same_entry("C:\\NEW\\MOVED.TXT", "C:\\NONE"), 0);
}

// Handles are the machine's own numbers, not host descriptors: the lowest
// free one from 5 up, given again once closed; any other number is an
// invalid handle (06h), the standard devices' numbers among them.
TEST_F(FolderTest, HandlesAreTheMachinesOwnSmallNumbers) {
    write_file(host("A.TXT"), "a");
    int first, second, again;
    ASSERT_EQ(dos_open("C:\\A.TXT", DOS_READ, &first), 0);
    ASSERT_EQ(dos_create("C:\\B.TXT", &second), 0);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 6);
    EXPECT_EQ(dos_close(first), 0);
    ASSERT_EQ(dos_open("C:\\A.TXT", DOS_READ, &again), 0);
    EXPECT_EQ(again, 5);
    char buffer[4];
    size_t done = 99;
    for (int bad : {-1, 0, 1, 2, 4, 7, 1000}) {
        error_number = 0;
        EXPECT_EQ(dos_read(bad, buffer, sizeof buffer, &done), 0x06) << bad;
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(error_number, 9) << bad;
        EXPECT_EQ(dos_write(bad, "x", 1, &done), 0x06) << bad;
        EXPECT_EQ(dos_close(bad), 0x06) << bad;
    }
    EXPECT_EQ(dos_write(second, "bb", 2, &done), 0);
    EXPECT_EQ(dos_close(second), 0);
    EXPECT_EQ(dos_close(second), 0x06); // closed already
    EXPECT_EQ(dos_read(again, buffer, sizeof buffer, &done), 0);
    EXPECT_EQ(std::string(buffer, done), "a");
    EXPECT_EQ(dos_close(again), 0);
    EXPECT_EQ(read_file(host("B.TXT")), "bb");
}

// Find next goes on with the search its record holds, on that record's own
// drive, whatever drive the last find first was on; a find first refused
// before any drive saw it leaves its record with no search.
TEST_F(FolderTest, FindNextFollowsTheDriveOfItsRecord) {
    write_file(host("C1.TXT"), "");
    write_file(host("C2.TXT"), "");
    write_file(host("DRIVE/D1.TXT"), "");
    write_file(host("DRIVE/D2.TXT"), "");
    setenv("ORVANDEL_D", host("DRIVE").c_str(), 1);
    machine_reset();
    find_record on_c, on_d;
    dos_set_dta(&on_c);
    ASSERT_EQ(dos_find_first("C:\\C*.TXT", 0), 0);
    dos_set_dta(&on_d);
    ASSERT_EQ(dos_find_first("D:\\D*.TXT", 0), 0);
    dos_set_dta(&on_c);
    ASSERT_EQ(dos_find_next(), 0);
    EXPECT_STREQ(on_c.name, "C2.TXT");
    dos_set_dta(&on_d);
    ASSERT_EQ(dos_find_next(), 0);
    EXPECT_STREQ(on_d.name, "D2.TXT");

    ASSERT_EQ(dos_find_first("D:\\D*.TXT", 0), 0);
    EXPECT_EQ(dos_find_first(std::string(150, 'A').c_str(), 0), 0x03);
    EXPECT_EQ(dos_find_next(), 0x12);
    ASSERT_EQ(dos_find_first("D:\\D*.TXT", 0), 0);
    EXPECT_EQ(dos_find_first("Q:\\*.*", 0), 0x03); // no drive
    EXPECT_EQ(dos_find_next(), 0x12);
}

TEST_F(FolderTest, ALinkOutOfTheDriveIsTakenAsItself) {
    // DRIVE/OUT leads to the folder ELSE and DRIVE/F.LNK to the file
    // SECRET.TXT, both outside the drive; DRIVE/IN.TXT to a file inside.
    write_file(host("SECRET.TXT"), "secret");
    write_file(host("ELSE/X.TXT"), "x");
    write_file(host("DRIVE/TOP.TXT"), "top");
    make_dir(host("DRIVE/SUB"));
    ASSERT_EQ(symlink("../ELSE", host("DRIVE/OUT").c_str()), 0);
    ASSERT_EQ(symlink("../SECRET.TXT", host("DRIVE/F.LNK").c_str()), 0);
    ASSERT_EQ(symlink("TOP.TXT", host("DRIVE/IN.TXT").c_str()), 0);
    setenv("ORVANDEL_D", host("DRIVE").c_str(), 1);
    machine_reset();

    // Listed as the links themselves: files, the size of their text.
    std::map<std::string, found> listed;
    for (const found &f : search("D:\\*.*", 0x16))
        listed[f.name] = f;
    ASSERT_EQ(listed.count("OUT"), 1u);
    EXPECT_EQ(listed["OUT"].attrib & ATTR_DIRECTORY, 0u);
    EXPECT_EQ(listed["OUT"].size, 7u);
    EXPECT_EQ(listed["F.LNK"].size, 13u);
    EXPECT_EQ(listed["IN.TXT"].size, 3u); // followed inside the drive
    EXPECT_EQ(attrib_of("D:\\OUT") & ATTR_DIRECTORY, 0u);
    EXPECT_EQ(dos_content("D:\\IN.TXT"), "top");

    // Never entered, opened or changed through.
    int code = -1, handle;
    search("D:\\OUT\\*.*", 0x16, &code);
    EXPECT_EQ(code, 0x05);
    EXPECT_EQ(dos_content("D:\\F.LNK"), "<error 5>");
    EXPECT_EQ(dos_content("D:\\OUT\\X.TXT"), "<error 5>");
    EXPECT_EQ(dos_open("D:\\F.LNK", DOS_WRITE, &handle), 0x05);
    EXPECT_EQ(dos_create("D:\\F.LNK", &handle), 0x05);
    EXPECT_EQ(dos_create("D:\\OUT\\NEW.TXT", &handle), 0x05);
    EXPECT_EQ(dos_set_attr("D:\\F.LNK", 0x01), 0x05);
    EXPECT_EQ(dos_set_attr("D:\\OUT\\X.TXT", 0x01), 0x05);
    EXPECT_EQ(dos_mkdir("D:\\OUT\\NEW"), 0x05);
    EXPECT_EQ(dos_rmdir("D:\\OUT"), 0x03);
    EXPECT_EQ(dos_delete("D:\\OUT\\X.TXT"), 0x05);
    EXPECT_EQ(dos_rename("D:\\TOP.TXT", "D:\\OUT\\TOP.TXT"), 0x05);
    EXPECT_EQ(read_file(host("SECRET.TXT")), "secret");
    EXPECT_TRUE(owner_writable(host("SECRET.TXT")));
    EXPECT_EQ(read_file(host("ELSE/X.TXT")), "x");
    EXPECT_FALSE(file_exists(host("ELSE/NEW.TXT")));
    EXPECT_FALSE(file_exists(host("ELSE/TOP.TXT")));

    // The entry is the link: its key, its rename, its delete.
    dos_entry_key key;
    struct stat st;
    ASSERT_EQ(dos_entry_key_of("D:\\F.LNK", &key), 0);
    ASSERT_EQ(lstat(host("DRIVE/F.LNK").c_str(), &st), 0);
    EXPECT_TRUE(key.dev == (uint64_t)st.st_dev && key.ino == (uint64_t)st.st_ino);
    EXPECT_EQ(dos_rename("D:\\F.LNK", "D:\\SUB\\G.LNK"), 0);
    ASSERT_EQ(lstat(host("DRIVE/SUB/G.LNK").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dos_delete("D:\\OUT"), 0);
    EXPECT_NE(lstat(host("DRIVE/OUT").c_str(), &st), 0);
    EXPECT_EQ(read_file(host("SECRET.TXT")), "secret");
    EXPECT_EQ(read_file(host("ELSE/X.TXT")), "x");
}

TEST_F(FolderTest, SpecialFilesAreListedAsFilesAndNeverOpened) {
    // Opening a FIFO would wait for its other end: every call here returns.
    ASSERT_EQ(mkfifo(host("P.TXT").c_str(), 0644), 0);
    std::vector<found> listed = search("C:\\P.TXT", 0x16);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].attrib & ATTR_DIRECTORY, 0u);
    EXPECT_EQ(listed[0].size, 0u);
    int handle;
    EXPECT_EQ(dos_open("C:\\P.TXT", DOS_READ, &handle), 0x05);
    EXPECT_EQ(dos_open("C:\\P.TXT", DOS_WRITE, &handle), 0x05);
    EXPECT_EQ(dos_create("C:\\P.TXT", &handle), 0x05);
    EXPECT_EQ(dos_rmdir("C:\\P.TXT"), 0x03);
    EXPECT_EQ(dos_delete("C:\\P.TXT"), 0); // deleting it is deleting the entry
    EXPECT_FALSE(file_exists(host("P.TXT")));
}

TEST_F(FolderTest, EntryKeysNameOneEntryThroughEverySpelling) {
    write_file(host("SUB/A long name.txt"), "a");
    write_file(host("SUB/B.TXT"), "b");
    ASSERT_EQ(symlink("SUB", host("LINK").c_str()), 0);
    std::vector<found> sub = search("C:\\SUB\\*.TXT", 0);
    ASSERT_EQ(sub.size(), 2u);
    const std::string alias = "C:\\SUB\\" + sub[0].name; // the long name's alias

    auto key_of = [](const std::string &path, dos_entry_key *key) {
        return dos_entry_key_of(path.c_str(), key);
    };
    dos_entry_key a, same, b, dir, link_dir;
    ASSERT_EQ(key_of(alias, &a), 0);
    ASSERT_EQ(key_of("c:/link/" + sub[0].name, &same), 0); // case, separators, link
    ASSERT_EQ(key_of("C:\\SUB\\B.TXT", &b), 0);
    ASSERT_EQ(key_of("C:\\SUB\\", &dir), 0);
    ASSERT_EQ(key_of("C:\\LINK", &link_dir), 0);
    EXPECT_TRUE(a.dev == same.dev && a.ino == same.ino);
    EXPECT_FALSE(a.dev == b.dev && a.ino == b.ino);
    EXPECT_TRUE(dir.dev == link_dir.dev && dir.ino == link_dir.ino);

    dos_entry_key none;
    EXPECT_EQ(key_of("C:\\SUB\\NONE.TXT", &none), 0x02);
    EXPECT_EQ(key_of("C:\\NODIR\\B.TXT", &none), 0x03);
    EXPECT_EQ(key_of("C:\\SUB\\B.TXT\\X", &none), 0x03);
}

// The machine keeps directory views between calls; what another program
// changes on the host in the meantime must still be seen.
TEST_F(FolderTest, HostChangesBetweenCallsAreSeen) {
    write_file(host("foo"), "foo");
    write_file(host("SUB/OLD.TXT"), "old");
    EXPECT_EQ(dos_content("C:\\FOO"), "foo");
    EXPECT_EQ(dos_content("C:\\SUB\\OLD.TXT"), "old");

    // A new host file is found by the next lookup and the next search.
    write_file(host("SUB/NEW.TXT"), "new");
    EXPECT_EQ(dos_content("C:\\SUB\\NEW.TXT"), "new");
    write_file(host("SUB/NEXT.TXT"), "next");
    EXPECT_EQ(names(search("C:\\SUB\\*.TXT", 0)),
              (std::vector<std::string>{"NEW.TXT", "NEXT.TXT", "OLD.TXT"}));

    // A directory renamed on the host: its old name is gone, its new one
    // leads into it.
    ASSERT_EQ(rename(host("SUB").c_str(), host("MOVED").c_str()), 0);
    EXPECT_EQ(dos_content("C:\\SUB\\OLD.TXT"), "<error 3>");
    EXPECT_EQ(dos_content("C:\\MOVED\\OLD.TXT"), "old");
    unsigned attrib;
    EXPECT_EQ(dos_get_attr("C:\\SUB\\OLD.TXT", &attrib), 0x03);

    // A host file removed: the name another entry held only as a variant
    // becomes that entry's own.
    write_file(host("BAR"), "BAR");
    write_file(host("bar"), "bar");
    EXPECT_EQ(dos_content("C:\\BAR"), "BAR");
    ASSERT_EQ(unlink(host("BAR").c_str()), 0);
    EXPECT_EQ(dos_content("C:\\BAR"), "bar");
    EXPECT_EQ(attrib_of("C:\\BAR"), 0x20u);

    // Names a search saw, gone on the host since: a directory replaced by
    // another of the same DOS name is searched, and a removed entry's name
    // is free for a new directory or a rename.
    write_file(host("sub/ONE.TXT"), "1");
    write_file(host("GONE/X"), "");
    write_file(host("TAKEN.TXT"), "");
    EXPECT_EQ(names(search("C:\\*.*", 0x10)),
              (std::vector<std::string>{"BAR", "FOO", "GONE", "MOVED", "SUB", "TAKEN.TXT"}));
    ASSERT_EQ(rename(host("sub").c_str(), host("old").c_str()), 0);
    write_file(host("SUB/TWO.TXT"), "2");
    EXPECT_EQ(names(search("C:\\SUB\\*.*", 0)), (std::vector<std::string>{"TWO.TXT"}));
    EXPECT_EQ(names(search("C:\\*.*", 0x10)),
              (std::vector<std::string>{"BAR", "FOO", "GONE", "MOVED", "OLD", "SUB", "TAKEN.TXT"}));
    ASSERT_EQ(unlink(host("GONE/X").c_str()), 0);
    ASSERT_EQ(rmdir(host("GONE").c_str()), 0);
    ASSERT_EQ(unlink(host("TAKEN.TXT").c_str()), 0);
    EXPECT_EQ(dos_mkdir("C:\\GONE"), 0);
    EXPECT_EQ(dos_rename("C:\\BAR", "C:\\TAKEN.TXT"), 0);
    EXPECT_EQ(read_file(host("TAKEN.TXT")), "bar");

    // A child of the command runner may change anything: "foo" was FOO
    // until the child made a host file of that very name.
    std::string command = "printf made > '" + host("FOO") + "'";
    ASSERT_EQ(dos_system(command.c_str()), 0);
    EXPECT_EQ(dos_content("C:\\FOO"), "made");
}

// A child of the command runner starts in the folder of the current
// directory; a drive mapped by a relative host path must still be the same
// folder there.
TEST_F(FolderTest, ChildrenOfTheRunnerSeeTheSameDrives) {
    make_dir(host("DRIVE/SUB"));
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(root.path.c_str()), 0);
    setenv("ORVANDEL_D", "DRIVE", 1);
    setenv("ORVANDEL_DRIVE", "D:\\SUB", 1);
    machine_reset();
    int status = dos_system("test \"$(cd \"$ORVANDEL_D\" && pwd -P)\" = \"$(cd .. && pwd -P)\"");
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(status, 0);
}

TEST_F(FolderTest, ProtectedDriveTakesNoWrite) {
    write_file(host("A.TXT"), "a");
    make_dir(host("DIR"));
    setenv("ORVANDEL_PROTECT", "c", 1);
    machine_reset();
    int handle;
    EXPECT_EQ(dos_delete("C:\\A.TXT"), 0x05);
    EXPECT_EQ(dos_mkdir("C:\\NEW"), 0x05);
    EXPECT_EQ(dos_rmdir("C:\\DIR"), 0x05);
    EXPECT_EQ(dos_rename("C:\\A.TXT", "C:\\B.TXT"), 0x05);
    EXPECT_EQ(dos_set_attr("C:\\A.TXT", 0x21), 0x05);
    EXPECT_EQ(dos_open("C:\\A.TXT", DOS_WRITE, &handle), 0x05);
    EXPECT_EQ(dos_create("C:\\A.TXT", &handle), 0x05);
    EXPECT_EQ(dos_create("C:\\NEW.TXT", &handle), 0x05);
    EXPECT_EQ(dos_content("C:\\A.TXT"), "a");
    EXPECT_EQ(read_file(host("A.TXT")), "a");
    EXPECT_TRUE(owner_writable(host("A.TXT")));
    EXPECT_FALSE(file_exists(host("NEW.TXT")));
    EXPECT_FALSE(file_exists(host("NEW")));
}

TEST_F(FolderTest, SetAttributes) {
    struct set_case {
        bool directory;
        std::string initial; // user.DOSATTRIB, "" for none
        unsigned value;
        int code;
        unsigned shown; // attribute byte afterwards
        bool writable;
    };
    const set_case cases[] = {
        {false, "", 0x21, 0, 0x21, false},   {false, "0x21", 0x20, 0, 0x20, true},
        {false, "", 0x06, 0, 0x06, true},    {false, "0x27", 0x00, 0, 0x00, true},
        {false, "", 0x30, 0x05, 0x20, true}, // the directory bit on a file
        {false, "", 0x28, 0x05, 0x20, true}, // the volume-label bit
        {false, "", 0x60, 0x05, 0x20, true}, // bits without DOS meaning
        {true, "", 0x12, 0, 0x12, true},     // a directory keeps 0x10
        {true, "", 0x02, 0x05, 0x10, true},  // and cannot lose it
        {true, "", 0x11, 0, 0x11, false},
    };
    int n = 0;
    for (const set_case &c : cases) {
        std::string name = "F" + std::to_string(n++);
        std::string h = host(name);
        if (c.directory)
            make_dir(h);
        else
            write_file(h, "f");
        if (!c.initial.empty()) set_xattr(h, c.initial);
        if (!c.initial.empty() && (strtol(c.initial.c_str(), nullptr, 16) & 1))
            chmod(h.c_str(), 0444);
        std::string dos = "C:\\" + name;
        EXPECT_EQ(dos_set_attr(dos.c_str(), c.value), c.code) << name;
        EXPECT_EQ(attrib_of(dos), c.shown) << name;
        EXPECT_EQ(owner_writable(h), c.writable) << name;
        if (c.code == 0 && !c.directory) {
            char text[32] = {};
            ssize_t length = getxattr(h.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
            ASSERT_GT(length, 0) << name;
            EXPECT_EQ(strtol(text, nullptr, 16), (long)c.value) << name;
            EXPECT_EQ(std::string(text, 2), "0x") << name;
        }
    }
    // Writing a file marks it for backup, as DOS does.
    write_file(host("W1.TXT"), "w");
    set_xattr(host("W1.TXT"), "0x2");
    write_file(host("W2.TXT"), "w");
    set_xattr(host("W2.TXT"), binary_xattr(4, 0x11, 0x04));
    int handle;
    ASSERT_EQ(dos_open("C:\\W1.TXT", DOS_WRITE, &handle), 0);
    dos_close(handle);
    ASSERT_EQ(dos_create("C:\\W2.TXT", &handle), 0);
    dos_close(handle);
    EXPECT_EQ(attrib_of("C:\\W1.TXT"), 0x22u);
    EXPECT_EQ(attrib_of("C:\\W2.TXT"), 0x24u);

    // Read-only set clears every write bit, not the owner's alone.
    write_file(host("G.TXT"), "g");
    chmod(host("G.TXT").c_str(), 0666);
    ASSERT_EQ(dos_set_attr("C:\\G.TXT", 0x21), 0);
    struct stat st;
    ASSERT_EQ(stat(host("G.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(FolderTest, ShortWriteSetsNoSpace) {
    // A file size limit with SIGXFSZ ignored makes a write fall short, as a
    // full disk does: 2 of the 4 bytes go.
    struct rlimit old_limit, limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    int handle;
    ASSERT_EQ(dos_create("C:\\FULL.TXT", &handle), 0);
    limit = old_limit;
    limit.rlim_cur = 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    size_t done = 99;
    error_number = 0;
    EXPECT_EQ(dos_write(handle, "data", 4, &done), 0);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(error_number, 28);
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_EQ(read_file(host("FULL.TXT")), "da");
}

} // namespace

// The machine's own deletes and creates update the kept view in place: a
// deleted name is free for a new file at once, the other entries keep the
// names they had (a variant too), and a directory emptied entry by entry
// counts as empty.
TEST_F(FolderTest, OwnDeletesAndCreatesKeepTheViewRight) {
    for (const char *n : {"KEEP/FOO", "KEEP/foo", "KEEP/MID.TXT", "KEEP/ZED"})
        write_file(host(n), n);
    std::vector<std::string> listed = names(search("C:\\KEEP\\*.*", 0));
    ASSERT_EQ(listed.size(), 4u);
    std::string variant;
    for (const std::string &n : listed)
        if (n.compare(0, 4, "FOO~") == 0) variant = "C:\\KEEP\\" + n;
    ASSERT_FALSE(variant.empty());

    EXPECT_EQ(dos_delete("C:\\KEEP\\FOO"), 0);
    EXPECT_EQ(dos_content("C:\\KEEP\\FOO"), "<error 2>");
    EXPECT_EQ(dos_content(variant), "KEEP/foo");
    int handle;
    ASSERT_EQ(dos_create("C:\\KEEP\\FOO", &handle), 0);
    dos_close(handle);
    EXPECT_EQ(dos_content("C:\\KEEP\\FOO"), "");
    EXPECT_EQ(read_file(host("KEEP/FOO")), "");
    ASSERT_EQ(dos_create("C:\\KEEP\\NEW.TXT", &handle), 0);
    dos_close(handle);
    EXPECT_EQ(dos_content("C:\\KEEP\\MID.TXT"), "KEEP/MID.TXT");
    EXPECT_EQ(attrib_of("C:\\KEEP\\NEW.TXT"), 0x20u);

    // Deleted again, each through the view as it now stands.
    for (const std::string &p :
         {std::string("C:\\KEEP\\FOO"), variant, std::string("C:\\KEEP\\MID.TXT"),
          std::string("C:\\KEEP\\NEW.TXT"), std::string("C:\\KEEP\\ZED")})
        EXPECT_EQ(dos_delete(p.c_str()), 0) << p;
    EXPECT_EQ(dos_content("C:\\KEEP\\NEW.TXT"), "<error 2>");
    EXPECT_EQ(dos_rmdir("C:\\KEEP"), 0);
}

// Collisions are settled in host-name byte order, also between names that
// agree in their first eight bytes or differ only in a byte of 0x80 and
// above: the first in that order keeps the natural name.
TEST_F(FolderTest, CollisionOrderComparesWholeHostNames) {
    const char *cases[][2] = {
        {"ABCDEFGH.txt", "ABCDEFGH.TXT"}, // the same first eight bytes
        {"ABCDEFGH.TXT", "ABCDEFGH.TXt"},
        {"readme", "README"}, // upper case sorts before lower case
    };
    for (const auto &c : cases) {
        scratch_dir folder;
        setenv("ORVANDEL_C", folder.path.c_str(), 1);
        machine_reset();
        write_file(folder / c[0], c[0]);
        write_file(folder / c[1], c[1]);
        std::string first = std::string(c[0]) < std::string(c[1]) ? c[0] : c[1];
        std::string natural = first;
        for (char &ch : natural)
            if (ch >= 'a' && ch <= 'z') ch = (char)(ch - 'a' + 'A');
        EXPECT_EQ(dos_content("C:\\" + natural), first) << c[0] << " " << c[1];
        EXPECT_EQ(search("C:\\*.*", 0).size(), 2u);
    }
}

// A path ending in a separator or in "\." names what it names without
// them, whether its directory was just resolved (and is taken from there)
// or is resolved afresh.
TEST_F(FolderTest, TrailingSeparatorsResolveAlikeThroughTheLastDirectory) {
    write_file(host("SUB/FILE.TXT"), "x");
    write_file(host("SUB/DEEP/IN.TXT"), "y");
    write_file(host("OTHER"), "");
    const char *spellings[] = {
        "C:\\SUB\\",        "C:\\SUB\\.",          "C:\\SUB\\\\",   "C:\\sub/",
        "C:\\SUB\\DEEP\\.", "C:\\SUB\\FILE.TXT\\", "C:\\SUB\\..\\", "C:\\NONE\\",
        "C:\\NONE\\.",      "C:\\SUB\\NONE\\X\\",  "C:\\.",         "C:\\"};
    for (const char *path : spellings) {
        machine_reset();
        unsigned fresh = attrib_of(path);
        dos_entry_key fresh_key = {0, 0};
        int fresh_code = dos_entry_key_of(path, &fresh_key);
        machine_reset();
        attrib_of("C:\\OTHER");         // the root resolved last
        attrib_of("C:\\SUB\\FILE.TXT"); // SUB resolved last
        unsigned primed = attrib_of(path);
        attrib_of("C:\\SUB\\DEEP\\IN.TXT");
        dos_entry_key primed_key = {0, 0};
        int primed_code = dos_entry_key_of(path, &primed_key);
        EXPECT_EQ(primed, fresh) << path;
        EXPECT_EQ(primed_code, fresh_code) << path;
        EXPECT_EQ(primed_key.ino, fresh_key.ino) << path;
    }
    // A directory searched right after it was resolved as an entry.
    machine_reset();
    dos_entry_key key;
    ASSERT_EQ(dos_entry_key_of("C:\\SUB\\", &key), 0);
    EXPECT_EQ(names(search("C:\\SUB\\*.*", 0x10)),
              (std::vector<std::string>{".", "..", "DEEP", "FILE.TXT"}));
    EXPECT_EQ(names(search("C:\\SUB\\DEEP\\*.*", 0)), (std::vector<std::string>{"IN.TXT"}));
}
