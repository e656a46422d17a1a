// main.cpp - QUARL: searches text files for lines that match a pattern of
// the suite's pattern language, and lists the lines, the files that hold
// them, or the files searched.
//
// Decisions of this program:
//  - "^" followed by two hexadecimal digits is one character of that code.
//    A "^" that is not (one of the last two characters of the pattern, or
//    followed by anything but two hex digits) is an ordinary "^": it is
//    copied as it stands and the scan goes on with the character after it,
//    so "^4" stays "^4", "^G1" stays "^G1" and "^^41" becomes "^A".
//  - Line numbers keep counting past 32767 (a counter of 16 bits would show
//    negative numbers on long files).
//  - A pattern longer than the pattern buffer is refused ("pattern too
//    long"): a cut pattern would select other lines than the one typed.
//  - A read error inside a file is reported with the path, like a file that
//    cannot be opened, and the rest of that file is skipped.
//  - With /lM and without /lL, a file is read only up to its first selected
//    line: the path line is then certain, and the rest of the file can
//    change nothing that is written. Where a later line could still change
//    the pattern buffer (with /c, a "!" ahead of lower-case letters that the
//    matcher would upper-case for the rest of the run), the file is read to
//    its end. A read error in the part left unread goes
//    unreported: the file is listed because it does hold a selected line,
//    and what follows that line is never needed.
#include <stdio.h>
#include <string.h>

#include "frame/dos.h"
#include "frame/filespec.h"
#include "frame/frame.h"
#include "frame/operands.h"
#include "frame/wildcard.h"

enum : uint16_t {
    OPT_CASE = 0x0010,        // /c: compare case sensitive
    OPT_INVERT = 0x0100,      // /x: select the lines that do not match
    OPT_SELECTED = 0x0400,    // a line of the current file was selected
    OPT_LIST_SEARCH = 0x2000, // /lS: "searching" before each file
    OPT_LIST_FILES = 0x4000,  // /lM: the path of each file with a selected line
    OPT_LIST_LINES = 0x8000,  // /lL: each selected line with its number
};

static char pattern[258];
static char translation[258];
// Without /c: the pattern as it is before each line, lower-cased once; it is
// copied back before a line only when the pattern holds a "!", since only a
// "!" reached by the matcher changes the pattern buffer.
static char lowered_pattern[258];
static size_t pattern_length;
static int pattern_has_bang;
static char operand[144];
static char path[144];
static char line[256];
static long line_number;

// The file being read: a large buffer of its own, so a search runs at the
// speed of the disk; the text-mode rules are applied while pieces are cut.
// The buffer is prepared a block at a time, ahead of the pieces: looked at
// for 1Ah and, without /c, lower-cased (the same letters as folding each
// line, in one pass per block); and looked at for carriage returns. A piece
// in the common case then needs only the search for its line feed: the bytes
// before `mark_clear` hold no 1Ah and are folded, and those from
// `buffer_pos` up to `cr_clear` hold no carriage return.
static unsigned char file_buffer[256 * 1024];
static size_t buffer_pos;
static size_t buffer_len; // cut back to a 1Ah once one is found
static size_t mark_clear;
static size_t cr_clear;
static int file_handle;
static int file_ended; // end of file, 1Ah, or a read error

enum : size_t { SCAN_BLOCK = 16 * 1024 };

// /l takes its variant: /lL, /lM and /lS; any other variant sets nothing.
static const option_entry options[] = {
    {'A', '\0', &option_flags, OPT_ABORT},      // /a
    {'C', '\0', &option_flags, OPT_CASE},       // /c
    {'L', 'L', &option_flags, OPT_LIST_LINES},  // /lL
    {'L', 'M', &option_flags, OPT_LIST_FILES},  // /lM
    {'L', 'S', &option_flags, OPT_LIST_SEARCH}, // /lS
    {'P', '\0', &mode_flags, MODE_PIPE},        // /p
    {'X', '\0', &option_flags, OPT_INVERT},     // /x
};

static const char help[] = R"( files pattern [options]
options:
  /a  = abort on minor errors
  /c  = compare case sensitive
  /lL = list lines that match
  /lM = list file names that match
  /lS = list file searched
  /p  = prefix for piping
  /x  = look for non-matches
