// drives_file.h - the drives file, where a user keeps the drive mappings
// that the environment would otherwise carry: $XDG_CONFIG_HOME/orvandel/drives
// (~/.config/orvandel/drives when XDG_CONFIG_HOME is unset). One statement a
// line:
//   A: ~/floppy.img     a drive letter, a colon, blanks, the host path
//   protect AB          write-protected letters (either case, blanks allowed)
//   # a comment         as is an empty line
// A host path is absolute or begins with "~/" (the home directory); it runs
// to the end of the line, so it may hold blanks and "#". A later line for a
// letter replaces an earlier one. Any other line is bad: it gives one
// warning line naming the file and the line number and is passed over.
#ifndef MACHINE_DRIVES_FILE_H
#define MACHINE_DRIVES_FILE_H

#include <string>
#include <vector>

const int DRIVES_FILE_LETTERS = 26;

struct drives_file {
    std::string hosts[DRIVES_FILE_LETTERS]; // A..Z: the host path, "" when not mapped
    bool protect[DRIVES_FILE_LETTERS] = {}; // set by the protect lines
    std::vector<std::string> warnings;      // one line each, without a line end
};

// The path of the drives file for the environment in force; "" when neither
// XDG_CONFIG_HOME (absolute) nor HOME gives one.
std::string drives_file_path(void);

// Parses the text of a drives file; `name` is the file named in warnings,
// `home` what "~" stands for.
drives_file parse_drives_file(const std::string &text, const std::string &name,
                              const std::string &home);

// Reads the drives file when there is one (none is no error) and writes its
// warnings on standard error. A file that exists but cannot be read is one
// warning.
drives_file read_drives_file(void);

#endif
