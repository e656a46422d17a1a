// tova_test.cpp - TOVA end to end: the built program on scratch folder
// drives C: (current directory C:\WORK) and D:.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/driver.h"
#include "support/drives_fixture.h"

namespace {

// Each test gets its own pair of scratch drives, and the program starts in C:\WORK, so a bare name
// such as A.TXT means WORK/A.TXT below the host folder of C:.
class TovaTest : public ::testing::Test {
  protected:
    scratch_dir c_drive, d_drive;

    void SetUp() override { make_dir(c_drive / "WORK"); }

    std::string work(const std::string &name) const { return c_drive / ("WORK/" + name); }

    // Builds the run without starting it, so that a test can still change drives, input, keys or
    // limits before it calls run_program. Tests that need only arguments go through tova()
    // instead.
    run_spec spec(const std::vector<std::string> &args) const {
        return tool_spec("tova", args, {{'C', c_drive.path}, {'D', d_drive.path}}, "C:\\WORK");
    }
    run_result tova(const std::vector<std::string> &args) const { return run_program(spec(args)); }
};

TEST_F(TovaTest, HelpScreen) {
    // A first operand that begins with "?" brings the help screen whatever follows it: the second
    // set also holds a file, a drive and an option.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"?"}, {"?x", "A.TXT", "D:", "/q"}}) {
        run_result r = tova(args);
        EXPECT_EQ(r.out, golden_file("file_copy/help.out"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(TovaTest, MissingToPathAndBadOption) {
    write_file(work("A.TXT"), "a");
    run_result r = tova({});
    EXPECT_EQ(r.err, "TOVA: to filespec missing\n");
    EXPECT_EQ(r.status, 1);
    // An option does not count as the to-path, so "/l" alone gives the same message as no
    // arguments.
    r = tova({"/l"});
    EXPECT_EQ(r.err, "TOVA: to filespec missing\n");
    // The bad option comes last, after operands that are valid in themselves. It must still stop
    // the run before the first copy, which the missing file on D: shows.
    r = tova({"A.TXT", "D:", "/lF", "/x"});
    EXPECT_EQ(r.err, "TOVA: x is not a valid option\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(d_drive / "A.TXT"));
}

// Each way of writing the to-path, with the host files it must create.
struct target_case {
    std::vector<std::string> sources; // created in C:\WORK with their names as content
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> made; // host path under C: or "D/...", content
};

TEST_F(TovaTest, ToPathForms) {
    // A new name without a dot takes the source's extension (NOTES becomes NOTES.TXT), while a
    // final dot asks for none, so NOTES. is the host file NOTES. "..\*.OLD" climbs from C:\WORK to
    // the root and makes X.OLD there. C:\TMP has no trailing separator, so it is a file name
    // although the directory exists.
    const target_case cases[] = {
        {{"A.TXT"}, {"A.TXT", "D:"}, {{"D/A.TXT", "A.TXT"}}},
        {{"A.TXT"}, {"a.txt", "d:\\"}, {{"D/A.TXT", "A.TXT"}}},
        {{"A.TXT"}, {"A.TXT", "C:\\DEST\\"}, {{"DEST/A.TXT", "A.TXT"}}},
        {{"A.TXT", "B.TXT", "C.DOC"},
         {"*.TXT", "*.BAK"},
         {{"WORK/A.BAK", "A.TXT"}, {"WORK/B.BAK", "B.TXT"}}},
        {{"README.TXT"}, {"README.TXT", "NOTES"}, {{"WORK/NOTES.TXT", "README.TXT"}}},
        {{"README.TXT"}, {"README.TXT", "NOTES."}, {{"WORK/NOTES", "README.TXT"}}},
        {{"X.DAT"}, {"X.DAT", "C:\\TMP"}, {{"TMP.DAT", "X.DAT"}}},
        {{"X.DAT"}, {"X.DAT", "..\\*.OLD"}, {{"X.OLD", "X.DAT"}}},
    };
    for (const target_case &c : cases) {
        // Fresh drives for each case: a file made by an earlier case could otherwise satisfy a
        // later one, as the first two both expect D/A.TXT.
        scratch_dir c_root, d_root;
        make_dir(c_root / "WORK");
        make_dir(c_root / "DEST");
        make_dir(c_root / "TMP");
        for (const std::string &name : c.sources)
            write_file(c_root / ("WORK/" + name), name);
        run_spec s = spec(c.args);
        // spec() has filled in the fixture's drives, so they are replaced here by the ones of this
        // case.
        s.drives = {{'C', c_root.path}, {'D', d_root.path}};
        run_result r = run_program(s);
        std::string what = "tova " + c.args[0] + " " + c.args[1];
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(r.out, "") << what;
        for (const auto &made : c.made) {
            // "D/A.TXT" loses its first two characters and is looked up on D:. "DEST/A.TXT" does
            // not match, as its second character is no slash, and stays below C:.
            std::string host = made.first.compare(0, 2, "D/") == 0 ? d_root / made.first.substr(2)
                                                                   : c_root / made.first;
            EXPECT_TRUE(file_exists(host)) << what << ": " << made.first;
            EXPECT_EQ(read_file(host), made.second) << what << ": " << made.first;
        }
        // The sources must still be there with their content: this is a copy, not a move.
        for (const std::string &name : c.sources)
            EXPECT_EQ(read_file(c_root / ("WORK/" + name)), name) << what;
    }
}

TEST_F(TovaTest, TmpStaysAnEmptyDirectory) {
    write_file(work("X.DAT"), "x");
    make_dir(c_drive / "TMP");
    // "/lT" lists the target alone, which shows the name that was formed: the directory's name
    // with the source's extension.
    run_result r = tova({"X.DAT", "C:\\TMP", "/lT"});
    EXPECT_EQ(r.out, "C:\\TMP.DAT\n");
    EXPECT_EQ(read_file(c_drive / "TMP.DAT"), "x");
    // ls -A also shows names that start with a dot, so the command succeeds with 0 only when
    // nothing at all was put into the directory.
    EXPECT_EQ(host_command("test -z \"$(ls -A '" + c_drive.path + "/TMP')\""), 0);
}

TEST_F(TovaTest, CopiesLargeFileExactly) {
    // Larger than any one block of the copy buffer, and not a multiple of it.
    std::string content;
    // The size comes to 3158073 bytes. The multiplication wraps around in unsigned arithmetic and
    // its top byte is kept, which gives a varied sequence, so that a block lost, repeated or out
    // of place changes the comparison.
    for (unsigned i = 0; content.size() < (3u << 20) + 12345; ++i)
        content += (char)((i * 2654435761u) >> 24);
    write_file(work("BIG.BIN"), content);
    run_result r = tova({"BIG.BIN", "D:\\"});
    EXPECT_EQ(r.err, "");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of three megabytes
    // each.
    EXPECT_TRUE(read_file(d_drive / "BIG.BIN") == content);
}

TEST_F(TovaTest, WritableTargetOverwrittenWithAndWithoutO) {
    // The empty string stands for a run without the option and is not passed on as an argument.
    for (const char *overwrite : {"", "/o"}) {
        write_file(work("A.TXT"), "new");
        // The old content is longer than the new, so a target that was overwritten but not cut to
        // length would show its old tail.
        write_file(d_drive / "A.TXT", "old and longer");
        std::vector<std::string> args = {"A.TXT", "D:"};
        if (*overwrite) args.push_back(overwrite);
        run_result r = tova(args);
        EXPECT_EQ(r.err, "") << overwrite;
        EXPECT_EQ(read_file(d_drive / "A.TXT"), "new") << overwrite;
    }
}

TEST_F(TovaTest, ReadOnlyTargetRefused) {
    for (const char *overwrite : {"/l", "/o"}) { // "/l" alone sets nothing
        write_file(work("A.TXT"), "new");
        write_file(work("B.TXT"), "b");
        write_file(d_drive / "A.TXT", "kept");
        chmod((d_drive / "A.TXT").c_str(), 0444);
        // The operands come last first: A.TXT is refused, then B.TXT copied.
        run_result r = tova({"B.TXT", "A.TXT", "D:\\", "/lF", overwrite});
        EXPECT_EQ(r.err, "TOVA: D:\\A.TXT - Permission denied\n") << overwrite;
        // Only the copy that completed is listed.
        EXPECT_EQ(r.out, "C:\\WORK\\B.TXT\n") << overwrite;
        EXPECT_EQ(read_file(d_drive / "A.TXT"), "kept") << overwrite;
        EXPECT_EQ(read_file(d_drive / "B.TXT"), "b") << overwrite;
        // Made writable again, because the next pass writes the same file anew.
        chmod((d_drive / "A.TXT").c_str(), 0644);
    }
}

TEST_F(TovaTest, ReadOnlyTargetWithAbortEndsTheRun) {
    write_file(work("A.TXT"), "new");
    write_file(work("B.TXT"), "b");
    write_file(d_drive / "A.TXT", "kept");
    chmod((d_drive / "A.TXT").c_str(), 0444);
    // Operands are taken from last to first, so A.TXT fails first and "/a" ends the run there.
    // B.TXT is neither copied nor listed, unlike in the test above.
    run_result r = tova({"B.TXT", "A.TXT", "D:\\", "/a", "/lF"});
    EXPECT_EQ(r.err, "TOVA: D:\\A.TXT - Permission denied\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(d_drive / "B.TXT"));
    EXPECT_EQ(r.status, 1);
}

TEST_F(TovaTest, SelfCopyRefusedWhateverTheSpelling) {
    // All of these come out as C:\WORK\A.TXT once the source's name or extension is filled in, the
    // case is folded and the dot directories are resolved. A comparison of the typed texts would
    // miss most of them.
    const std::vector<std::string> to_paths = {"*.*", "a.txt", "c:\\work\\", "..\\WORK\\A.*",
                                               "C:\\WORK\\.\\A"};
    for (const std::string &to : to_paths) {
        // Written anew for each spelling, so that damage done by one cannot show up as a failure
        // of the next.
        write_file(work("A.TXT"), "source text");
        run_result r = tova({"A.TXT", to, "/o"});
        EXPECT_EQ(r.err,
                  "TOVA: C:\\WORK\\A.TXT: cannot be copied onto itself - Permission denied\n")
            << to;
        // The message alone is not enough: a target opened for writing before the check would
        // already have emptied the source.
        EXPECT_EQ(read_file(work("A.TXT")), "source text") << to;
    }
}

TEST_F(TovaTest, SelfCopyThroughAnAlias) {
    // A host name that is no 8.3 name is seen under its alias; copying the
    // alias onto the long name's directory is still the same file.
    write_file(work("long file name.text"), "source text");
    // The pattern leaves open which number the alias carries. For the same reason only the fixed
    // part of the message is looked for below.
    run_result r = tova({"LONG~*.TEX", "C:\\WORK\\", "/o"});
    EXPECT_NE(r.err.find("cannot be copied onto itself"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(work("long file name.text")), "source text");
}

TEST_F(TovaTest, SelfCopyThroughHostLinks) {
    // A symbolic or hard link to the source is the same file on the host:
    // creating it would truncate the source.
    write_file(work("A.TXT"), "source text");
    // The link text is relative and is resolved from the folder that holds the link, so SYM.TXT
    // leads to the A.TXT beside it.
    ASSERT_EQ(symlink("A.TXT", work("SYM.TXT").c_str()), 0);
    ASSERT_EQ(link(work("A.TXT").c_str(), work("HARD.TXT").c_str()), 0);
    for (const char *to : {"SYM.TXT", "HARD.TXT"}) {
        run_result r = tova({"A.TXT", to, "/o"});
        EXPECT_EQ(r.err,
                  "TOVA: C:\\WORK\\A.TXT: cannot be copied onto itself - Permission denied\n")
            << to;
        EXPECT_EQ(read_file(work("A.TXT")), "source text") << to;
    }
}

// A.TXT is the last source and so is tried first, and "*.*" sends it onto itself. Without "/a" the
// run goes on and copies SUB\B.TXT to WORK\B.TXT; with it the run ends before that.
TEST_F(TovaTest, SelfCopyMinorUnlessAbort) {
    for (bool abort : {false, true}) {
        scratch_dir c_root;
        write_file(c_root / "WORK/A.TXT", "a");
        write_file(c_root / "WORK/SUB/B.TXT", "b");
        run_spec s = spec({"SUB\\B.TXT", "A.TXT", "*.*"});
        s.drives = {{'C', c_root.path}};
        if (abort) s.args.push_back("/a");
        run_result r = run_program(s);
        EXPECT_EQ(r.err,
                  "TOVA: C:\\WORK\\A.TXT: cannot be copied onto itself - Permission denied\n");
        EXPECT_EQ(file_exists(c_root / "WORK/B.TXT"), !abort) << abort;
        EXPECT_EQ(read_file(c_root / "WORK/A.TXT"), "a");
    }
}

TEST_F(TovaTest, DiskFullIsFatal) {
    write_file(work("A.TXT"), "something to write");
    write_file(work("B.TXT"), "b");
    // The disk is full after 4 bytes of any file: A.TXT goes to FULL.TXT
    // first and falls short; B.TXT is never reached.
    run_spec s = spec({"B.TXT", "A.TXT", "C:\\FULL.TXT", "/lF"});
    // A.TXT holds 18 bytes, so its copy cannot be completed within 4.
    s.file_size_limit = 4;
    run_result r = run_program(s);
    // The message carries no file name, which leaves two spaces after the colon.
    EXPECT_EQ(r.err, "TOVA:  - No space left on device\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    // The part written is removed: a failed copy leaves no half file.
    EXPECT_FALSE(file_exists(c_drive / "FULL.TXT"));
}

// A file that may grow no further (the size limit of the process) fills
// up as a full disk does: the copy between two host files, which the
// machine moves inside the host, stops with the same message, and the part
// that fitted is removed.
TEST_F(TovaTest, FileSizeLimitIsADiskFull) {
    // 5000 bytes against a limit of 4096: the first part fits and the rest does not.
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data += (char)('a' + i % 26);
    write_file(work("A.TXT"), data);
    struct rlimit saved, limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the saved value can be
    // set again without special rights.
    limit.rlim_cur = 4096;
    // By default SIGXFSZ ends a process that writes past the limit. An ignored signal stays
    // ignored in a program started from here, so the write fails with an error that can be
    // reported instead.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    run_result r = tova({"A.TXT", "D:\\"});
    // Limit and handler are put back before the checks, since both belong to the test process and
    // would affect the tests that follow.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(r.err, "TOVA:  - No space left on device\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(d_drive / "A.TXT"));
}

TEST_F(TovaTest, OutputLinesInTheirOrder) {
    struct output_case {
        std::vector<std::string> options;
        std::string out;
    };
    const std::string a = "C:\\WORK\\A.TXT", b = "C:\\WORK\\B.TXT";
    // The 0xFF byte is a literal of its own: in "\xffC:" the C would be read as a further hex
    // digit of the escape.
    const std::string pa = "\xff" + a + "\n", pb = "\xff" + b + "\n";
    // For each file the "/p" line comes first, then the listing. "/lF" and "/lT" together give one
    // line, "source to target", in whichever order they are given. Option letters may be in either
    // case and "-" serves as well as "/". "/l" with no letter or an unknown one lists nothing and
    // is no error.
    const output_case cases[] = {
        {{}, ""},
        {{"/lF"}, a + "\n" + b + "\n"},
        {{"/lt"}, "D:\\A.TXT\nD:\\B.TXT\n"},
        {{"/lT", "-LF"}, a + " to D:\\A.TXT\n" + b + " to D:\\B.TXT\n"},
        {{"/p"}, pa + pb},
        {{"/p", "/lF", "/lT"}, pa + a + " to D:\\A.TXT\n" + pb + b + " to D:\\B.TXT\n"},
        {{"/p", "/lT"}, pa + "D:\\A.TXT\n" + pb + "D:\\B.TXT\n"},
        {{"/l", "/lX"}, ""},
    };
    for (const output_case &c : cases) {
        scratch_dir c_root, d_root;
        write_file(c_root / "WORK/A.TXT", "a");
        write_file(c_root / "WORK/B.TXT", "b");
        run_spec s = spec({"*.TXT", "D:\\"});
        s.drives = {{'C', c_root.path}, {'D', d_root.path}};
        for (const std::string &o : c.options)
            s.args.push_back(o);
        run_result r = run_program(s);
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.options);
        EXPECT_EQ(r.err, "");
        // The files are copied under each set of options, including those that print nothing.
        EXPECT_EQ(read_file(d_root / "B.TXT"), "b");
    }
}

TEST_F(TovaTest, QueryCopiesOnlyAcceptedFiles) {
    write_file(work("A.TXT"), "a");
    write_file(work("B.TXT"), "b");
    write_file(work("C.TXT"), "c");
    run_spec s = spec({"*.TXT", "D:\\", "/q", "/lF", "/lT"});
    s.tty = true;
    // Each entry pairs a question with the key that answers it. "n" and "N" both decline, and the
    // run goes on to the next file.
    s.keys = {{"copy: C:\\WORK\\A.TXT? ", "n"},
              {"copy: C:\\WORK\\B.TXT? ", "y"},
              {"copy: C:\\WORK\\C.TXT? ", "N"}};
    run_result r = run_program(s);
    // The key pressed does not appear in the output; the question is followed by a line feed and a
    // carriage return. The listing line follows only where the answer was yes.
    EXPECT_EQ(r.out, "copy: C:\\WORK\\A.TXT? \n\r"
                     "copy: C:\\WORK\\B.TXT? \n\r"
                     "C:\\WORK\\B.TXT to D:\\B.TXT\n"
                     "copy: C:\\WORK\\C.TXT? \n\r");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(file_exists(d_drive / "A.TXT"));
    EXPECT_EQ(read_file(d_drive / "B.TXT"), "b");
    EXPECT_FALSE(file_exists(d_drive / "C.TXT"));
}

TEST_F(TovaTest, QueryAnsweredAtTheKeyboardWhileOperandsComeFromAPipe) {
    write_file(work("A.TXT"), "a");
    write_file(work("B.TXT"), "b");
    run_spec s = spec({"D:\\", "/q", "/lF"});
    s.input = run_spec::INPUT_PIPE;
    s.input_text = "A.TXT\nY\nB.TXT\n"; // the "Y" line is an operand, never a reply
    s.tty = true;
    s.keys = {{"copy: C:\\WORK\\A.TXT? ", "y"}, {"copy: C:\\WORK\\B.TXT? ", "n"}};
    run_result r = run_program(s);
    // A program that took its replies from the pipe would leave the keys unused and might wait
    // without end, so the time-out is checked first.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "copy: C:\\WORK\\A.TXT? \n\rC:\\WORK\\A.TXT\n"
                     "copy: C:\\WORK\\B.TXT? \n\r");
    // The piped "Y" was looked up as a file name and not found, which proves that it did not
    // answer the question for A.TXT.
    EXPECT_EQ(r.err, "TOVA: Y - No such file or directory\n");
    EXPECT_EQ(read_file(d_drive / "A.TXT"), "a");
    EXPECT_FALSE(file_exists(d_drive / "B.TXT"));
}

TEST_F(TovaTest, FromFilesFromStandardInput) {
    write_file(work("A.TXT"), "a");
    write_file(work("B.TXT"), "b");
    run_spec s = spec({"D:\\", "/lF"});
    s.input = run_spec::INPUT_PIPE;
    // One line ends in CR LF and the other in LF alone. Neither ending may become part of the file
    // name.
    s.input_text = "A.TXT\r\nB.TXT\n";
    run_result r = run_program(s);
    EXPECT_EQ(r.out, "C:\\WORK\\A.TXT\nC:\\WORK\\B.TXT\n"); // no prompt on a pipe
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d_drive / "A.TXT"), "a");
    EXPECT_EQ(read_file(d_drive / "B.TXT"), "b");
}

TEST_F(TovaTest, FromFilesTypedAtTheConsole) {
    write_file(work("A.TXT"), "a");
    run_spec s = spec({"D:", "/lF"});
    s.input = run_spec::INPUT_TTY;
    // The second text begins with A.TXT and a line end, which is also how the "/lF" line of the
    // first copy ends, so it cannot match the first prompt. Ctrl-Z (0x1A) and Enter then end the
    // input.
    s.keys = {{"TOVA - enter file names: ", "A.TXT\r"},
              {"A.TXT\nTOVA - enter file names: ", "\x1a\r"}};
    run_result r = run_program(s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "TOVA - enter file names: C:\\WORK\\A.TXT\nTOVA - enter file names: ");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d_drive / "A.TXT"), "a");
}

TEST_F(TovaTest, SpecMatchingNothing) {
    write_file(work("A.TXT"), "a");
    // NOSUCH.* is taken before A.TXT. Without "/a" it is reported and the copy still takes place.
    run_result r = tova({"A.TXT", "NOSUCH.*", "D:\\"});
    EXPECT_EQ(r.err, "TOVA: NOSUCH.* - No such file or directory\n");
    EXPECT_EQ(read_file(d_drive / "A.TXT"), "a");

    // The first run left A.TXT on the fixture's D:, so the check that nothing was copied needs an
    // empty drive. Only the D entry is exchanged.
    scratch_dir d_root;
    run_spec s = spec({"A.TXT", "NOSUCH.*", "D:\\", "/a"});
    s.drives['D'] = d_root.path;
    r = run_program(s);
    EXPECT_EQ(r.err, "TOVA: NOSUCH.* - No such file or directory\n");
    EXPECT_FALSE(file_exists(d_root / "A.TXT"));
}

TEST_F(TovaTest, HiddenFilesAreNotMatched) {
    write_file(work("A.TXT"), "a");
    write_file(work("H.TXT"), "h");
    // 0x22 is the hidden bit 0x02 with the archive bit 0x20. The inner double quotes make setfattr
    // store the text "0x22"; without them it would decode the digits into a single byte. The
    // single quotes keep them from the shell.
    ASSERT_EQ(host_command("setfattr -n user.DOSATTRIB -v '\"0x22\"' '" + work("H.TXT") + "'"), 0);
    run_result r = tova({"*.TXT", "D:\\", "/lF"});
    EXPECT_EQ(r.out, "C:\\WORK\\A.TXT\n");
    EXPECT_FALSE(file_exists(d_drive / "H.TXT"));
}

} // namespace
