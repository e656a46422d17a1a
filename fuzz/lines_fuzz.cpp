// lines_fuzz.cpp - DOS text-mode line splitting as QUARL reads a file,
// checked through the program's own output: the file is searched with a
// pattern that never matches and /x, so every piece read is listed as
// "%4ld : %s", and that listing must equal what a reference splitter
// written here makes of the same bytes:
//  - 1Ah ends the input;
//  - a carriage return directly before a line feed is dropped;
//  - the rest is cut into pieces of at most 255 characters, each ending
//    after a line feed;
//  - without /c the letters A to Z come lower-cased.
// A piece is printed up to its first NUL, as "%s" prints it.
//
// Input: byte 0 holds the options (bit 0: /c, bit 1: a long filler);
// bytes 1 and 2 a count of filler bytes (up to 32 KB, and 252 KB more with
// bit 1) of the value in byte 3, inserted at the fraction byte 4 / 256 of
// the rest, which is the file's own text. The filler moves the interesting bytes across the
// program's read and scan blocks.
//
// The program runs in this process (quarl_main) on a folder drive Q: in a
// scratch folder, with standard output sent to a memory file; the frame's
// option words are set back to their start values before each run.
#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame/dos.h"
#include "frame/frame.h"
#include "tools/text_search/quarl.h"

namespace {

std::string scratch;   // the folder of drive Q:
std::string host_file; // Q:\IN.TXT
int output_fd = -1;    // standard output of the program

void remove_scratch(void) {
    unlink(host_file.c_str());
    rmdir(scratch.c_str());
}

void set_up(void) {
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = std::string(base) + "/orvandel-lines-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) abort();
    scratch = name.data();
    host_file = scratch + "/IN.TXT";
    atexit(remove_scratch);
    setenv("ORVANDEL_Q", scratch.c_str(), 1);
    setenv("ORVANDEL_DRIVE", "Q:\\", 1);
    output_fd = memfd_create("quarl-out", 0);
    if (output_fd < 0 || dup2(output_fd, 1) < 0) abort();
    // One processor: QUARL then reads its file on the calling thread, as it
    // does on a single-processor machine, and starts no worker threads that
    // would outlive a run inside the fuzzer's process.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) abort();
}

// Not instrumented for coverage: its branches are no part of the program's.
__attribute__((no_sanitize("coverage"))) std::string reference_listing(const std::string &bytes,
                                                                       bool case_sensitive) {
    size_t end_of_text = bytes.find('\x1a');
    if (end_of_text == std::string::npos) end_of_text = bytes.size();
    std::string stream;
    stream.reserve(end_of_text);
    for (size_t from = 0; from < end_of_text;) {
        size_t cr = bytes.find('\r', from);
        if (cr >= end_of_text) cr = end_of_text;
        stream.append(bytes, from, cr - from);
        if (cr == end_of_text) break;
        if (!(cr + 1 < end_of_text && bytes[cr + 1] == '\n')) stream += '\r';
        from = cr + 1;
    }
    if (!case_sensitive)
        for (char &c : stream)
            if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    std::string listing;
    long number = 1;
    for (size_t pos = 0; pos < stream.size(); ++number) {
        size_t length = stream.size() - pos < 255 ? stream.size() - pos : 255;
        const void *line_feed = memchr(stream.data() + pos, '\n', length);
        if (line_feed)
            length = (size_t)(static_cast<const char *>(line_feed) - (stream.data() + pos)) + 1;
        char head[32];
        snprintf(head, sizeof head, "%4ld : ", number);
        listing += head;
        const void *nul = memchr(stream.data() + pos, '\0', length);
        listing.append(stream, pos,
                       nul ? (size_t)(static_cast<const char *>(nul) - (stream.data() + pos))
                           : length);
        pos += length;
    }
    return listing;
}

void write_host_file(const std::string &bytes) {
    FILE *f = fopen(host_file.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) abort();
}

std::string program_output(void) {
    fflush(stdout);
    off_t size = lseek(output_fd, 0, SEEK_END);
    std::string out((size_t)size, '\0');
    if (size > 0 && pread(output_fd, &out[0], (size_t)size, 0) != size) abort();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (scratch.empty()) set_up();
    bool case_sensitive = size > 0 && (data[0] & 1);
    std::string body;
    if (size >= 5) {
        body.assign(reinterpret_cast<const char *>(data + 5), size - 5);
        size_t filler =
            (size_t)(((data[1] & 0x7F) << 8) | data[2]) + ((data[0] & 2) ? 252 * 1024 : 0);
        size_t at = body.size() * data[4] / 256;
        body.insert(at, filler, (char)data[3]);
    } else {
        body.assign(reinterpret_cast<const char *>(data), size);
    }
    write_host_file(body);

    fflush(stdout);
    if (ftruncate(output_fd, 0) != 0 || lseek(output_fd, 0, SEEK_SET) != 0) abort();
    std::vector<std::string> args = {"quarl", "Q:\\IN.TXT", "[a]", "/x", "/lL"};
    if (case_sensitive) args.push_back("/c");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    option_flags = OPT_NEW_OPERAND;
    mode_flags = 0;
    error_number = 0;
    quarl_main((int)args.size(), argv.data());

    std::string got = program_output();
    std::string expected = reference_listing(body, case_sensitive);
    if (got != expected) {
        size_t diff = 0;
        while (diff < got.size() && diff < expected.size() && got[diff] == expected[diff])
            ++diff;
        fprintf(stderr,
                "QUARL's listing of %zu bytes differs at byte %zu of %zu (reference: %zu)\n",
                body.size(), diff, got.size(), expected.size());
        abort();
    }
    return 0;
}
