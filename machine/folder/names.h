// names.h - the DOS names of host entries on a folder drive: a host name
// that is a valid 8.3 name once upper-cased appears so; any other name gets
// the hashed alias BASE~XYZ.EXT, and further variants of it (salts 1, 2, ...)
// settle collisions. Pure functions of the host name.
#ifndef MACHINE_FOLDER_NAMES_H
#define MACHINE_FOLDER_NAMES_H

#include <stddef.h>

#include <string>

#include "machine/dosname.h"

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

#endif
