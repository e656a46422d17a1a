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
//
// How it goes fast, with the same output byte for byte:
//  - Lines that cannot match are not cut out: the pattern's required run
//    (literal.h) is searched over the whole reading buffer, the lines before
//    the first place that holds it are counted as pieces and passed over,
//    and only the line that holds it is cut into pieces and matched. With
//    /x every line counts, so then every line is matched.
//  - The files of one file-spec are read and searched on several threads
//    (as many as the processors this process may run on, the main thread
//    one of them), each into a text of its own; the main thread finds and
//    opens the files in order, writes each file's text in that order and
//    closes it, and reports every error at its place in the output (the
//    frame's before_report hook writes what is held back first). A file's
//    text that grows past 1 MiB is written as it grows once every file
//    before it is written, so memory stays bounded. At most 4 files per
//    thread, and never more than 48, are open at once; when that many
//    wait to be written, the main thread searches one of them itself. The
//    main thread waits for every file of a file-spec before it takes the
//    next one (which may report that it matches nothing, or be read from
//    standard input). When the pattern buffer can change from one file to
//    the next (with /c and a "!"), and on a single processor, the files are
//    searched one by one on the main thread.
//  - Files are read 64 KiB at a time: the reads stay in the processor's
//    cache while they are searched (256 KiB reads searched markedly slower).
#include <sched.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "frame/dos.h"
#include "frame/filespec.h"
#include "frame/frame.h"
#include "frame/operands.h"
#include "frame/wildcard.h"
#include "tools/text_search/literal.h"

// The state bit 0x0400 of the option flags, "a line of the current file was
// selected", is kept with each file being read (reader::selected), since
// several files are read at once.
enum : uint16_t {
    OPT_CASE = 0x0010,        // /c: compare case sensitive
    OPT_INVERT = 0x0100,      // /x: select the lines that do not match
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
// The run every selected line holds; its length is 0 with /x or when the
// pattern has none.
static literal required;

enum : size_t {
    FILE_BUFFER = 64 * 1024,
    SCAN_BLOCK = 16 * 1024, // looked at ahead of the pieces, line by line
    SKIP_BLOCK = 512,       // the same, where lines are passed over
    STREAM_LIMIT = 1 << 20, // a file's text written as it grows past this
    NO_ERROR = (size_t)-1,
};

struct file_job;

// One file being read, as a text-mode stream gives it, with a large buffer
// of its own so a search runs at the speed of the disk; the text-mode rules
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
    file_job *job; // where the output goes; none: standard output
};

// A file searched on a worker thread: its text, written in file order by
// the main thread, and the place of a read error in it.
struct file_job {
    char path[144];
    int handle;
    std::string text; // not written yet
    size_t error_at;  // where the read error goes in `text`, or NO_ERROR
    int error_no;     // error_number after the failed read
    int streaming;    // every file before it is written: text goes out as it grows
    int done;
    unsigned long sequence;
};

// The worker threads and the files between them and the main thread. Made
// once and never destroyed: the program may end (a fatal error) while
// threads still wait on it.
struct thread_pool {
    std::mutex lock;
    std::condition_variable work;     // a file to take, for the workers
    std::condition_variable finished; // a file searched, for the main thread
    std::condition_variable turn;     // the next file to write has changed
    std::deque<file_job *> waiting;   // opened, not yet taken
    std::deque<file_job *> pending;   // every file not yet written, in order
    unsigned long next_sequence = 0;
    unsigned long next_written = 0; // the sequence of the first file not written
    size_t most_open = 2;
    std::atomic<size_t> queued{0}; // the size of `waiting`, read without the lock
    size_t sleeping = 0;           // workers waiting on `work`
    std::atomic<int> spinning{0};  // workers looking for work before they sleep
    int spin = 0;                  // a worker looks for work a while before it sleeps
};
static thread_pool *pool;
static int writing_back;           // the main thread is writing the files held back
static thread_local int on_worker; // this thread is one of the workers
// The main thread's own reader, for the files it searches while it waits.
static struct reader *helper;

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

static const program_frame frame = {"QUARL", "pattern searching",    help, options_of(options),
                                    false,   "files and the pattern"};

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

// A file's text grown past STREAM_LIMIT: once every file before it is
// written, it goes out now and from here on as it grows. After a read
// error it is held back, as the main thread writes the error first.
static void write_before(unsigned long sequence);

static void stream_out(file_job *job) {
    if (job->error_at != NO_ERROR) return;
    if (!job->streaming) {
        if (on_worker) {
            std::unique_lock<std::mutex> hold(pool->lock);
            pool->turn.wait(hold, [job] { return pool->next_written == job->sequence; });
        } else {
            write_before(job->sequence); // the main thread writes them itself
        }
        job->streaming = 1;
    }
    fwrite(job->text.data(), 1, job->text.size(), stdout);
    job->text.clear();
}

