// fat_fixture.cpp - FAT images and the engine's services for the tests.
#include "fat_fixture.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "machine/backend.h"
#include "machine/drives/machine.h"
#include "support/driver.h"

namespace {

// Makes FAT images with host tools and drives the engine on them, so that a test can write with
// one side and check with the other. make_fat and make_partitioned return a fat_image, whose byte
// offset the mtools and fsck.fat helpers use to find the volume. The engine_ helpers and
// program_list work on drive A:, so map_drive_a must come before them. Most failed host commands
// are recorded with EXPECT, and the helper still returns. Paths go to the shell in single quotes
// and must not hold one themselves.
std::string shq(const std::string &text) {
    return "'" + text + "'";
}

// Goes straight before a command name, so the shell sets the variable for that one mtools command.
// The trailing blank separates the two.
std::string mtools_env() {
    return "MTOOLS_SKIP_CHECK=1 ";
}

} // namespace

std::string fat_image::mtools_image() const {
    if (offset == 0) return "-i " + shq(path);
    return "-i " + shq(path + "@@" + std::to_string(offset));
}

// The old file is removed first because mkfs.fat -C refuses to overwrite one. `options` goes in
// unquoted, so it can hold several switches.
fat_image make_fat(const std::string &path, unsigned kib, const std::string &options) {
    std::string output;
    int status = host_command("rm -f " + shq(path) + "; mkfs.fat -C " + options + " " + shq(path) +
                                  " " + std::to_string(kib) + " 2>&1",
                              &output);
    EXPECT_EQ(status, 0) << output;
    fat_image image;
    image.path = path;
    return image;
}

fat_image make_partitioned(const std::string &path, unsigned mib) {
    std::string output;
    EXPECT_EQ(host_command("rm -f " + shq(path) + "; truncate -s " + std::to_string(mib) + "M " +
                           shq(path)),
              0);
    // The master boot record: entry 1 a FAT16 partition (type 06h) from
    // sector 2048 to the end of the disk; no boot code.
    std::string mbr(512, '\0');
    // For a disk of 32 MiB this gives 32 * 2048 - 2048 = 63488 sectors. `mib` must be at least 2:
    // with 1 the partition would have no sectors.
    uint32_t first = 2048, count = mib * 2048u - first;
    unsigned char *entry = reinterpret_cast<unsigned char *>(&mbr[446]);
    entry[4] = 0x06;
    // Start and length are stored lowest byte first, whatever the host's byte order: 2048 becomes
    // 00 08 00 00.
    for (int i = 0; i < 4; ++i) {
        entry[8 + i] = (unsigned char)(first >> (8 * i));
        entry[12 + i] = (unsigned char)(count >> (8 * i));
    }
    mbr[510] = (char)0x55;
    mbr[511] = (char)0xAA;
    // "r+b" overwrites the first sector in place. "wb" would cut the file to nothing and lose the
    // size that truncate gave it.
    FILE *f = fopen(path.c_str(), "r+b");
    EXPECT_TRUE(f != nullptr);
    if (f) {
        fwrite(mbr.data(), 1, mbr.size(), f);
        fclose(f);
    }
    // mkfs.fat takes the offset in sectors but the size in KiB, hence half the sector count: 63488
    // sectors are 31744 KiB.
    int status = host_command("mkfs.fat -F 16 --offset 2048 " + shq(path) + " " +
                                  std::to_string(count / 2) + " 2>&1",
                              &output);
    EXPECT_EQ(status, 0) << output;
    fat_image image;
    image.path = path;
    // mtools wants bytes: 2048 * 512 = 1048576.
    image.offset = (uint64_t)first * 512;
    return image;
}

// The image option has to follow the command name, so the command is split at its first blank:
// "mcopy -m a b" becomes "mcopy -i 'image' -m a b". A command without arguments has an empty rest.
void mt(const fat_image &image, const std::string &command) {
    std::string output;
    size_t space = command.find(' ');
    std::string name = command.substr(0, space);
    std::string rest = space == std::string::npos ? "" : command.substr(space);
    int status =
        host_command(mtools_env() + name + " " + image.mtools_image() + rest + " 2>&1", &output);
    EXPECT_EQ(status, 0) << command << ": " << output;
}

// Builds the command as mt does but ignores the exit status, so an mtools error comes back as text
// and does not fail the test.
std::string mt_out(const fat_image &image, const std::string &command) {
    std::string output;
    size_t space = command.find(' ');
    std::string name = command.substr(0, space);
    std::string rest = space == std::string::npos ? "" : command.substr(space);
    host_command(mtools_env() + name + " " + image.mtools_image() + rest + " 2>&1", &output);
    return output;
}

