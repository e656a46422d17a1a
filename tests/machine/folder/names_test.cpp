// names_test.cpp - DOS names on folder drives (names.cpp, and the names a view
// gives): every host name one DOS name that leads back to it, aliases of names
// with high bytes, collision variants in host-name order.

#include "folder_fixture.h"

namespace {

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

// A directory read takes every host name whole, whatever its length: the
// kernel's record of each length ends its name at another place. Names of
// 1 to 255 bytes each lead back to their own file.
TEST_F(FolderTest, HostNamesOfEveryLengthAreReadWhole) {
    const size_t longest = 255;
    for (size_t length = 1; length <= longest; ++length)
        write_file(host("L/" + std::string(length, 'n')), std::to_string(length));
    std::vector<found> all = search("C:\\L\\*.*", 0);
    ASSERT_EQ(all.size(), longest);
    std::set<std::string> contents;
    for (const found &f : all) {
        std::string content = dos_content("C:\\L\\" + f.name);
        EXPECT_EQ(f.size, content.size()) << f.name;
        EXPECT_TRUE(contents.insert(content).second)
            << f.name << " leads to the same file as another";
    }
    EXPECT_EQ(contents.size(), longest);
    EXPECT_EQ(contents.count("<error 2>"), 0u);
    EXPECT_EQ(dos_content("C:\\L\\NNNNNNNN"), "8");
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

} // namespace
