// reader.cpp - QUARL's search of one open file.
//
// How it goes fast, with the same output byte for byte:
//  - Lines that cannot match are not cut out: the pattern's required run
//    (literal.h) is searched over the whole reading buffer, the lines before
//    the first place that holds it are counted as pieces and passed over,
//    and only the line that holds it is cut into pieces and matched. With
//    /x every line counts, so then every line is matched.
//  - Files are read 64 KiB at a time: the reads stay in the processor's
//    cache while they are searched (256 KiB reads searched markedly slower).
//  - With /lM and without /lL, a file is read only up to its first selected
//    line: the path line is then certain, and the rest of the file can
//    change nothing that is written. Where a later line could still change
//    the pattern buffer (pattern_may_change), the file is read to its end.
//    A read error in the part left unread goes unreported: the file is
//    listed because it does hold a selected line, and what follows that
//    line is never needed.
#include "tools/text_search/reader.h"

#include <stdio.h>
#include <string.h>

#include "frame/dos.h"
#include "frame/frame.h"
#include "frame/wildcard.h"
#include "tools/text_search/pattern.h"

enum : size_t {
    SCAN_BLOCK = 16 * 1024, // looked at ahead of the pieces, line by line
    SKIP_BLOCK = 512,       // the same, where lines are passed over
};

static void put(reader &r, const char *text, size_t length) {
    r.sink.put(r.sink.context, text, length);
}

static void read_failed(reader &r) {
    r.sink.read_failed(r.sink.context, r.path);
}

// Makes at least one unread byte of the file available; 0 at its end.
static int fill_buffer(reader &r) {
    if (r.pos < r.len) return 1;
    if (r.ended) return 0;
    size_t got = 0;
    if (dos_read(r.handle, r.buffer, FILE_BUFFER, &got) != 0) {
        r.ended = 1;
        read_failed(r);
        return 0;
    }
    if (got == 0) {
        r.ended = 1;
        return 0;
    }
    r.pos = 0;
    r.len = got;
    r.mark_clear = r.cr_clear = 0;
    return 1;
}

// The end of the block examined from `from` on: at least up to `need`,
// otherwise a block ahead, within the buffer.
static size_t scan_end(const reader &r, size_t from, size_t need) {
    size_t end = from + r.scan_block;
    if (end < need) end = need;
    return end < r.len ? end : r.len;
}

// Makes sure no 1Ah lies before `need` (a position in the buffer), unless
// the file ends there: the first 1Ah found becomes the end of the buffer and
// of the file, which is all a text-mode stream ever gives of it. Without /c
// the block is lower-cased as well.
static void check_marks(reader &r, size_t need) {
    if (need <= r.mark_clear) return;
    size_t end = scan_end(r, r.mark_clear, need);
    if (!(r.flags & OPT_CASE)) lower_span((char *)r.buffer + r.mark_clear, end - r.mark_clear);
    const void *mark = memchr(r.buffer + r.mark_clear, 0x1A, end - r.mark_clear);
    if (mark) {
        end = (size_t)((const unsigned char *)mark - r.buffer);
        r.len = end;
        r.ended = 1;
    }
    r.mark_clear = end;
}

// The position of the first carriage return in [pos, need), or `need` when
// there is none.
static size_t find_carriage(reader &r, size_t need) {
    if (r.cr_clear < r.pos) r.cr_clear = r.pos;
    if (need <= r.cr_clear) return need;
    size_t end = scan_end(r, r.cr_clear, need);
    const void *carriage = memchr(r.buffer + r.cr_clear, '\r', end - r.cr_clear);
    r.cr_clear = carriage ? (size_t)((const unsigned char *)carriage - r.buffer) : end;
    return r.cr_clear < need ? r.cr_clear : need;
}