void put_file(const fat_image &image, const std::string &host, const std::string &dos) {
    mt(image, "mcopy -m -o " + shq(host) + " " + shq(dos));
}

// mdir -b gives one full path a line, possibly with long names, so each is passed to mshortname.
// That costs one more process for each entry.
std::vector<std::string> mtools_listing(const fat_image &image, const std::string &dir) {
    std::string listing = mt_out(image, "mdir -b -a " + shq(dir + "/"));
    std::vector<std::string> names;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        std::string shortname = mt_out(image, "mshortname " + shq(line));
        while (!shortname.empty() && (shortname.back() == '\n' || shortname.back() == ' '))
            shortname.pop_back();
        // Only the last part of the path is kept, and it is then put in upper case so that it
        // compares with DOS names.
        size_t slash = shortname.find_last_of('/');
        std::string name = slash == std::string::npos ? shortname : shortname.substr(slash + 1);
        for (char &c : name)
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        names.push_back(name);
    }
    return names;
}

// The file is copied out beside the image and read from there, which keeps binary content whole.
// An empty file gives an empty string, distinct from "<missing>".
std::string mtools_content(const fat_image &image, const std::string &dos) {
    std::string output;
    std::string out = image.path + ".mtype";
    host_command("rm -f " + shq(out));
    if (host_command(mtools_env() + "mcopy -n " + image.mtools_image() + " " + shq(dos) + " " +
                     shq(out) + " 2>/dev/null") != 0)
        return "<missing>";
    std::string bytes = read_file(out);
    host_command("rm -f " + shq(out));
    return bytes;
}

