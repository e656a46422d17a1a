// install_test.cpp - the installed programs and manual pages: make install
// into a DESTDIR, run from there, make uninstall; make deb, the package
// taken apart with dpkg-deb -x and run from that scratch folder. Every page
// renders with man -l and gives groff no warning.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/driver.h"

namespace {

// Installs the programs in two ways, through the make targets into a scratch directory and by
// unpacking the Debian package, and puts both trees through the same checks in check_installed.
// That helper compares the bin directory with this list, runs each program, renders the pages and
// ends with a real search on a mapped drive. The list must stay in alphabetical order, because
// entries() returns sorted names and the vectors are compared element by element.
const std::vector<std::string> programs = {"brone", "cirv", "mesk", "nuvra", "plomir",
                                           "quarl", "run",  "tova", "wunt",  "zerk"};

// Inside single quotes the shell leaves every character alone but the quote itself, so each quote
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A directory that cannot be opened gives the same empty list as an empty one, so the checks after
// uninstall accept either.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// make <target> in the source tree on this build directory.
int make(const std::string &arguments, std::string *output) {
    // `arguments` goes in unquoted because it may hold several words; callers quote the paths in
    // it. Errors join the output so that a failed assertion can print them.
    return host_command("make -C " + shell_quoted(ORVANDEL_SOURCE_DIR) + " BUILD=" +
                            shell_quoted(ORVANDEL_BUILD_DIR) + " " + arguments + " 2>&1",
                        output);
}

// The page as man -l shows it; its warnings (groff's and man's) in *warnings.
std::string man_page(const std::string &path, std::string *warnings) {
    std::string shown, checked;
    host_command("LC_ALL=C MANWIDTH=80 MAN_KEEP_FORMATTING= man -l " + shell_quoted(path) +
                     " 2>/dev/null",
                 &shown);
    // groff needs plain text, so a compressed page goes through zcat. The length test keeps size()
    // - 3 from wrapping on a short path.
    std::string reader = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0
                             ? "zcat " + shell_quoted(path)
                             : "cat " + shell_quoted(path);
    // The order of the last two redirections matters: errors take over the captured stream first,
    // then the page itself is dropped. Swapped, both would be lost.
    host_command(reader + " | groff -ww -z -man 2>&1; LC_ALL=C man -l " + shell_quoted(path) +
                     " 2>&1 >/dev/null",
                 &checked);
    *warnings = checked;
    return shown;
}

// Runs the programs installed under `bin` and reads their pages under `man`
// (`suffix` is ".gz" for the compressed pages of the package).
void check_installed(const std::string &bin, const std::string &man, const std::string &suffix) {
    EXPECT_EQ(entries(bin), programs);
    for (const std::string &p : programs) {
        run_spec s;
        s.program = bin + "/" + p;
        s.args = {"--version"};
        run_result r = run_program(s);
        std::string name = p;
        // Plain arithmetic that holds only for a to z ('q' gives 'Q'); a digit or hyphen in a
        // program name would come out garbled.
        for (char &c : name)
            c = (char)(c - 'a' + 'A');
        EXPECT_EQ(r.out, name + " (Orvandel) 3.0\n") << p;
        EXPECT_EQ(r.status, 0) << p;

        std::string warnings;
        std::string page = man_page(man + "/man1/" + p + ".1" + suffix, &warnings);
        EXPECT_NE(page.find(name + "(1)"), std::string::npos) << p << ": " << page;
        EXPECT_NE(page.find("EXIT STATUS"), std::string::npos) << p;
        EXPECT_EQ(warnings, "") << p;
    }
    std::string warnings;
    std::string page = man_page(man + "/man7/orvandel.7" + suffix, &warnings);
    EXPECT_NE(page.find("THE DRIVES FILE"), std::string::npos) << page;
    EXPECT_EQ(warnings, "");

    // A program at work from where it was installed.
    scratch_dir folder;
    write_file(folder / "NOTES.TXT", "a second draft\n");
    run_spec s;
    s.program = bin + "/quarl";
    s.args = {"*.TXT", "~draft", "/lM"};
    // The scratch folder serves as drive D:, so the expected path is the same wherever the host
    // puts the folder.
    s.drives = {{'D', folder.path}};
    s.drive = "D:\\";
    run_result r = run_program(s);
    EXPECT_EQ(r.out, "D:\\NOTES.TXT\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(Install, IntoADestdirAndOutAgain) {
    scratch_dir dest;
    std::string output;
    ASSERT_EQ(make("install DESTDIR=" + shell_quoted(dest.path) + " PREFIX=/opt/orv", &output), 0)
        << output;
    check_installed(dest / "opt/orv/bin", dest / "opt/orv/share/man", "");

    // Uninstall needs the same DESTDIR and PREFIX as the install, or it would look in another
    // tree.
    ASSERT_EQ(make("uninstall DESTDIR=" + shell_quoted(dest.path) + " PREFIX=/opt/orv", &output), 0)
        << output;
    EXPECT_EQ(entries(dest / "opt/orv/bin"), std::vector<std::string>{});
    EXPECT_EQ(entries(dest / "opt/orv/share/man/man1"), std::vector<std::string>{});
    EXPECT_EQ(entries(dest / "opt/orv/share/man/man7"), std::vector<std::string>{});
}

TEST(Package, ExtractedAndRunFromAScratchFolder) {
    std::string output;
    ASSERT_EQ(make("deb", &output), 0) << output;
    std::string arch;
    host_command("dpkg --print-architecture", &arch);
    // Drops the trailing line end, which would otherwise land in the package file name. On empty
    // output npos + 1 wraps to 0 and the string stays empty.
    arch.erase(arch.find_last_not_of("\n") + 1);
    std::string package = std::string(ORVANDEL_BUILD_DIR) + "/orvandel_3.0_" + arch + ".deb";
    ASSERT_TRUE(file_exists(package)) << output;

    std::string fields;
    host_command("dpkg-deb -f " + shell_quoted(package) + " Package Version Architecture", &fields);
    EXPECT_EQ(fields, "Package: orvandel\nVersion: 3.0\nArchitecture: " + arch + "\n");
    std::string contents;
    host_command("dpkg-deb -c " + shell_quoted(package), &contents);
    EXPECT_EQ(contents.find("/usr/local"), std::string::npos) << contents;
    EXPECT_EQ(contents.find("_test"), std::string::npos) << contents;

    scratch_dir root;
    // Extraction with -x only unpacks files and runs no maintainer scripts, so the host's
    // installed packages stay as they are.
    ASSERT_EQ(host_command("dpkg-deb -x " + shell_quoted(package) + " " + shell_quoted(root.path),
                           &output),
              0)
        << output;
    check_installed(root / "usr/bin", root / "usr/share/man", ".gz");
}

} // namespace
