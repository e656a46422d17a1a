// files_test.cpp - the file and directory services on folder drives
// (files.cpp): the DOS rules the machine enforces, handles, links and special
// files, entry keys, protected drives, set attributes, short writes, the kernel
// copy.

#include "folder_fixture.h"

namespace {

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