// Reads the next piece of the file into `line`, as a text-mode stream gives
// it: at most 255 characters, ending after a line feed; a carriage return
// directly before a line feed is dropped (also when the line feed comes
// with the next read), and 1Ah ends the file. Returns 0 when no character
// is left.
static int read_piece(reader &r) {
    const size_t limit = sizeof r.line - 1;
    size_t length = 0;
    while (length < limit && fill_buffer(r)) {
        size_t span = r.len - r.pos;
        if (span > limit - length) span = limit - length;
        check_marks(r, r.pos + span);
        if (span > r.len - r.pos) span = r.len - r.pos;
        const unsigned char *from = r.buffer + r.pos;
        const void *line_feed = memchr(from, '\n', span);
        if (line_feed) span = (size_t)((const unsigned char *)line_feed - from) + 1;
        size_t carriage = find_carriage(r, r.pos + span);
        int at_carriage = carriage < r.pos + span;
        if (at_carriage) span = carriage - r.pos;
        memcpy(r.line + length, from, span);
        length += span;
        r.pos += span;
        if (at_carriage) {
            ++r.pos;
            if (fill_buffer(r) && r.buffer[r.pos] == '\n') continue; // dropped
            r.line[length++] = '\r';
        } else if (line_feed) {
            break;
        }
    }
    r.line[length] = '\0';
    r.line_length = length;
    return length > 0;
}

// At the start of a line: passes over the whole lines of the buffer that
// come before the first place holding the required run (all of them when
// none does), counting their pieces. The line that holds it, and a line
// that goes on into the next read, are left to be cut into pieces.
static void skip_lines(reader &r) {
    if (!fill_buffer(r)) return;
    size_t from = r.pos;
    size_t stop = from + find_literal(required, r.buffer + from, r.len - from);
    if (stop < r.len && r.buffer[stop] == 0x1A) { // the end of the stream
        r.len = stop;
        r.ended = 1;
    }
    const void *feed = memrchr(r.buffer + from, '\n', stop - from);
    if (!feed) return;
    size_t end = (size_t)((const unsigned char *)feed - r.buffer) + 1;
    if (r.flags & OPT_LIST_LINES) r.line_number += count_pieces(r.buffer + from, end - from);
    r.pos = end;
    if (r.mark_clear < end) r.mark_clear = end; // nothing before it is read again
}

// Without /c the pattern and the line are compared lower-cased: the line
// comes folded from the buffer, and the pattern is put back as it was
// lower-cased where a "!" may have changed it.
static void test_line(reader &r) {
    if (!(r.flags & OPT_CASE) && pattern_has_bang)
        memcpy(r.pattern, lowered_pattern, pattern_length + 1);
    int selected = wildcard_match(r.line, r.pattern);
    if (r.flags & OPT_INVERT) selected = !selected;
    if (!selected) return;
    r.selected = 1;
    if (r.flags & OPT_LIST_LINES) {
        char number[32];
        int n = snprintf(number, sizeof number, "%4ld : ", r.line_number);
        put(r, number, (size_t)n);
        put(r, r.line, strlen(r.line)); // as "%s" writes it: up to a NUL
    }
}

// 1 once the rest of the file can change nothing that is written: only the
// path line is listed, it is certain, and the pattern stays as it is.
static int file_decided(const reader &r) {
    if (!r.selected || (r.flags & (OPT_LIST_FILES | OPT_LIST_LINES)) != OPT_LIST_FILES) return 0;
    return !pattern_may_change(r.flags);
}

// Searches the file open on r.handle and writes what it lists; the caller
// closes it.
void search_open_file(reader &r) {
    char text[160];
    if (r.flags & OPT_LIST_SEARCH) {
        int n = snprintf(text, sizeof text, "searching %s...\n", r.path);
        put(r, text, (size_t)n);
    }
    r.pos = r.len = 0;
    r.ended = 0;
    r.scan_block = required.length ? SKIP_BLOCK : SCAN_BLOCK;
    r.line_number = 1;
    r.selected = 0;
    int line_start = 1;
    for (;;) {
        if (line_start && required.length) skip_lines(r);
        if (!read_piece(r)) break;
        line_start = r.line[r.line_length - 1] == '\n';
        test_line(r);
        ++r.line_number;
        if (file_decided(r)) break;
    }
    if ((r.flags & OPT_LIST_FILES) && r.selected) {
        int n = (mode_flags & MODE_PIPE)
                    ? snprintf(text, sizeof text, "%c%s\n", PIPE_PREFIX, r.path)
                    : snprintf(text, sizeof text, "%s\n", r.path);
        put(r, text, (size_t)n);
    }
}

reader *new_reader(uint16_t flags) {
    reader *r = new reader{};
    r->flags = flags;
    r->buffer = new unsigned char[FILE_BUFFER];
    r->pattern = new char[PATTERN_BUFFER];
    memcpy(r->pattern, pattern, PATTERN_BUFFER);
    return r;
}