notes:
  wild cards for PATTERN:
     []  = match single chars or range:  [a,d,f]  [g-k]
     ~   = match any substring
     *   = match zero or more chars
     ?   = match any single char
     ^## = will translate into character value of hex ##
           useful values:  space = ^20    FF  = ^0C
                           tab   = ^09    ESC = ^1B
                           CR    = ^0D    LF  = ^0A
  precede wild cards with \ to use normally.
  remember to account for hidden white space characters.
  end console input via control-Z.
)";

static const program_frame frame = {"QUARL", "pattern searching", help, options_of(options)};

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Replaces each "^##" of the pattern by the character of that code; ^00
// ends the pattern there.
static void translate_pattern(void) {
    size_t out = 0;
    for (const char *p = pattern; *p; ++p) {
        int high = p[0] == '^' ? hex_value(p[1]) : -1;
        int low = high >= 0 ? hex_value(p[2]) : -1;
        if (low >= 0) {
            translation[out++] = (char)(high * 16 + low);
            p += 2;
        } else {
            translation[out++] = *p;
        }
    }
    translation[out] = '\0';
    memcpy(pattern, translation, out + 1); // a translated ^00 ends it there
}

// Lower-cases the letters A to Z of s[0..length). A counted loop, which the
// compiler turns into vector code: it runs over every block of the file.
static void lower_span(char *s, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)s[i];
        s[i] = (char)(c + ((unsigned char)(c - 'A') < 26 ? 'a' - 'A' : 0));
    }
}

// Makes at least one unread byte of the file available; 0 at its end.
static int fill_buffer(void) {
    if (buffer_pos < buffer_len) return 1;
    if (file_ended) return 0;
    size_t got = 0;
    if (dos_read(file_handle, file_buffer, sizeof file_buffer, &got) != 0) {
        file_ended = 1;
        report_error(option_flags & OPT_ABORT, path);
        return 0;
    }
    if (got == 0) {
        file_ended = 1;
        return 0;
    }
    buffer_pos = 0;
    buffer_len = got;
    mark_clear = cr_clear = 0;
    return 1;
}

// The end of the block examined from `from` on: at least up to `need`,
// otherwise a block ahead, within the buffer.
static size_t scan_end(size_t from, size_t need) {
    size_t end = from + SCAN_BLOCK;
    if (end < need) end = need;
    return end < buffer_len ? end : buffer_len;
}

// Makes sure no 1Ah lies before `need` (a position in the buffer), unless
// the file ends there: the first 1Ah found becomes the end of the buffer and
// of the file, which is all a text-mode stream ever gives of it. Without /c
// the block is lower-cased as well.
static void check_marks(size_t need) {
    if (need <= mark_clear) return;
    size_t end = scan_end(mark_clear, need);
    if (!(option_flags & OPT_CASE)) lower_span((char *)file_buffer + mark_clear, end - mark_clear);
    const void *mark = memchr(file_buffer + mark_clear, 0x1A, end - mark_clear);
    if (mark) {
        end = (size_t)((const unsigned char *)mark - file_buffer);
        buffer_len = end;
        file_ended = 1;
    }
    mark_clear = end;
}

// The position of the first carriage return in [buffer_pos, need), or
// `need` when there is none.
static size_t find_carriage(size_t need) {
    if (cr_clear < buffer_pos) cr_clear = buffer_pos;
    if (need <= cr_clear) return need;
    size_t end = scan_end(cr_clear, need);
    const void *carriage = memchr(file_buffer + cr_clear, '\r', end - cr_clear);
    cr_clear = carriage ? (size_t)((const unsigned char *)carriage - file_buffer) : end;
    return cr_clear < need ? cr_clear : need;
}

