// names.h - the DOS names of host entries on a folder drive: a host name
// that is a valid 8.3 name once upper-cased appears so; any other name gets
// the hashed alias BASE~XYZ.EXT, and further variants of it (salts 1, 2, ...)
// settle collisions. Pure functions of the host name.
#ifndef MACHINE_FOLDER_NAMES_H
#define MACHINE_FOLDER_NAMES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "machine/names/dosname.h"

// The DOS name a host name takes when nothing collides with it: the name
// itself upper-cased when that is a valid 8.3 name, otherwise its alias
// with salt 0.
fcb_name natural_dos_name(const std::string &host_name, bool *is_alias);
// The same for the `length` bytes at `host_name`, into *out (reusing its
// storage), so that a directory read names its entries without a
// temporary per entry.
void natural_dos_name_of(const char *host_name, size_t length, fcb_name *out, bool *is_alias);

// The hashed alias BASE~XYZ.EXT of `host_name`; salts 1, 2, ... give the
// further variants taken when an alias is already in use.
fcb_name alias_dos_name(const std::string &host_name, unsigned salt);

// Longer variants, for a folder where the variants of alias_dos_name are
// all taken (36^3 per base and extension): at `level` L (0 to
// ALIAS_LEVELS - 1) the alias has 3 + L hash characters and as many of the
// base's characters as still fit in 8 (LONG~XYZ, LON~WXYZ, LO~VWXYZ,
// L~UVWXYZ, ~TUVWXYZ). alias_variant gives the variant of `salt` at
// `level` (at level 0 the alias of alias_dos_name with that salt);
// alias_with_tag the one whose hash characters spell `value` (modulo
// alias_level_capacity(level)).
const int ALIAS_LEVELS = 5;
fcb_name alias_variant(const std::string &host_name, int level, unsigned salt);
fcb_name alias_with_tag(const std::string &host_name, int level, uint64_t value);
// How many names one base and extension have at `level`: 36^(3 + level).
uint64_t alias_level_capacity(int level);
// The form of an alias-shaped DOS name `name` (a base, "~", 3 to 7 hash
// characters 0-9 A-Z, an extension) as one key, the same for every name
// that differs from it only in its hash characters; "" for any other name.
// *level gets the level its hash length belongs to.
std::string alias_form_key(const fcb_name &name, int *level);

#endif