// Output of the file being read: its own text on a worker, else stdout.
static void put(reader &r, const char *text, size_t length) {
    if (!r.job) {
        fwrite(text, 1, length, stdout);
        return;
    }
    r.job->text.append(text, length);
    if (r.job->text.size() >= STREAM_LIMIT) stream_out(r.job);
}

// A failed read: reported at once on the main thread; on a worker, its
// place in the text and the error are kept for the main thread.
static void read_failed(reader &r) {
    if (!r.job) {
        report_error(option_flags & OPT_ABORT, r.path);
        return;
    }
    r.job->error_at = r.job->text.size();
    r.job->error_no = error_number;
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
    if (!(option_flags & OPT_CASE)) lower_span((char *)r.buffer + r.mark_clear, end - r.mark_clear);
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
    if (option_flags & OPT_LIST_LINES) r.line_number += count_pieces(r.buffer + from, end - from);
    r.pos = end;
    if (r.mark_clear < end) r.mark_clear = end; // nothing before it is read again
}

// Without /c the pattern and the line are compared lower-cased: the line
// comes folded from the buffer, and the pattern is put back as it was
// lower-cased where a "!" may have changed it.
static void test_line(reader &r) {
    if (!(option_flags & OPT_CASE) && pattern_has_bang)
        memcpy(r.pattern, lowered_pattern, pattern_length + 1);
    int selected = wildcard_match(r.line, r.pattern);
    if (option_flags & OPT_INVERT) selected = !selected;
    if (!selected) return;
    r.selected = 1;
    if (option_flags & OPT_LIST_LINES) {
        char number[32];
        int n = snprintf(number, sizeof number, "%4ld : ", r.line_number);
        put(r, number, (size_t)n);
        put(r, r.line, strlen(r.line)); // as "%s" writes it: up to a NUL
    }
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
static int file_decided(const reader &r) {
    if (!r.selected || (option_flags & (OPT_LIST_FILES | OPT_LIST_LINES)) != OPT_LIST_FILES)
        return 0;
    return !pattern_may_change();
}

// Searches the file open on r.handle and writes what it lists; the caller
// closes it.
static void search_open_file(reader &r) {
    char text[160];
    if (option_flags & OPT_LIST_SEARCH) {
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
    if ((option_flags & OPT_LIST_FILES) && r.selected) {
        int n = (mode_flags & MODE_PIPE)
                    ? snprintf(text, sizeof text, "%c%s\n", PIPE_PREFIX, r.path)
                    : snprintf(text, sizeof text, "%s\n", r.path);
        put(r, text, (size_t)n);
    }
}

// ---------------------------------------------------------------- one by one

static void search_file(reader &r) {
    if (dos_open(path, DOS_READ, &r.handle) != 0) {
        report_error(option_flags & OPT_ABORT, path);
        return;
    }
    r.path = path;
    search_open_file(r);
    dos_close(r.handle);
}

// ---------------------------------------------------------------- in order, on threads

// Writes one searched file's text, its read error at its place, and closes
// the file.
static void write_job(file_job *job) {
    const std::string &text = job->text;
    size_t head = job->error_at == NO_ERROR ? text.size() : job->error_at;
    fwrite(text.data(), 1, head, stdout);
    if (job->error_at != NO_ERROR) {
        error_number = job->error_no;
        report_error(option_flags & OPT_ABORT, job->path);
        fwrite(text.data() + head, 1, text.size() - head, stdout);
    }
    dos_close(job->handle);
}

// Writes the file at the head of the order, which is searched; `hold` is
// the pool's lock, let go while the file is written.
static void write_head(std::unique_lock<std::mutex> &hold) {
    file_job *head = pool->pending.front();
    pool->pending.pop_front();
    hold.unlock();
    writing_back = 1; // its read error is reported in its place
    write_job(head);
    writing_back = 0;
    delete head;
    hold.lock();
    ++pool->next_written;
    pool->turn.notify_all();
}

// Searches, on the main thread, a file that no worker has taken yet; 0 when
// there is none. `hold` is the pool's lock, let go meanwhile.
static int search_one_waiting(std::unique_lock<std::mutex> &hold) {
    if (pool->waiting.empty()) return 0;
    file_job *job = pool->waiting.front();
    pool->waiting.pop_front();
    pool->queued.store(pool->waiting.size(), std::memory_order_relaxed);
    hold.unlock();
    helper->job = job;
    helper->path = job->path;
    helper->handle = job->handle;
    search_open_file(*helper);
    hold.lock();
    job->done = 1;
    return 1;
}

// Writes the files at the head of the order that are searched. While more
// than `keep` files are held it waits for more, searching meanwhile the
// files that no worker has taken.
static void write_searched(size_t keep) {
    std::unique_lock<std::mutex> hold(pool->lock);
    while (!pool->pending.empty()) {
        if (pool->pending.front()->done) {
            write_head(hold);
        } else if (pool->pending.size() <= keep) {
            return;
        } else if (!search_one_waiting(hold)) {
            pool->finished.wait(hold);
        }
    }
}

// Writes every file before the one of `sequence`, which the main thread
// is searching, waiting for the workers that search them.
static void write_before(unsigned long sequence) {
    std::unique_lock<std::mutex> hold(pool->lock);
    while (pool->next_written < sequence) {
        if (pool->pending.front()->done)
            write_head(hold);
        else
            pool->finished.wait(hold);
    }
}

// Before any error line: every file held back is searched and written
// first, as it would have been one by one.
static void write_back_before_error(void) {
    if (writing_back) return; // the error of the file being written
    int kept = error_number;
    write_searched(0);
    error_number = kept;
}

static void worker(void) {
    on_worker = 1;
    reader r{};
    r.buffer = new unsigned char[FILE_BUFFER];
    char own_pattern[sizeof pattern];
    r.pattern = own_pattern;
    for (;;) {
        file_job *job;
        // With processors to spare, a file opened soon after is taken
        // without the main thread having to wake a sleeping worker.
        pool->spinning.fetch_add(1);
        for (int i = 0; i < pool->spin && pool->queued.load(std::memory_order_relaxed) == 0; ++i)
            std::this_thread::yield();
        pool->spinning.fetch_sub(1);
        {
            std::unique_lock<std::mutex> hold(pool->lock);
            ++pool->sleeping;
            pool->work.wait(hold, [] { return !pool->waiting.empty(); });
            --pool->sleeping;
            job = pool->waiting.front();
            pool->waiting.pop_front();
            pool->queued.store(pool->waiting.size(), std::memory_order_relaxed);
        }
        memcpy(own_pattern, pattern, sizeof own_pattern); // never changed in this mode
        r.job = job;
        r.path = job->path;
        r.handle = job->handle;
        search_open_file(r);
        {
            std::lock_guard<std::mutex> hold(pool->lock);
            job->done = 1;
        }
        pool->finished.notify_one();
    }
}

// The processors this process may run on.
static size_t processors(void) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? (size_t)count : 1;
}

// Starts the workers; 0 when the files are better searched one by one.
static int start_workers(void) {
    if ((option_flags & OPT_CASE) && pattern_has_bang) return 0;
    size_t count = processors();
    if (count < 2) return 0;
    pool = new thread_pool;
    pool->most_open = count < 12 ? 4 * count : 48;
    pool->spin = count > 2 ? 2000 : 0;
    helper = new reader{};
    helper->buffer = new unsigned char[FILE_BUFFER];
    helper->pattern = new char[sizeof pattern];
    memcpy(helper->pattern, pattern, sizeof pattern);
    for (size_t i = 1; i < count; ++i) // the main thread is one of them
        std::thread(worker).detach();
    before_report = write_back_before_error;
    return 1;
}

// The files of one file-spec: opened here in order, searched by the
// workers, written here in order.
static void search_in_order(void) {
    while (expand_filespec(operand, 0, 0xFF, path, sizeof path)) {
        int handle;
        if (dos_open(path, DOS_READ, &handle) != 0) {
            report_error(option_flags & OPT_ABORT, path); // writes back first
            continue;
        }
        file_job *job = new file_job();
        memcpy(job->path, path, sizeof job->path);
        job->handle = handle;
        job->error_at = NO_ERROR;
        write_searched(pool->most_open - 1);
        bool wake;
        {
            std::lock_guard<std::mutex> hold(pool->lock);
            job->sequence = pool->next_sequence++;
            pool->pending.push_back(job);
            pool->waiting.push_back(job);
            pool->queued.store(pool->waiting.size(), std::memory_order_relaxed);
            wake = pool->sleeping > 0 && pool->spinning.load() == 0;
        }
        if (wake) pool->work.notify_one();
        write_searched((size_t)-1);
    }
    write_searched(0);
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
    required.length = 0;
    if (!(option_flags & OPT_INVERT))
        choose_literal(pattern, !(option_flags & OPT_CASE), &required);

    static unsigned char file_buffer[FILE_BUFFER];
    reader one{};
    one.buffer = file_buffer;
    one.pattern = pattern;
    int threaded = start_workers();
    while (next_operand(argc, argv, &count, operand, sizeof operand)) {
        if (threaded) {
            search_in_order();
            continue;
        }
        while (expand_filespec(operand, 0, 0xFF, path, sizeof path))
            search_file(one);
    }
    return exit_status();
}