// Reads the next piece of the file into `line`, as a text-mode stream gives
// it: at most 255 characters, ending after a line feed; a carriage return
// directly before a line feed is dropped (also when the line feed comes
// with the next read), and 1Ah ends the file. Returns 0 when no character
// is left.
static int read_piece(void) {
    const size_t limit = sizeof line - 1;
    size_t length = 0;
    while (length < limit && fill_buffer()) {
        size_t span = buffer_len - buffer_pos;
        if (span > limit - length) span = limit - length;
        check_marks(buffer_pos + span);
        if (span > buffer_len - buffer_pos) span = buffer_len - buffer_pos;
        const unsigned char *from = file_buffer + buffer_pos;
        const void *line_feed = memchr(from, '\n', span);
        if (line_feed) span = (size_t)((const unsigned char *)line_feed - from) + 1;
        size_t carriage = find_carriage(buffer_pos + span);
        int at_carriage = carriage < buffer_pos + span;
        if (at_carriage) span = carriage - buffer_pos;
        memcpy(line + length, from, span);
        length += span;
        buffer_pos += span;
        if (at_carriage) {
            ++buffer_pos;
            if (fill_buffer() && file_buffer[buffer_pos] == '\n') continue; // dropped
            line[length++] = '\r';
        } else if (line_feed) {
            break;
        }
    }
    line[length] = '\0';
    return length > 0;
}

// Without /c the pattern and the line are compared lower-cased: the line
// comes folded from the buffer, and the pattern is put back as it was
// lower-cased where a "!" may have changed it.
static void test_line(void) {
    if (!(option_flags & OPT_CASE) && pattern_has_bang)
        memcpy(pattern, lowered_pattern, pattern_length + 1);
    int selected = wildcard_match(line, pattern);
    if (option_flags & OPT_INVERT) selected = !selected;
    if (!selected) return;
    option_flags |= OPT_SELECTED;
    if (option_flags & OPT_LIST_LINES) printf("%4ld : %s", line_number, line);
}

// 1 when a later line could still change the pattern buffer: with /c, a
// "!" reached by the matcher upper-cases the pattern from there on, and
// that stays for the rest of the run. Any "!" the matcher acts on lies at
// or after the first one, so lower-case letters after the first "!" are
// what could change. Without /c the pattern is put back before every line.
static int pattern_may_change(void) {
    if (!(option_flags & OPT_CASE) || !pattern_has_bang) return 0;
    for (const char *p = strchr(pattern, '!'); *p; ++p)
        if (*p >= 'a' && *p <= 'z') return 1;
    return 0;
}

// 1 once the rest of the file can change nothing that is written: only the
// path line is listed, it is certain, and the pattern stays as it is.
static int file_decided(void) {
    const uint16_t needed = OPT_SELECTED | OPT_LIST_FILES;
    if ((option_flags & (needed | OPT_LIST_LINES)) != needed) return 0;
    return !pattern_may_change();
}

static void search_file(void) {
    if (dos_open(path, DOS_READ, &file_handle) != 0) {
        report_error(option_flags & OPT_ABORT, path);
        return;
    }
    if (option_flags & OPT_LIST_SEARCH) printf("searching %s...\n", path);
    buffer_pos = buffer_len = 0;
    file_ended = 0;
    line_number = 1;
    option_flags &= (uint16_t)~OPT_SELECTED;
    while (read_piece()) {
        test_line();
        ++line_number;
        if (file_decided()) break;
    }
    if ((option_flags & OPT_LIST_FILES) && (option_flags & OPT_SELECTED)) {
        if (mode_flags & MODE_PIPE)
            printf("%c%s\n", PIPE_PREFIX, path);
        else
            printf("%s\n", path);
    }
    dos_close(file_handle);
}

int main(int argc, char **argv) {
    int16_t count = start_program(argc, argv, frame);
    if (!(option_flags & (OPT_LIST_LINES | OPT_LIST_FILES))) option_flags |= OPT_LIST_SEARCH;
    if (count <= 0) report_error(1, "pattern missing");
    if (strlen(argv[count]) >= sizeof pattern) report_error(1, "pattern too long");
    memcpy(pattern, argv[count], strlen(argv[count]) + 1);
    --count;
    translate_pattern();
    pattern_length = strlen(pattern);
    pattern_has_bang = strchr(pattern, '!') != nullptr;
    if (!(option_flags & OPT_CASE)) {
        lower_span(pattern, pattern_length);
        memcpy(lowered_pattern, pattern, pattern_length + 1);
    }

    while (next_operand(argc, argv, &count, operand, sizeof operand))
        while (expand_filespec(operand, 0, 0xFF, path, sizeof path))
            search_file();
    return exit_status();
}
