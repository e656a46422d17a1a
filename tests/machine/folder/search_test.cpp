// search_test.cpp - find first / find next on folder drives (search.cpp):
// order, the attribute mask and patterns, several records at once, the names
// search, and what a search has just read standing in for a read.

#include "folder_fixture.h"

namespace {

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

// Searches `dir` + "*.*" into *record as a file-spec expansion does (a
// names search, as QUARL's, when `names`), up to the entry `name`: 0, or
// the search's code when it ends first.
int search_up_to(find_record *record, const std::string &dir, const std::string &name, bool names) {
    memset(record, 0, sizeof *record);
    dos_set_dta(record);
    std::string spec = dir + "*.*";
    int status =
        names ? dos_find_first_names(spec.c_str(), 0xFF) : dos_find_first(spec.c_str(), 0x16);
    while (status == 0 && name != record->name)
        status = dos_find_next();
    return status;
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
    int status = search_up_to(&record, dir, name, false);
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

// Opens `dir` + `name` in two steps right after a names search returned
// it, as a reader on another thread does: `change` (another program's)
// falls between the two. Where the second step fails, the path is opened
// the full way. Also tells whether the second step failed.
std::string open_in_two_steps(const std::string &dir, const std::string &name,
                              const std::function<void()> &change, bool *fell_back) {
    find_record record;
    int status = search_up_to(&record, dir, name, true);
    if (status != 0) return "<not found " + std::to_string(status) + ">";
    std::string path = dir + record.name;
    int handle;
    int code = dos_open_begin(path.c_str(), &handle);
    if (code != 0) return "<error " + std::to_string(code) + ">";
    if (change) change();
    *fell_back = dos_open_finish(handle) != 0;
    if (!*fell_back) return read_and_close(handle);
    size_t done;
    char byte;
    EXPECT_EQ(dos_read(handle, &byte, 1, &done), DOS_INVALID_HANDLE); // closed by the failure
    return open_result(path, DOS_READ);
}

// The host's open of a two-step open may come after another program has
// changed the entry: it opens the regular file that holds the name then,
// never following a link nor blocking on what is no regular file, and
// where it cannot, the full way gives the open's own answer.
TEST_F(FolderTest, AnOpenInTwoStepsGivesWhatAnOpenGives) {
    write_file(host("SECRET.TXT"), "secret");
    const std::string sub = host("DRIVE/SUB/");
    write_file(sub + "PLAIN.TXT", "plain");
    make_dir(sub + "DIR");
    ASSERT_EQ(symlink("PLAIN.TXT", (sub + "IN.TXT").c_str()), 0);
    setenv("ORVANDEL_D", host("DRIVE").c_str(), 1);
    auto replace_by = [](const std::function<void(const std::string &)> &make) {
        return [make](const std::string &p) {
            ASSERT_EQ(unlink(p.c_str()), 0);
            make(p);
        };
    };
    struct two_step_case {
        std::string name, content; // a regular file made with `content`, unless empty
        std::function<void(const std::string &)> change; // between the steps
        std::string expected;
        bool falls_back;
    };
    const two_step_case cases[] = {
        {"A.TXT", "a", nullptr, "a", false},
        {"B.TXT", "b", [](const std::string &p) { ASSERT_EQ(unlink(p.c_str()), 0); }, "<error 2>",
         true},
        {"C.TXT", "c",
         [](const std::string &p) {
             write_file(p + ".new", "new");
             ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
         },
         "new", false},
        {"D.TXT", "d",
         replace_by([](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }),
         "<error 5>", true},
        {"E.TXT", "e", replace_by([](const std::string &p) { make_dir(p); }), "<error 5>", true},
        {"F.TXT", "f",
         replace_by([](const std::string &p) { ASSERT_EQ(symlink("PLAIN.TXT", p.c_str()), 0); }),
         "plain", true},
        {"G.TXT", "g", replace_by([](const std::string &p) {
             ASSERT_EQ(symlink("../../SECRET.TXT", p.c_str()), 0);
         }),
         "<error 5>", true},
        // Not a regular file when searched: the first step opens it whole.
        {"IN.TXT", "", nullptr, "plain", false},
        {"DIR", "", nullptr, "<error 5>", false},
    };
    for (const two_step_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = sub + c.name;
        if (!c.content.empty()) write_file(path, c.content);
        machine_reset();
        std::function<void()> change;
        if (c.change) change = [&] { c.change(path); };
        bool fell_back = false;
        EXPECT_EQ(open_in_two_steps("D:\\SUB\\", c.name, change, &fell_back), c.expected);
        EXPECT_EQ(fell_back, c.falls_back);
    }
    EXPECT_EQ(read_file(host("SECRET.TXT")), "secret");

    // A path that is not the one the search returned is opened whole.
    machine_reset();
    int handle;
    ASSERT_EQ(dos_open_begin("D:\\SUB\\PLAIN.TXT", &handle), 0);
    EXPECT_EQ(dos_open_finish(handle), 0);
    EXPECT_EQ(read_and_close(handle), "plain");
    EXPECT_EQ(dos_open_begin("D:\\SUB\\NONE.TXT", &handle), DOS_FILE_NOT_FOUND);
}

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

} // namespace
