// entries_test.cpp - entry data on folder drives (entries.cpp): the attribute
// byte from the permissions and user.DOSATTRIB, dates, times and sizes.

#include "folder_fixture.h"

namespace {

// Creates every entry first, then checks each attribute byte twice: as the directory search
// reports it and as attrib_of returns it for the same DOS name.
TEST_F(FolderTest, AttributeByteFromPermissionsAndDosattrib) {
    struct attrib_case {
        const char *name;
        bool directory;
        mode_t mode;
        // A std::string rather than a char pointer, so the NUL inside the TEXTNUL.TXT value
        // survives.
        std::string xattr; // "" for none
        unsigned expected;
    };
    // Without an xattr the byte is built up from the host entry: mode 0444 gives 0x20 + 0x01 =
    // 0x21, and the directory .git gives 0x10 + 0x02 = 0x12. A usable xattr replaces that result,
    // so XRO.TXT is read-only despite mode 0644.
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
        // The xattr goes on before chmod, because setting a user attribute needs write permission,
        // which modes 0444 and 0555 take away.
        if (!c.xattr.empty()) set_xattr(h, c.xattr);
        chmod(h.c_str(), c.mode);
    }
    std::map<std::string, unsigned> by_name;
    // 0x16 is directory, system and hidden together; a DOS search leaves such entries out unless
    // asked for them.
    for (const found &f : search("C:\\*.*", 0x16))
        by_name[f.name] = f.attrib;
    for (const attrib_case &c : cases) {
        std::string dos = c.name;
        if (c.name[0] == '.') { // a dot name: its alias begins with what follows the dot
            std::string prefix;
            for (const char *p = c.name + 1; *p && prefix.size() < 4; ++p)
                prefix += (char)toupper((unsigned char)*p);
            dos.clear();
            // The tilde is part of the match: .git looks for "GIT~" and .hidden for "HIDD~". Dot
            // names in the table need distinct prefixes, as the last match wins.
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
    // DOS times count in two-second steps, so second 7 is expected as 6. Stamps outside 1980 to
    // 2107 move to the nearest end as a whole: noon in 1975 becomes midnight on 1 January 1980.
    const date_case cases[] = {
        {"A.TXT", 2001, 2, 3, 4, 5, 7, packed_date(2001, 2, 3), packed_time(4, 5, 6)},
        {"B.TXT", 1980, 1, 1, 0, 0, 0, packed_date(1980, 1, 1), 0},
        {"OLD.TXT", 1975, 6, 1, 12, 0, 0, packed_date(1980, 1, 1), 0},
        {"LATE.TXT", 2107, 12, 31, 23, 59, 59, packed_date(2107, 12, 31), packed_time(23, 59, 58)},
        {"FUTURE.TXT", 2200, 1, 1, 0, 0, 0, packed_date(2107, 12, 31), packed_time(23, 59, 58)},
    };
    for (const date_case &c : cases) {
        // Each file holds its own name, giving known sizes such as 5 for A.TXT. The time is set
        // after the write, which would otherwise overwrite it.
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
    // 5 GiB cut to 32 bits would read 0x40000000, so the check below tells clamping from wrapping.
    ASSERT_EQ(ftruncate(fd, 5LL << 30), 0);
    close(fd);
    std::vector<found> huge = search("C:\\HUGE.DAT", 0);
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_EQ(huge[0].size, 0xFFFFFFFFu);
}

} // namespace
