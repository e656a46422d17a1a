// target.h - the target path of one copy: the to-path's drive and directory
// with a name and extension taken from the to-path, or from the source file
// where the to-path leaves them out or gives "*" for them.
#ifndef TOOLS_FILE_COPY_TARGET_H
#define TOOLS_FILE_COPY_TARGET_H

enum { TARGET_BUF = 144 };

// Forms the target of copying `source` (a full path) to `to_path` (as the
// user typed it) into `target` (TARGET_BUF bytes):
//  - a to-path name beginning with "*" takes the source's name, an
//    extension beginning with ".*" the source's extension;
//  - an empty name or extension takes the source's;
//  - drive and directory come from the to-path and are completed with the
//    current drive and its current directory where the to-path has none.
// So "B:" and "C:\DEST\" keep the source's name, "*.BAK" changes only the
// extension, "NEW" keeps the source's extension, "NEW." has none, and an
// existing directory written without a trailing "\" is a file name in its
// parent directory.
// Returns 1, or 0 when the whole target would not fit TARGET_BUF bytes (a
// cut target could name another file); `target` is then not to be used.
int form_target(const char *source, const char *to_path, char *target);

#endif
