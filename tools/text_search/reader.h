// reader.h - the search of one open file as QUARL reads it: the text-mode
// stream with a large buffer of its own, the lines passed over that cannot
// match, the line test and the lines the file lists.
#ifndef TEXT_SEARCH_READER_H
#define TEXT_SEARCH_READER_H

#include <stddef.h>
#include <stdint.h>

enum : size_t { FILE_BUFFER = 64 * 1024 };

// Where a file's output goes: `put` takes each piece of text it writes and
// `read_failed` a read error at its place (error_number is the reader's
// thread's); `context` is handed to both.
struct reader_sink {
    void (*put)(void *context, const char *text, size_t length);
    void (*read_failed)(void *context, const char *path);
    void *context;
};

// One file being read, as a text-mode stream gives it; the text-mode rules
// are applied while pieces are cut. The buffer is prepared a block at a
// time, ahead of the pieces: looked at for 1Ah and, without /c,
// lower-cased (the same letters as folding each line, in one pass per
// block); and looked at for carriage returns. A piece in the common case
// then needs only the search for its line feed: the bytes before
// `mark_clear` hold no 1Ah and are folded, and those from `pos` up to
// `cr_clear` hold no carriage return. Where lines are passed over, the
// search for the required run stops at a 1Ah as well, so the lines passed
// over hold none.
struct reader {
    unsigned char *buffer; // FILE_BUFFER bytes
    size_t pos;
    size_t len; // cut back to a 1Ah once one is found
    size_t mark_clear;
    size_t cr_clear;
    size_t scan_block;
    int handle;
    int ended;     // end of file, 1Ah, or a read error
    char *pattern; // the pattern buffer this reader matches with
    char line[256];
    size_t line_length;
    long line_number;
    int selected; // a line of this file was selected
    const char *path;
    reader_sink sink;
    // The run's options, as they stand once the pattern is read: the
    // program's flag word also carries the new-operand bit, which the
    // thread taking the file-specs changes while others read files.
    uint16_t flags;
};

// A reader with a buffer and a pattern buffer of its own (a copy of the
// run's pattern) and the run's options `flags`, for a thread that searches
// files beside others.
reader *new_reader(uint16_t flags);

// Searches the file open on r.handle (named r.path) and writes what it
// lists to r.sink; the caller closes it.
void search_open_file(reader &r);

#endif
