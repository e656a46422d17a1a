// drives_file.cpp - reading and parsing the drives file (drives_file.h).
#include "machine/drives/drives_file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Turns the text of the drives file into a drives_file table indexed by drive letter.
// read_drives_file finds the path, loads the text and passes it to parse_drives_file, which cuts
// it into lines; parse_line then picks the take_ function that fills the shared table. These
// functions report a bad line by returning text, empty when the line is good, and
// parse_drives_file adds the file name and line number. Warnings gather in the table until warned
// prints them.
bool is_blank(char c) {
    // The carriage return counts as blank, so a line ending in CR LF parses like one ending in LF.
    return c == ' ' || c == '\t' || c == '\r';
}

std::string trimmed(const std::string &line) {
    size_t start = 0, end = line.size();
    while (start < end && is_blank(line[start]))
        ++start;
    while (end > start && is_blank(line[end - 1]))
        --end;
    return line.substr(start, end - start);
}

// Gives 0 to 25 for a letter of either case, or -1, which must be ruled out before indexing the
// table's arrays.
int letter_index(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
}

std::string home_directory(void) {
    const char *home = getenv("HOME");
    return home ? home : "";
}

// "protect AB": every letter after the word; "" when the line is good,
// else the warning's text.
std::string take_protect(const std::string &letters, drives_file *file) {
    bool any = false;
    // The first pass only checks, so "protect A1" is refused without protecting A.
    for (char c : letters) {
        if (is_blank(c)) continue;
        int d = letter_index(c);
        if (d < 0) return "protect takes drive letters only";
        any = true;
    }
    if (!any) return "protect names no drive";
    for (char c : letters)
        if (letter_index(c) >= 0) file->protect[letter_index(c)] = true;
    return "";
}

// "partition A 2" (the letter may carry its colon): "" when the line is
// good, else the warning's text.
std::string take_partition(const std::string &rest, drives_file *file) {
    std::string words = trimmed(rest);
    int d = words.empty() ? -1 : letter_index(words[0]);
    // Index just past the drive: 1 for "A 2", 2 for "A: 2". A blank or the end must follow, so "AB
    // 2" and "A:2" are refused.
    size_t after = 1;
    if (d >= 0 && words.size() > 1 && words[1] == ':') after = 2;
    if (d < 0 || (words.size() > after && !is_blank(words[after])))
        return "partition takes a drive letter and a number (partition A 2)";
    int number = parse_partition_number(trimmed(words.substr(after)));
    // Stored before the test, so a bad number replaces an earlier good one with -1. "partition A"
    // ends up here too, as its number is empty.
    file->partition[d] = number;
    if (number < 0)
        return std::string("not a partition number (1 to 9999), drive ") + (char)('A' + d) +
               ": is not used";
    return "";
}

// "A: path": "" when the line is good, else the warning's text.
std::string take_mapping(const std::string &line, const std::string &home, drives_file *file) {
    // parse_line has already checked the letter and colon, so the index is valid and substr(2)
    // stays within the line.
    int d = letter_index(line[0]);
    std::string host = trimmed(line.substr(2));
    if (host.empty()) return "no host path for the drive";
    if (host == "~" || host.compare(0, 2, "~/") == 0) {
        if (home.empty()) return "~ stands for no home directory (HOME is not set)";
        // Drops the "~" and keeps the slash: with home "/h", "~/a.img" becomes "/h/a.img".
        host = home + host.substr(1);
    } else if (host[0] != '/') {
        return "the host path must be absolute or begin with ~/";
    }
    file->hosts[d] = host;
    return "";
}

std::string parse_line(const std::string &raw, const std::string &home, drives_file *file) {
    std::string line = trimmed(raw);
    if (line.empty() || line[0] == '#') return "";
    if (line.size() >= 2 && letter_index(line[0]) >= 0 && line[1] == ':')
        return take_mapping(line, home, file);
    // The word must be followed by a blank or the line's end, so "protectAB" is not taken as a
    // protect line.
    if (line.size() >= 7 && strncasecmp(line.c_str(), "protect", 7) == 0 &&
        (line.size() == 7 || is_blank(line[7])))
        return take_protect(line.substr(7), file);
    if (line.size() >= 9 && strncasecmp(line.c_str(), "partition", 9) == 0 &&
        (line.size() == 9 || is_blank(line[9])))
        return take_partition(line.substr(9), file);
    return "not a drive mapping (A: path), protect line or partition line";
}

} // namespace

int parse_partition_number(const std::string &text) {
    // Four digits at most keep the result within 9999, and refusing a leading zero rules out both
    // "0" and "02".
    if (text.empty() || text.size() > 4 || text[0] == '0') return -1;
    int number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

std::string drives_file_path(void) {
    const char *config = getenv("XDG_CONFIG_HOME");
    // The base directory specification: a relative value is ignored.
    if (config && config[0] == '/') return std::string(config) + "/orvandel/drives";
    std::string home = home_directory();
    if (home.empty()) return "";
    return home + "/.config/orvandel/drives";
}

drives_file parse_drives_file(const std::string &text, const std::string &name,
                              const std::string &home) {
    drives_file file;
    size_t start = 0;
    // Blank and comment lines are counted too, so the number matches the line in the file.
    for (int number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        // A last line without a line end is still parsed; start then passes the size and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        std::string problem = parse_line(text.substr(start, end - start), home, &file);
        if (!problem.empty())
            file.warnings.push_back(name + ":" + std::to_string(number) + ": warning: " + problem +
                                    ", line passed over");
        start = end + 1;
    }
    return file;
}

namespace {

drives_file warned(drives_file file) {
    if (!file.warnings.empty())
        fflush(stdout); // the warnings in their place among what was written
    for (const std::string &w : file.warnings)
        fprintf(stderr, "%s\n", w.c_str());
    return file;
}

} // namespace

drives_file read_drives_file(void) {
    std::string path = drives_file_path();
    if (path.empty()) return drives_file();
    FILE *in = fopen(path.c_str(), "rb");
    if (!in) {
        drives_file none;
        if (errno != ENOENT && errno != ENOTDIR)
            none.warnings.push_back(path + ": warning: cannot be read (" + strerror(errno) +
                                    "), passed over");
        return warned(none);
    }
    std::string text;
    char block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0)
        text.append(block, got);
    // fread returns 0 both at the end and on an error, so ferror has to tell them apart.
    bool failed = ferror(in) != 0;
    // Saved first because fclose may change errno.
    int failure = errno;
    fclose(in);
    // Text read before the failure is dropped, so a partly read file maps no drives.
    if (failed) {
        drives_file none;
        none.warnings.push_back(path + ": warning: cannot be read (" + strerror(failure) +
                                "), passed over");
        return warned(none);
    }
    return warned(parse_drives_file(text, path, home_directory()));
}
