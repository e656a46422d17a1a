// route.h - what the files of the services layer share: the way from a
// service's path to the back end of the drive it names (paths.cpp).
#ifndef MACHINE_SERVICES_ROUTE_H
#define MACHINE_SERVICES_ROUTE_H

#include "machine/backend.h"

// The drive ("X:" in either case, else the current drive), the rest of the
// path after it and that drive's back end, for a service's path; 0, or the
// DOS code that refuses the path on every kind of drive (no path, one of
// more than DOS_PATH_MAX characters, a letter of no drive or of a host path
// that does not exist: DOS_PATH_NOT_FOUND, with the drive's warning).
int route(const char *path, int *drive, const char **rest, const drive_backend **backend);

#endif
