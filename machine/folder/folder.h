// folder.h - what the rest of the machine uses of the folder drives besides
// their back end (folder_backend, machine/backend.h): the host directory of
// a DOS directory, where the command runner starts a child, and the one join
// of host paths.
#ifndef MACHINE_FOLDER_FOLDER_H
#define MACHINE_FOLDER_FOLDER_H

#include <string>

// The host path of an existing directory given by its absolute DOS path on
// the folder drive `drive`; "" when it does not resolve to a directory.
std::string folder_host_dir(int drive, const std::string &dos_dir);

// `dir` and `name` joined by one "/" ("/" and "x" give "/x").
std::string host_join(const std::string &dir, const std::string &name);

#endif