// Adds each file below `root` under its path relative to it, calling itself for subdirectories.
// Directories get no entry of their own, so an empty one leaves no trace in the map.
static void collect(const std::string &root, const std::string &relative,
                    std::map<std::string, std::string> *out) {
    DIR *d = opendir((root + "/" + relative).c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (stat((root + "/" + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            collect(root, path, out);
        else
            (*out)[path] = read_file(root + "/" + path);
    }
    closedir(d);
}

std::map<std::string, std::string> mtools_tree(const fat_image &image) {
    std::string out = image.path + ".tree";
    host_command("rm -rf " + shq(out) + "; mkdir " + shq(out));
    std::string output;
    int status = host_command(mtools_env() + "mcopy -s -n -m " + image.mtools_image() + " ::/ " +
                                  shq(out) + "/ 2>&1",
                              &output);
    EXPECT_EQ(status, 0) << output;
    std::map<std::string, std::string> tree;
    collect(out, "", &tree);
    host_command("rm -rf " + shq(out));
    return tree;
}

bool fsck_clean(const fat_image &image, std::string *report) {
    std::string target = image.path;
    // fsck.fat is given no offset, so a volume inside a partition is first copied to a file of its
    // own. dd skips whole sectors: offset 1048576 gives skip=2048. The copy runs to the end of the
    // image.
    if (image.offset != 0) {
        target = image.path + ".part";
        host_command("dd if=" + shq(image.path) + " of=" + shq(target) +
                     " bs=512 skip=" + std::to_string(image.offset / 512) + " 2>/dev/null");
    }
    std::string output;
    int status = host_command("fsck.fat -n " + shq(target) + " 2>&1", &output);
    if (report) *report = output;
    if (image.offset != 0) host_command("rm -f " + shq(target));
    return status == 0;
}

// Sets the process environment, which stays so after the call, until the next mapping. All 26
// letters are cleared first so that no earlier drive remains. The variables must be set before
// machine_reset, and forget() then makes the back end drop what it held of the previous image.
void map_drive_a(const fat_image &image, bool write_protected, const std::string &drive_env) {
    for (char c = 'A'; c <= 'Z'; ++c) {
        std::string name = std::string("ORVANDEL_") + c;
        unsetenv(name.c_str());
    }
    setenv("ORVANDEL_A", image.path.c_str(), 1);
    if (write_protected)
        setenv("ORVANDEL_PROTECT", "A", 1);
    else
        unsetenv("ORVANDEL_PROTECT");
    if (drive_env.empty())
        setenv("ORVANDEL_DRIVE", "A:", 1);
    else
        setenv("ORVANDEL_DRIVE", drive_env.c_str(), 1);
    machine_reset();
    volume_backend.forget();
}

std::vector<listed> engine_list(const std::string &spec, unsigned mask, int *first) {
    std::vector<listed> out;
    find_record record;
    memset(&record, 0, sizeof record);
    // The path carries no drive letter, so the letter is put in the record before the search.
    record.reserved[0] = 'A';
    int code = volume_backend.find_first(0, spec.c_str(), mask, &record);
    // An empty list alone cannot tell "no match" from an error, so the caller can have the first
    // code.
    if (first) *first = code;
    // The limit ends the loop if a damaged directory makes the search go round without end.
    for (int status = code; status == 0 && out.size() < 100000;
         status = volume_backend.find_next(0, &record))
        out.push_back({record.name, record.attrib, record.date, record.time, record.size});
    return out;
}

std::vector<listed> program_list(const std::string &spec, unsigned mask) {
    std::vector<listed> out;
    find_record record;
    dos_set_dta(&record);
    for (int status = dos_find_first(("A:" + spec).c_str(), mask);
         status == 0 && out.size() < 100000; status = dos_find_next())
        out.push_back({record.name, record.attrib, record.date, record.time, record.size});
    // The DTA points at a local record, so it must be reset before that record goes out of scope.
    dos_set_dta(nullptr);
    return out;
}

std::vector<std::string> names_of(const std::vector<listed> &entries) {
    std::vector<std::string> out;
    for (const listed &e : entries)
        out.push_back(e.name);
    return out;
}

std::string engine_content(const std::string &path) {
    backend_file *file = nullptr;
    int code = volume_backend.open(0, path.c_str(), DOS_READ, &file);
    if (code != 0) return "<error " + std::to_string(code) + ">";
    std::string content;
    std::vector<char> buffer(70000);
    size_t got = 0;
    // Reading stops at an error or at a read of no bytes. The code is looked at only after the
    // close, so the file is closed either way, and an error discards what was read so far.
    while ((code = volume_backend.read(file, buffer.data(), buffer.size(), &got)) == 0 && got > 0)
        content.append(buffer.data(), got);
    volume_backend.close(file);
    if (code != 0) return "<error " + std::to_string(code) + ">";
    return content;
}

int engine_write_file(const std::string &path, const std::string &content) {
    backend_file *file = nullptr;
    int code = volume_backend.create(0, path.c_str(), &file);
    if (code != 0) return code;
    size_t done = 0;
    code = volume_backend.write(file, content.data(), content.size(), &done);
    int closed = volume_backend.close(file);
    // A write that reports success but took fewer bytes than given counts as error 28. A write
    // error comes before one from the close, which is returned only when the write was complete.
    if (code == 0 && done < content.size()) code = 28;
    return code != 0 ? code : closed;
}

// What fsck.fat -n finds besides lost clusters: each line of its report
// that says anything else. A file whose chain runs past its size (the
// extra clusters appended before the size was written) is the same loss:
// clusters that hold no data of the file, which fsck frees.
std::vector<std::string> worse_than_lost(const std::string &report) {
    std::vector<std::string> worse;
    size_t at = 0;
    bool continuation_ok = false;
    while (at < report.size()) {
        size_t end = report.find('\n', at);
        if (end == std::string::npos) end = report.size();
        std::string line = report.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        bool indented = line[0] == ' ';
        // An indented line is a detail of the line above it, so it is passed over when that one
        // was harmless. Below a line that was kept it is judged on its own.
        if (indented && continuation_ok) continue;
        continuation_ok = false;
        static const char *const harmless[] = {
            "fsck.fat ",
            "Leaving filesystem unchanged",
            "files, ",
            "Reclaimed ",
            "unused cluster",
            "Free cluster summary wrong",
            "Free cluster summary uninitialized",
            "lost cluster",
            "Checking free cluster summary",
            "Perform changes",
            // A cut between two copies of the table: the first, written
            // first, holds the newer state and fsck goes by it.
            "FATs differ but appear to be intact",
        };
        bool ok = false;
        for (const char *h : harmless)
            ok = ok || line.find(h) != std::string::npos;
        // "  File size is N bytes, cluster chain length is > M bytes."
        if (!ok && line.find('/') != std::string::npos && !indented) {
            // Looks ahead at the next line without moving `at`. A line naming a file is harmless
            // only if the next one says its chain is too long; that next line is then skipped as
            // an indented continuation.
            size_t next_end = report.find('\n', at);
            std::string next = report.substr(at, next_end == std::string::npos ? std::string::npos
                                                                               : next_end - at);
            if (next.find("cluster chain length is >") != std::string::npos) ok = true;
        }
        if (ok) {
            continuation_ok = true;
            continue;
        }
        worse.push_back(line);
    }
    return worse;
}
