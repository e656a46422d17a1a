// views_test.cpp - the kept views of folder drives (views.cpp): what another
// program changes between calls is seen, the machine's own deletes and creates
// keep the view right.

#include "folder_fixture.h"

namespace {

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

// A search lists the entries of its directory as it read them: those the
// machine made, in DOS-name order among the others, and each by its name
// while the machine deletes entries under it (a names search reads no
// regular file, so it lists them all); the next search lists what is left.
TEST_F(FolderTest, ASearchNamesWhatItReadWhileTheMachineDeletesUnderIt) {
    for (const char *n : {"KEEP/B.TXT", "KEEP/D.TXT"})
        write_file(host(n), n);
    ASSERT_EQ(names(search("C:\\KEEP\\*.*", 0)).size(), 2u);
    for (const char *n : {"C:\\KEEP\\E.TXT", "C:\\KEEP\\A.TXT", "C:\\KEEP\\C.TXT"}) {
        int handle;
        ASSERT_EQ(dos_create(n, &handle), 0) << n;
        dos_close(handle);
    }
    find_record record;
    dos_set_dta(&record);
    std::vector<std::string> listed;
    for (int status = dos_find_first_names("C:\\KEEP\\*.*", 0x16); status == 0;
         status = dos_find_next()) {
        listed.push_back(record.name);
        if (listed.size() != 3) continue;
        for (const char *n : {"C:\\KEEP\\C.TXT", "C:\\KEEP\\D.TXT", "C:\\KEEP\\E.TXT"})
            EXPECT_EQ(dos_delete(n), 0) << n;
    }
    EXPECT_EQ(listed,
              (std::vector<std::string>{".", "..", "A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"}));
    EXPECT_EQ(names(search("C:\\KEEP\\*.*", 0)), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

} // namespace
