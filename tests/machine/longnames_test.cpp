// longnames_test.cpp - long names travel with their files on folder drives:
// an entry made under a DOS name that a search last returned for an entry
// with a long name gets that long name as its host name when it shows under
// the same DOS name there, and the DOS name otherwise. The machine's
// services directly, and TOVA and WUNT end to end; what a DOS program sees
// stays the same.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "fatcodec/fatcodec.h"
#include "frame/dos.h"
#include "machine/drives/machine.h"
#include "machine/folder/names.h"
#include "machine/names/longnames.h"
#include "support/driver.h"
#include "support/image.h"
#include "support/seeded.h"

namespace {

// The names in a host directory in byte order, each followed by a blank.
std::string listing(const std::string &dir) {
    std::string out;
    host_command("ls -A '" + dir + "' | LC_ALL=C sort | tr '\\n' ' '", &out);
    return out;
}

std::string dos_text(const std::string &host_name) {
    bool alias;
    return fcb_to_text(natural_dos_name(host_name, &alias));
}

// A host name other than `name` whose alias (salt 0) is the alias of `name`.
std::string alias_twin(const std::string &name) {
    fcb_name wanted = alias_dos_name(name, 0);
    for (int i = 0;; ++i) {
        std::string candidate = "My Letter " + std::to_string(i) + ".txt";
        if (alias_dos_name(candidate, 0) == wanted) return candidate;
    }
}

// Every name a search for `spec` returns, in order.
std::vector<std::string> search(const std::string &spec) {
    std::vector<std::string> out;
    find_record record;
    memset(&record, 0, sizeof record);
    dos_set_dta(&record);
    for (int code = dos_find_first(spec.c_str(), 0x31); code == 0; code = dos_find_next())
        out.push_back(record.name);
    return out;
}

int make_file(const std::string &path) {
    int handle;
    int code = dos_create(path.c_str(), &handle);
    if (code == 0) dos_close(handle);
    return code;
}

class LongNameMachineTest : public ::testing::Test {
  protected:
    scratch_dir d_drive, e_drive;

