// specs.h - the full paths of QUARL's file-specs, one per call, as
// expand_filespec gives them, through the names search: QUARL opens each
// entry and needs no more of it than its name. A failure (a spec that
// matches nothing, a path too long for the machine) is handed back as the
// error line it makes, so that it can be written at its place among the
// lines of the files before it.
#ifndef TEXT_SEARCH_SPECS_H
#define TEXT_SEARCH_SPECS_H

#include <stddef.h>

// An error line to write: report_error's text, and the error number to
// report it with.
struct spec_failure {
    char text[160];
    int error_no;
};

// The next full path that `spec` matches, into `out` (`size` bytes, 144 or
// more): 1 with a path, 0 when there are no more, -1 with *failure filled
// (the search goes on at the next call after a path too long; after a spec
// that matches nothing the next call returns 0). The search starts afresh
// when the frame's new-operand bit is set. *directory is 1 for a directory
// (".", ".." and subdirectories among them): an open of it fails with
// DOS_ACCESS_DENIED on every kind of drive, so the caller can report
// that without asking for the open, as it would for a directory removed
// since the search read it.
int next_spec_path(const char *spec, char *out, size_t size, spec_failure *failure, int *directory);

// Reports nothing: sets error_number as a failed open of a directory does
// and fills *failure with its error line for `path`.
void directory_failure(const char *path, spec_failure *failure);

#endif
