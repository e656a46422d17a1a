// longnames.h - the run's memory of long names: for each DOS name that a
// search (find first, find next) has returned, the long name of the entry
// behind it. On a folder drive that is the host name when it differs from
// the DOS name; on a volume the entry's long name, checksum verified. A
// service that creates an entry (create, make directory, the target of a
// rename) under a DOS name asks for the long name last returned under it,
// so that a copy or a move keeps the long names a DOS program never sees.
// Only the most recent LONGNAME_KEPT notes are kept (a bounded memory; fewer
// when their long names average more than 64 bytes): an older name can be
// forgotten, and the entry is then made under its DOS name alone. A note is
// a copy into a ring, and nothing is looked up until a create asks: a
// program that never creates pays for no lookup structure.
#ifndef MACHINE_LONGNAMES_H
#define MACHINE_LONGNAMES_H

#include <string>

#include "machine/names/dosname.h"

// The notes kept: a copy or a move asks for the name it has just been
// returned, so a few thousand is ample.
const size_t LONGNAME_KEPT = 4096;

// Records that a search has just returned an entry under the padded DOS
// name `dos_name` whose long name is `long_name_utf8` ("" when it has none:
// whatever was kept for that DOS name is forgotten). The services layer
// calls it for every entry a find first or find next returns, with the
// long name the drive's back end gives (drive_backend::match_long_name).
// `from_volume`: the entry is a volume's, whose long name a folder drive's
// alias of it may not match.
void longname_note(const fcb_name &dos_name, const std::string &long_name_utf8,
                   bool from_volume = false);

// The long name that the run last returned under `dos_name`, or nullptr
// when the last entry returned under it had none (or none was returned).
// The pointer holds until the next note, lookup or reset.
const std::string *longname_for(const fcb_name &dos_name);

// 1 when the long name longname_for gives was noted from a volume's entry.
bool longname_from_volume(const fcb_name &dos_name);

// The DOS names the run has given host entries of folder drives: a file
// made on a folder under the DOS name of a volume entry gets the entry's
// long name as its host name even where that name's own alias is another
// DOS name ("Holiday Photo.jpg" behind HOLIDA~1.JPG), and keeps the DOS
// name it was made under for the rest of the run, so that every path the
// program built and printed still names it. Keyed by the host path
// (directory, "/", host name). A fresh run names it by its host name again.
// The name is kept as 11 bytes (a shorter one padded with spaces).
void longname_give(const std::string &host_path, const fcb_name &dos_name);
// The DOS name given to `host_path`, or nullptr.
const fcb_name *longname_given(const std::string &host_path);
// The entry went (deleted, moved away): its given name goes with it.
void longname_ungive(const std::string &host_path);
// 1 when no DOS name was given (the common case: nothing to look up).
bool longname_none_given(void);

// The long-name entries that a new entry on a volume gets when it is made
// under `dos_name` with the short name `name11` (the 11 bytes its entry
// will hold): the entries for the long name last returned under `dos_name`
// (fat_lfn_build: the last piece first, each with the checksum of name11),
// *count of them into `out` (room for LFN_ENTRIES_MAX entries of 32 bytes),
// to be written directly before the short entry. *count is 0 when no long
// name was returned under it, or when that name is no valid long name
// (fat_lfn_name_valid: a host name that is not UTF-8, one with a character
// a long name may not hold): the entry then has its short name alone.
void longname_volume_entries(const fcb_name &dos_name, const unsigned char *name11,
                             unsigned char *out, unsigned *count);

// 1 when no long name is kept: a note without one then changes nothing.
bool longname_none_kept(void);

// Forgets every long name and every given DOS name (machine_reset).
void longname_forget(void);

#endif