    void SetUp() override {
        setenv("ORVANDEL_D", d_drive.path.c_str(), 1);
        setenv("ORVANDEL_E", e_drive.path.c_str(), 1);
        setenv("ORVANDEL_DRIVE", "D:\\", 1);
        machine_reset();
    }
    void TearDown() override {
        unsetenv("ORVANDEL_D");
        unsetenv("ORVANDEL_E");
        unsetenv("ORVANDEL_DRIVE");
        machine_reset();
    }
};

// Each creating service names the host entry by the long name last
// returned under its DOS name.
TEST_F(LongNameMachineTest, CreatingServicesTakeTheLongName) {
    write_file(d_drive / "report.txt", "");
    make_dir(d_drive / "Old Letters");
    write_file(d_drive / "notes.txt", "");
    std::string letters = dos_text("Old Letters");
    ASSERT_EQ(search("D:\\*.*"), (std::vector<std::string>{"NOTES.TXT", letters, "REPORT.TXT"}));

    EXPECT_EQ(make_file("E:\\REPORT.TXT"), 0);
    EXPECT_EQ(dos_mkdir(("E:\\" + letters).c_str()), 0);
    EXPECT_EQ(make_file("E:\\TEMP.TMP"), 0);
    EXPECT_EQ(dos_rename("E:\\TEMP.TMP", "E:\\NOTES.TXT"), 0);
    EXPECT_EQ(listing(e_drive.path), "Old Letters notes.txt report.txt ");
    // What the DOS program sees is what it saw on D:.
    EXPECT_EQ(search("E:\\*.*"), search("D:\\*.*"));
    // The directory made under its long name is reached by its DOS name.
    EXPECT_EQ(make_file("E:\\" + letters + "\\A.TXT"), 0);
    EXPECT_TRUE(file_exists(e_drive / "Old Letters/A.TXT"));
}

// The long name is the one the run LAST returned under the DOS name: an
// entry returned since without one (its host name is its DOS name) leaves
// none, and a name never returned gets none either.
TEST_F(LongNameMachineTest, TheLastReturnedEntryCounts) {
    write_file(d_drive / "readme.txt", "");
    write_file(e_drive / "SUB/README.TXT", "");
    search("D:\\*.*");
    search("E:\\SUB\\*.*");
    EXPECT_EQ(make_file("E:\\README.TXT"), 0);
    EXPECT_EQ(make_file("E:\\OTHER.TXT"), 0);
    EXPECT_EQ(listing(e_drive.path), "OTHER.TXT README.TXT SUB ");
    search("D:\\*.*");
    EXPECT_EQ(dos_mkdir("E:\\NEW"), 0);
    EXPECT_EQ(make_file("E:\\NEW\\README.TXT"), 0);
    EXPECT_EQ(listing(e_drive / "NEW"), "readme.txt ");
}

// A long name that would not show under the requested DOS name in the
// target directory, or that the host cannot take as a plain entry, is not
// used: the entry gets its DOS name.
TEST_F(LongNameMachineTest, LongNamesThatWouldNotHoldAreNotUsed) {
    struct {
        std::string dos_name, long_name;
    } cases[] = {
        {"MYLETT~1.TXT", "My Letter.txt"}, // a volume's short name: the host alias differs
        {"PROF~92Q", ".profile"},          // would show as hidden
        {"A.TXT", "b.txt"},                // another DOS name
        {"C.TXT", "c/d.txt"},              // no host name
    };
    for (const auto &c : cases) {
        fcb_name name;
        ASSERT_TRUE(parse_component(c.dos_name, false, &name));
        longname_note(name, c.long_name);
        EXPECT_EQ(make_file("E:\\" + c.dos_name), 0) << c.dos_name;
        EXPECT_TRUE(file_exists(e_drive / c.dos_name)) << c.dos_name;
    }
    // A long name from a volume whose host alias is the requested name holds.
    fcb_name name;
    ASSERT_TRUE(parse_component(dos_text("Annual Report.doc"), false, &name));
    longname_note(name, "Annual Report.doc");
    EXPECT_EQ(make_file("E:\\" + dos_text("Annual Report.doc")), 0);
    EXPECT_TRUE(file_exists(e_drive / "Annual Report.doc"));
}

// An entry whose natural name another entry of the target directory has
// (here one that a removal in this run left under a variant) would not keep
// the requested name in a fresh read: it gets the DOS name.
TEST_F(LongNameMachineTest, ANaturalNameTakenInTheTargetFallsBack) {
    write_file(d_drive / "foo", "");
    write_file(e_drive / "FOO", "");
    write_file(e_drive / "Foo", "");
    std::vector<std::string> before = search("E:\\*.*");
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(dos_delete("E:\\FOO"), 0); // "Foo" keeps its variant for now
    search("D:\\*.*");                   // FOO, long name "foo"
    EXPECT_EQ(make_file("E:\\FOO"), 0);
    EXPECT_EQ(listing(e_drive.path), "FOO Foo ");
}

// A volume's long name whose alias on the folder is another DOS name: the
// file is made under the long name and keeps the DOS name it was made under
// for the rest of the run, in every service; a host file of that name
// already there, or a DOS name the directory holds, leaves the DOS name.
TEST_F(LongNameMachineTest, AVolumesLongNameIsGivenTheDosNameItWasMadeUnder) {
    fcb_name name;
    ASSERT_TRUE(parse_component("HOLIDA~1.JPG", false, &name));
    ASSERT_NE(dos_text("Holiday Photo.jpg"), "HOLIDA~1.JPG");
    longname_note(name, "Holiday Photo.jpg", true);
    ASSERT_EQ(make_file("E:\\HOLIDA~1.JPG"), 0);
    EXPECT_EQ(listing(e_drive.path), "Holiday Photo.jpg ");
    EXPECT_EQ(search("E:\\*.*"), std::vector<std::string>{"HOLIDA~1.JPG"});
    unsigned attrib = 0;
    EXPECT_EQ(dos_get_attr("E:\\HOLIDA~1.JPG", &attrib), 0);
    int handle;
    ASSERT_EQ(dos_open("E:\\holida~1.jpg", DOS_READ, &handle), 0);
    dos_close(handle);
    EXPECT_EQ(dos_delete("E:\\HOLIDA~1.JPG"), 0);
    EXPECT_EQ(listing(e_drive.path), "");
    // Made again and renamed, it is named as any renamed entry.
    ASSERT_EQ(make_file("E:\\HOLIDA~1.JPG"), 0);
    EXPECT_EQ(dos_rename("E:\\HOLIDA~1.JPG", "E:\\PHOTO.JPG"), 0);
    EXPECT_EQ(listing(e_drive.path), "PHOTO.JPG ");
    EXPECT_EQ(search("E:\\*.*"), std::vector<std::string>{"PHOTO.JPG"});
    EXPECT_EQ(dos_delete("E:\\PHOTO.JPG"), 0);

    // The host name is taken already (the file shows under its own alias):
    // it is not opened, the new file gets the DOS name.
    write_file(e_drive / "Holiday Photo.jpg", "another");
    machine_reset();
    longname_note(name, "Holiday Photo.jpg", true);
    ASSERT_EQ(make_file("E:\\HOLIDA~1.JPG"), 0);
    EXPECT_EQ(listing(e_drive.path), "HOLIDA~1.JPG Holiday Photo.jpg ");
    EXPECT_EQ(read_file(e_drive / "Holiday Photo.jpg"), "another");

    // A volume's long name that cannot be a plain host name is not taken.
    for (const char *unusable : {".Holiday Photo.jpg", "Holiday/Photo.jpg"}) {
        machine_reset();
        longname_note(name, unusable, true);
        ASSERT_EQ(make_file("D:\\HOLIDA~1.JPG"), 0) << unusable;
        EXPECT_EQ(listing(d_drive.path), "HOLIDA~1.JPG ") << unusable;
        ASSERT_EQ(dos_delete("D:\\HOLIDA~1.JPG"), 0);
    }

    // A long name noted from a folder is taken only where its own alias is
    // the DOS name the entry is made under.
    machine_reset();
    longname_note(name, "Holiday Trip.jpg");
    ASSERT_EQ(make_file("D:\\HOLIDA~1.JPG"), 0);
    EXPECT_EQ(listing(d_drive.path), "HOLIDA~1.JPG ");
}

// The entries a volume entry gets: those of the long name last returned
// under its DOS name, with its short name's checksum; none for a name that
// cannot be a long name, or when the last entry returned had none.
TEST_F(LongNameMachineTest, VolumeEntriesForTheLastLongName) {
    fcb_name name;
    ASSERT_TRUE(parse_component("MYLETT~1.TXT", false, &name));
    const unsigned char *name11 = reinterpret_cast<const unsigned char *>(name.data());
    unsigned char entries[LFN_ENTRIES_MAX * 32];
    unsigned count = 99;
    longname_volume_entries(name, name11, entries, &count);
    EXPECT_EQ(count, 0u);

    longname_note(name, "My Letter to the Editor.txt");
    longname_volume_entries(name, name11, entries, &count);
    ASSERT_EQ(count, 3u);
    char text[LFN_UTF8_MAX];
    size_t length;
    ASSERT_TRUE(fat_lfn_read(entries, count, name11, text, &length));
    EXPECT_EQ(std::string(text, length), "My Letter to the Editor.txt");

    longname_note(name, "\xE9t\xE9.txt"); // not UTF-8
    longname_volume_entries(name, name11, entries, &count);
    EXPECT_EQ(count, 0u);
    longname_note(name, "Letter.txt");
    longname_note(name, "");
    longname_volume_entries(name, name11, entries, &count);
    EXPECT_EQ(count, 0u);
}

// The memory is bounded: a long walk keeps the most recent names and
// forgets the oldest.
TEST_F(LongNameMachineTest, TheMostRecentNamesAreKept) {
    auto name_of = [](int i) {
        char text[13];
        snprintf(text, sizeof text, "F%07d.TXT", i);
        fcb_name name;
        parse_component(text, false, &name);
        return name;
    };
    const int total = 100000;
    for (int i = 0; i < total; ++i)
        longname_note(name_of(i), "file " + std::to_string(i) + ".txt");
    EXPECT_EQ(longname_for(name_of(1)), nullptr);
    for (int i = total - (int)LONGNAME_KEPT; i < total; ++i) {
        const std::string *found = longname_for(name_of(i));
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(*found, "file " + std::to_string(i) + ".txt");
    }
}

// Notes and lookups mixed at random, as a walk that creates now and then
// makes them, against the rule itself: a lookup gives the long name of the
// last note of that name when it is among the last LONGNAME_KEPT notes
// (none for a note without one), and may give nothing for an older one. A
// few hundred names, so the same name comes back often, lookups begun
// early and late, long names of every length.
TEST_F(LongNameMachineTest, LookupsFollowTheLastNoteOfEachName) {
    auto name_of = [](unsigned i) {
        char text[13];
        snprintf(text, sizeof text, "N%05u.TXT", i);
        fcb_name name;
        parse_component(text, false, &name);
        return name;
    };
    for (unsigned first_lookup : {0u, 3000u, 20000u}) {
        longname_forget();
        std::vector<long> last_note(700, -1); // the note number of each name's last note
        std::vector<std::string> last_long(700);
        seeded_random random(12345 + first_lookup);
        auto next = [&random](unsigned bound) { return (unsigned)random.below(bound); };
        long kept_notes = 0; // notes that take a place among the kept ones
        for (unsigned step = 0; step < 30000; ++step) {
            unsigned i = next(700);
            if (step >= first_lookup && next(4) == 0) {
                const std::string *found = longname_for(name_of(i));
                bool recent = last_note[i] >= 0 && kept_notes - last_note[i] <= (long)LONGNAME_KEPT;
                if (recent && last_long[i].empty()) {
                    ASSERT_EQ(found, nullptr) << step;
                } else if (recent) {
                    ASSERT_NE(found, nullptr) << step;
                    ASSERT_EQ(*found, last_long[i]) << step;
                } else if (found) {
                    ASSERT_EQ(*found, last_long[i]) << step; // an older note, not forgotten yet
                }
                continue;
            }
            std::string long_name;
            if (next(3) != 0)
                long_name = std::string(1 + next(60), (char)('a' + i % 26)) + std::to_string(step);
            longname_note(name_of(i), long_name);
            last_note[i] = kept_notes;
            last_long[i] = long_name;
            ++kept_notes;
        }
    }
}

class LongNameProgramTest : public ::testing::Test {
  protected:
    scratch_dir d_drive, e_drive, f_drive;

