// drives_file.h - the drives file, where a user keeps the drive mappings
// that the environment would otherwise carry: $XDG_CONFIG_HOME/orvandel/drives
// (~/.config/orvandel/drives when XDG_CONFIG_HOME is unset). One statement a
// line:
//   A: ~/floppy.img     a drive letter, a colon, blanks, the host path
//   protect AB          write-protected letters (either case, blanks allowed)
//   partition A 2       the partition drive A: uses, numbered as fdisk -l
//                       numbers them (primaries 1-4, logical from 5, GPT from 1)
//   # a comment         as is an empty line
// A host path is absolute or begins with "~/" (the home directory); it runs
// to the end of the line, so it may hold blanks and "#". A later line for a
// letter replaces an earlier one. Any other line is bad: it gives one
// warning line naming the file and the line number and is passed over. A
// partition line whose letter is good but whose number is not leaves that
// drive with no partition it may use (-1), so no other partition than the
// one meant is ever written.
#ifndef MACHINE_DRIVES_FILE_H
#define MACHINE_DRIVES_FILE_H

#include <string>
#include <vector>

const int DRIVES_FILE_LETTERS = 26;

struct drives_file {
    std::string hosts[DRIVES_FILE_LETTERS];  // A..Z: the host path, "" when not mapped
    bool protect[DRIVES_FILE_LETTERS] = {};  // set by the protect lines
    int partition[DRIVES_FILE_LETTERS] = {}; // 0: none chosen; -1: a bad number
    std::vector<std::string> warnings;       // one line each, without a line end
};

// The path of the drives file for the environment in force; "" when neither
// XDG_CONFIG_HOME (absolute) nor HOME gives one.
std::string drives_file_path(void);

// A partition number as a setting gives it: 1 to 9999 in decimal digits,
// nothing else; -1 for anything else.
int parse_partition_number(const std::string &text);

// Parses the text of a drives file; `name` is the file named in warnings,
// `home` what "~" stands for.
drives_file parse_drives_file(const std::string &text, const std::string &name,
                              const std::string &home);

// Reads the drives file when there is one (none is no error) and writes its
// warnings on standard error. A file that exists but cannot be read is one
// warning.
drives_file read_drives_file(void);

#endif