    run_result run(const std::string &program, const std::vector<std::string> &args) const {
        run_spec s;
        s.program = program;
        s.args = args;
        s.drives = {{'D', d_drive.path}, {'E', e_drive.path}, {'F', f_drive.path}};
        s.drive = "D:\\";
        return run_program(s);
    }
};

// TOVA from folder to folder keeps every host name, long, lower-case and
// with bytes above 7Fh (UTF-8 or not), while what it prints names the
// files by their DOS names, and the copies show under the same
// DOS names.
TEST_F(LongNameProgramTest, TovaKeepsHostNamesBetweenFolders) {
    const std::vector<std::string> names = {"copyright",
                                            "My Letter.txt",
                                            "readme.txt",
                                            "caf\xC3\xA9.txt",
                                            "R\xC3\xA9sum\xC3\xA9 final.doc",
                                            "PLAIN.TXT",
                                            "\xE9t\xE9.txt",
                                            "archive.tar.gz"};
    for (const std::string &name : names)
        write_file(d_drive / name, name);
    run_result r = run("tova", {"D:\\*.*", "E:\\", "/lF", "/lT"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> dos_names;
    for (const std::string &name : names)
        dos_names.push_back(dos_text(name));
    std::sort(dos_names.begin(), dos_names.end());
    std::string expected;
    for (const std::string &dos_name : dos_names)
        expected += "D:\\" + dos_name + " to E:\\" + dos_name + "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(listing(e_drive.path), listing(d_drive.path));
    for (const std::string &name : names)
        EXPECT_EQ(read_file(e_drive / name), name);

    // Copied on, E: shows the files as D: did.
    r = run("tova", {"E:\\*.*", "F:\\", "/lF"});
    std::string from_e;
    for (const std::string &dos_name : dos_names)
        from_e += "E:\\" + dos_name + "\n";
    EXPECT_EQ(r.out, from_e);
    EXPECT_EQ(listing(f_drive.path), listing(d_drive.path));
}

// Two long names with the same alias: the one that sorts first holds it, the
// other shows under a variant. Copied, the first keeps its long name; the
// second's long name would show under the alias the first holds, so it
// gets its DOS name (the variant), and both still show as on D:.
TEST_F(LongNameProgramTest, AnAliasTakenInTheTargetFallsBackToTheDosName) {
    std::string twin = alias_twin("My Letter.txt");
    write_file(d_drive / "My Letter.txt", "letter");
    write_file(d_drive / twin, "twin");
    run_result listed = run("tova", {"D:\\*.*", "F:\\", "/lF"});
    run_result r = run("tova", {"D:\\*.*", "E:\\", "/lT"});
    EXPECT_EQ(r.err, "");
    // twin sorts before "My Letter.txt" (a blank before the dot): it holds
    // the alias, "My Letter.txt" a variant.
    std::string variant = fcb_to_text(alias_dos_name("My Letter.txt", 1));
    EXPECT_EQ(listing(e_drive.path), variant + " " + twin + " ");
    EXPECT_EQ(read_file(e_drive / variant), "letter");
    make_dir(d_drive / "SUB");
    r = run("tova", {"E:\\*.*", "D:\\SUB\\", "/lF"});
    EXPECT_EQ(r.err, "");
    std::string expected = listed.out;
    for (size_t at = expected.find("D:\\"); at != std::string::npos; at = expected.find("D:\\", at))
        expected[at] = 'E';
    EXPECT_EQ(r.out, expected);
}

// WUNT still moves files under their host names, and a directory made
// under a DOS name a search returned with a long name gets it.
TEST_F(LongNameProgramTest, WuntKeepsHostNames) {
    write_file(d_drive / "OLD/a long name.txt", "long");
    write_file(d_drive / "OLD/lower.txt", "lower");
    run_result r = run("wunt", {"D:\\OLD", "D:\\NEW"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(d_drive.path), "NEW ");
    EXPECT_EQ(listing(d_drive / "NEW"), "a long name.txt lower.txt ");
}

// Volume drives: A: and B: are floppy images, D: a folder.
class LongNameImageTest : public ::testing::Test {
  protected:
    scratch_dir dir, d_drive;
    std::string a_image = dir / "a.img", b_image = dir / "b.img";

    void SetUp() override {
        ASSERT_EQ(host_command("mkfs.fat -C '" + a_image + "' 1440 >/dev/null"), 0);
        ASSERT_EQ(host_command("mkfs.fat -C '" + b_image + "' 1440 >/dev/null"), 0);
    }
    run_result run(const std::string &program, const std::vector<std::string> &args) const {
        run_spec s;
        s.program = program;
        s.args = args;
        s.drives = {{'A', a_image}, {'B', b_image}, {'D', d_drive.path}};
        s.drive = "D:\\";
        return run_program(s);
    }
    // What mtools reads under the long name `name`, or "" when it finds none.
    static std::string mtype(const std::string &image, const std::string &name) {
        std::string out;
        if (host_command("MTOOLS_SKIP_CHECK=1 mtype -i '" + image + "' '::/" + name +
                             "' 2>/dev/null",
                         &out) != 0)
            return "";
        return out;
    }
    // The long names mdir lists, in directory order, each followed by a blank.
    static std::string long_names(const std::string &image) {
        std::string out;
        host_command(
            "MTOOLS_SKIP_CHECK=1 mdir -i '" + image +
                "' -a ::/ | awk 'NF > 4 && $0 ~ /[0-9]:[0-9][0-9]/ { "
                "sub(/^.*[0-9]:[0-9][0-9] */, \"\"); if ($0 != \"\") printf \"%s \", $0 }'",
            &out);
        return out;
    }
    static bool clean(const std::string &image) {
        return host_command("fsck.fat -n '" + image + "' >/dev/null 2>&1") == 0;
    }
};

// Folder to image, image to image: the copies carry long-name entries for
// the long names, which mtools reads and fsck accepts; what TOVA prints
// names the files by their DOS names as on a folder.
TEST_F(LongNameImageTest, TovaKeepsLongNamesOnImages) {
    const std::vector<std::string> names = {"copyright", "My Letter 2.txt",
                                            "caf\xC3\xA9 au lait.txt", "PLAIN.TXT"};
    for (const std::string &name : names)
        write_file(d_drive / name, "text of " + name);
    run_result r = run("tova", {"D:\\*.*", "A:\\", "/lT"});
    EXPECT_EQ(r.err, "");
    std::vector<std::string> dos_names;
    for (const std::string &name : names)
        dos_names.push_back(dos_text(name));
    std::sort(dos_names.begin(), dos_names.end());
    std::string expected;
    for (const std::string &dos_name : dos_names)
        expected += "A:\\" + dos_name + "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_TRUE(clean(a_image));
    for (const std::string &name : names)
        EXPECT_EQ(mtype(a_image, name), "text of " + name) << name;

    r = run("tova", {"A:\\*.*", "B:\\", "/lT"});
    EXPECT_EQ(r.err, "");
    std::string to_b = expected;
    for (size_t at = to_b.find("A:\\"); at != std::string::npos; at = to_b.find("A:\\", at))
        to_b[at] = 'B';
    EXPECT_EQ(r.out, to_b);
    EXPECT_TRUE(clean(b_image));
    for (const std::string &name : names)
        EXPECT_EQ(mtype(b_image, name), "text of " + name) << name;
    EXPECT_EQ(long_names(b_image), long_names(a_image));
}

// Image to folder: the long name mtools wrote reaches the host, and so
// does the case of a name kept as a short name with case flags; what TOVA
// prints names the files by their short names, which the run keeps giving
// them.
TEST_F(LongNameImageTest, ImageToFolderKeepsTheLongNameAndTheCase) {
    write_file(dir / "photo.jpg", "holiday");
    write_file(dir / "lower.bin", "lower");
    ASSERT_EQ(host_command("MTOOLS_SKIP_CHECK=1 mcopy -i '" + a_image + "' '" +
                           (dir / "photo.jpg") + "' '::/Holiday Photo.jpg'"),
              0);
    ASSERT_EQ(host_command("MTOOLS_SKIP_CHECK=1 mcopy -i '" + a_image + "' '" +
                           (dir / "lower.bin") + "' '::/lower.bin'"),
              0);
    run_result r = run("tova", {"A:\\*.*", "D:\\", "/lT"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "D:\\HOLIDA~1.JPG\nD:\\LOWER.BIN\n");
    EXPECT_EQ(listing(d_drive.path), "Holiday Photo.jpg lower.bin ");
    EXPECT_EQ(read_file(d_drive / "Holiday Photo.jpg"), "holiday");
    EXPECT_EQ(read_file(d_drive / "lower.bin"), "lower");
}

// A root directory written the way Windows writes one: long names in
// UTF-16 pieces before a "~1" short entry with their checksum, and names
// that differ from their short names only in case kept as short names with
// the case flags of byte 12 (08h lower-case base, 10h lower-case extension).
struct windows_root {
    volume_image v;
    unsigned slot = 0, cluster = 2;
    explicit windows_root(const std::string &image) : v(image) {}

    static unsigned char checksum(const std::string &name11) {
        unsigned char sum = 0;
        for (unsigned char c : name11)
            sum = (unsigned char)(((sum & 1) << 7) + (sum >> 1) + c);
        return sum;
    }
    // The pieces of `utf16` (code units), last piece first, as they lie.
    void put_long_name(const std::u16string &utf16, const std::string &name11) {
        std::u16string units = utf16;
        units += u'\0';
        while (units.size() % 13)
            units += (char16_t)0xFFFF;
        unsigned pieces = (unsigned)(units.size() / 13);
        static const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (unsigned k = pieces; k >= 1; --k) {
            unsigned char *e = v.at(v.root_slot(0, slot++));
            memset(e, 0, 32);
            e[0] = (unsigned char)(k | (k == pieces ? 0x40 : 0));
            e[11] = 0x0F;
            e[13] = checksum(name11);
            for (int i = 0; i < 13; ++i) {
                char16_t u = units[(k - 1) * 13 + i];
                e[at[i]] = (unsigned char)(u & 0xFF);
                e[at[i] + 1] = (unsigned char)(u >> 8);
            }
        }
    }
    // A file of one cluster holding `content`.
    void put_file(const std::string &name11, unsigned char case_flags, const std::string &content) {
        size_t entry = v.root_slot(0, slot++);
        v.put_entry(entry, name11, 0x20, cluster, (uint32_t)content.size());
        v.at(entry)[12] = case_flags;
        v.set_entry(cluster, 0xFFF);
        memcpy(v.at((size_t)v.cluster_sector(cluster) * v.bytes_per_sector), content.data(),
               content.size());
        ++cluster;
    }
};

TEST_F(LongNameImageTest, NamesWrittenTheWindowsWayReachTheFolder) {
    {
        windows_root root(a_image);
        root.put_long_name(u"Caf\u00e9 Men\u00fc.txt", "CAFMEN~1TXT");
        root.put_file("CAFMEN~1TXT", 0, "menu");
        root.put_long_name(u"Holiday Photo.jpg", "HOLIDA~1JPG");
        root.put_file("HOLIDA~1JPG", 0, "photo");
        root.put_file("LOWER   BIN", 0x18, "lower");
        root.put_file("NOTES   TXT", 0x10, "notes");
        root.put_file("README  TXT", 0x08, "readme");
        root.put_long_name(u"\u65e5\u672c\u8a9e.txt", "___~1   TXT");
        root.put_file("___~1   TXT", 0, "nihongo");
        root.v.save();
    }
    ASSERT_TRUE(clean(a_image)); // the writer writes what fsck accepts
    ASSERT_EQ(long_names(a_image), "Caf\xC3\xA9 Men\xC3\xBC.txt Holiday Photo.jpg "
                                   "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt ");
    run_result r = run("tova", {"A:\\*.*", "D:\\", "/lT"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "D:\\CAFMEN~1.TXT\nD:\\HOLIDA~1.JPG\nD:\\LOWER.BIN\nD:\\NOTES.TXT\n"
                     "D:\\README.TXT\nD:\\___~1.TXT\n");
    EXPECT_EQ(listing(d_drive.path), "Caf\xC3\xA9 Men\xC3\xBC.txt Holiday Photo.jpg NOTES.txt "
                                     "lower.bin readme.TXT "
                                     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt ");
    EXPECT_EQ(read_file(d_drive / "Holiday Photo.jpg"), "photo");
    EXPECT_EQ(read_file(d_drive / "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"), "nihongo");
}

// Host names with letters beyond ASCII, in UTF-8 and in Latin-1: the host
// files keep their bytes, their aliases hold one "_" per such letter (never
// part of one), and copied onto an image the short names are ASCII, the
// UTF-8 names travel as long names, and fsck and mdir are content.
TEST_F(LongNameImageTest, AliasesOfNonAsciiNamesAreAscii) {
    // long_name: 1 when the copy has a long name that mtools reads back, 0
    // when it has none (no UTF-8), -1 not looked at (mtools shows a
    // character beyond U+FFFF as "__").
    const struct {
        std::string host, alias; // the alias as a pattern
        int long_name;
    } cases[] = {
        {"\xC3\x9Cn\xC3\xAF"
         "code name.txt",
         "_N_C~[0-9A-Z]{3}\\.TXT", 1},
        {"\xDCn\xEF"
         "code name.txt",
         "_N_C~[0-9A-Z]{3}\\.TXT", 0},                                   // Latin-1
        {"\xE2\x82\xAC price.t\xC3\xABxt", "_PRI~[0-9A-Z]{3}\\.T_X", 1}, // three bytes, one "_"
        {"\xF0\x9F\x98\x80 smile.txt", "_SMI~[0-9A-Z]{3}\\.TXT", -1},    // four bytes, one "_"
        {"\xC3 cut \xE2\x82.txt", "_CUT~[0-9A-Z]{3}\\.TXT", 0},          // cut sequences
        {"caf\xC3\xA9.txt", "CAF_~[0-9A-Z]{3}\\.TXT", 1},                // 8.3 but for its bytes
        {"CAF\xC9.TXT", "CAF_~[0-9A-Z]{3}\\.TXT", 0},                    // the same in Latin-1
    };
    std::string expected_out;
    std::vector<std::string> aliases;
    for (const auto &c : cases) {
        write_file(d_drive / c.host, c.host);
        std::string alias = dos_text(c.host);
        EXPECT_TRUE(std::regex_match(alias, std::regex(c.alias))) << c.host << " -> " << alias;
        for (unsigned char ch : alias)
            EXPECT_LT(ch, 0x80) << alias;
        aliases.push_back(alias);
    }
    // The same alias every time, whatever else the folder holds.
    write_file(d_drive / "\xC3\x9Cn\xC3\xAF"
                         "code name 2.txt",
               "other");
    EXPECT_EQ(dos_text(cases[0].host), aliases[0]);
    std::string before = listing(d_drive.path);
    run_result r = run("tova", {"D:\\*.*", "A:\\", "/lT"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listing(d_drive.path), before);
    EXPECT_TRUE(clean(a_image));
    // Every short name on the image is ASCII.
    volume_image v(a_image);
    for (unsigned i = 0; i < v.root_entries; ++i) {
        const unsigned char *e = v.at(v.root_slot(i / 16, i % 16));
        if (e[0] == 0) break;
        if (e[0] == 0xE5 || e[11] == 0x0F) continue;
        for (int k = 0; k < 11; ++k)
            EXPECT_LT(e[k], 0x80) << "entry " << i;
    }
    std::string mdir;
    ASSERT_EQ(host_command("MTOOLS_SKIP_CHECK=1 mdir -i '" + a_image + "' ::/", &mdir), 0);
    for (const std::string &alias : aliases) {
        std::string base = alias.substr(0, alias.find('.'));
        EXPECT_NE(mdir.find(base), std::string::npos) << alias << " in\n" << mdir;
    }
    // The UTF-8 names are long names there; the Latin-1 one has none.
    for (const auto &c : cases)
        if (c.long_name >= 0) {
            EXPECT_EQ(mtype(a_image, c.host) == c.host, c.long_name == 1) << c.host;
        }
}

// ZERK on an image marks the long-name entries deleted with the entry;
// PLOMIR brings the file back with its long name, and fsck is clean.
TEST_F(LongNameImageTest, ZerkThenPlomirBringsTheLongNameBack) {
    write_file(d_drive / "My Letter 2.txt", "dear reader");
    ASSERT_EQ(run("tova", {"D:\\*.TXT", "A:\\"}).err, "");
    std::string dos_name = dos_text("My Letter 2.txt");
    run_result r = run("zerk", {"A:\\" + dos_name, "/l"});
    EXPECT_EQ(r.out, "A:\\" + dos_name + "\n");
    EXPECT_TRUE(clean(a_image));
    EXPECT_EQ(long_names(a_image), "");
    r = run("plomir", {"A:\\" + dos_name});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(clean(a_image));
    EXPECT_EQ(mtype(a_image, "My Letter 2.txt"), "dear reader");
    EXPECT_EQ(long_names(a_image), "My Letter 2.txt ");
}

} // namespace
