// pool.cpp - the ordered worker pool of QUARL.
//
// Every thread, the main one among them, runs the same loop: write the
// jobs at the head of the order that are searched, search a file that is
// open and waiting, and, when none waits, open more. Opening runs the
// machine's services (the next operand, the names search, the opens) under
// one lock, `machine`, a thread at a time, so the machine sees them as from
// a single thread, and each open comes right after the search that returned
// the file, which lets it go through the search's directory. Only dos_read
// and the closes of the files read run beside it (frame/dos.h). The thread
// that opens goes on opening, a batch at a time, while there is room in
// the order: it is the part that cannot be shared, so it never stops for a
// search while it could open. A thread with nothing to do waits on a
// condition variable.
//
// Each path has a job in the order, numbered as taken; a path that cannot
// be opened, and a file-spec that matches nothing, is a job that holds only
// its error line, written at its place as the order reaches it. The thread
// that finds the head of the order searched writes it, and every searched
// job after it. A file's text that grows past STREAM_LIMIT is written as it
// grows once every job before it is written, so memory stays bounded, and
// so is the number of jobs not yet written (16 a thread, at most 256). The
// next file-spec is taken while the files of the last are still searched,
// except where the file-specs are typed at a terminal: there every job
// before is written first, so the answer shows before the next prompt.
// With /a the first error line is the last job taken.
#include "tools/text_search/pool.h"

#include <sched.h>
#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "frame/dos.h"
#include "frame/filespec.h"
#include "frame/frame.h"
#include "frame/operands.h"
#include "tools/text_search/pattern.h"
#include "tools/text_search/reader.h"
#include "tools/text_search/specs.h"

namespace {

enum : size_t {
    STREAM_LIMIT = 1 << 20, // a file's text written as it grows past this
    NO_ERROR = (size_t)-1,
    BATCH_MOST = 16, // jobs taken in one turn of opening
    // The threads that pay: the opening is done a thread at a time, and a
    // file takes about as long to open as to search (bench/ANALYSIS.md), so
    // past three threads beside the opening one the rest would only wait,
    // and on a busy machine crowd out the one that opens.
    THREADS_MOST = 4,
};

// One path of the order: a file being searched or searched, or an error
// line alone.
struct job {
    char path[PATH_BUF];
    int handle = -1;            // -1: no file
    std::string text;           // not written yet
    size_t error_at = NO_ERROR; // where the error line goes in `text`
    int error_no = 0;           // error_number for it
    char error_text[160] = "";  // report_error's text for it
    int done = 0;               // searched (or an error line alone)
    int streaming = 0;          // its text goes out as it grows
};

// Made once and never destroyed: the program may end (a fatal error) while
// threads still wait on it.
struct pool_state {
    std::mutex machine; // held around every machine service but dos_read
    // Under `machine`: the operands and the one being expanded.
    int argc;
    char **argv;
    int16_t *count;
    char operand[PATH_BUF];
    int expanding = 0; // `operand` has paths left

    std::mutex lock;              // the rest
    std::condition_variable work; // a file to search, or files to open
    std::condition_variable turn; // the jobs written have changed
    std::deque<job *> order;      // every job not yet written, in order
    std::deque<job *> ready;      // files opened, not yet taken
    unsigned long taken = 0, written = 0;
    size_t most_open = 8, threads = 1;
    int opening = 0; // a thread opens files
    int writing = 0; // a thread writes the head of the order
    int over = 0;    // no more paths to take
    int running = 0; // threads in the loop
    int work_waiters = 0, turn_waiters = 0;
};
pool_state *pool;

// This thread writes the head of the order: its error lines are at their
// place as they are reported.
thread_local int writes_now;

// ---------------------------------------------------------------- writing

// Writes a searched job's text, its error line at its place.
void write_job(job *j) {
    const std::string &text = j->text;
    size_t head = j->error_at == NO_ERROR ? text.size() : j->error_at;
    fwrite(text.data(), 1, head, stdout);
    if (j->error_at != NO_ERROR) {
        error_number = j->error_no;
        report_error(option_flags & OPT_ABORT, j->error_text);
        fwrite(text.data() + head, 1, text.size() - head, stdout);
    }
}

// One job more is written: room for another, and the turn moves on.
// Under the pool's lock.
void count_written(void) {
    ++pool->written;
    // Room again, and nobody opening: a waiting thread opens.
    if (pool->work_waiters && !pool->opening && pool->ready.empty()) pool->work.notify_one();
    if (pool->turn_waiters) pool->turn.notify_all();
}

// Writes the searched jobs at the head of the order, unless another thread
// is writing. `hold` is the pool's lock, let go while a job is written.
void write_ready(std::unique_lock<std::mutex> &hold) {
    if (pool->writing) return;
    pool->writing = 1;
    writes_now = 1;
    while (!pool->order.empty() && pool->order.front()->done) {
        job *j = pool->order.front();
        pool->order.pop_front();
        hold.unlock();
        write_job(j);
        delete j;
        hold.lock();
        count_written();
    }
    writes_now = 0;
    pool->writing = 0;
}

// Waits until every job taken so far is written, writing them meanwhile
// where no other thread does.
void write_all_taken(std::unique_lock<std::mutex> &hold) {
    unsigned long last = pool->taken;
    for (;;) {
        write_ready(hold);
        if (pool->written >= last) return;
        ++pool->turn_waiters;
        pool->turn.wait(hold);
        --pool->turn_waiters;
    }
}

// Before an error line that the frame reports on a thread that does not
// write the order (the operand source's): everything before it first.
void write_before_error(void) {
    if (writes_now) return;
    int kept = error_number;
    std::unique_lock<std::mutex> hold(pool->lock);
    write_all_taken(hold);
    error_number = kept;
}

// A file's text grown past STREAM_LIMIT: once every job before it is
// written, this thread writes the order's head, and the text goes out now
// and from here on as it grows.
void stream_out(job *j) {
    if (!j->streaming) {
        std::unique_lock<std::mutex> hold(pool->lock);
        for (;;) {
            write_ready(hold);
            if (pool->order.front() == j && !pool->writing) break;
            ++pool->turn_waiters;
            pool->turn.wait(hold);
            --pool->turn_waiters;
        }
        pool->writing = 1;
        writes_now = 1;
        j->streaming = 1;
    }
    fwrite(j->text.data(), 1, j->text.size(), stdout);
    j->text.clear();
}

// The reader's output into its job.
void put_text(void *context, const char *text, size_t length) {
    job *j = static_cast<job *>(context);
    j->text.append(text, length);
    if (j->text.size() >= STREAM_LIMIT && j->error_at == NO_ERROR) stream_out(j);
}

// A failed read: written now when the job is the head being written, else
// kept at its place in the text.
void read_failed(void *context, const char *path) {
    job *j = static_cast<job *>(context);
    if (j->streaming) {
        report_error(option_flags & OPT_ABORT, path);
        return;
    }
    j->error_at = j->text.size();
    j->error_no = error_number;
    snprintf(j->error_text, sizeof j->error_text, "%s", path);
}

// The job searched: written by this thread when it is the head.
void finish_job(job *j) {
    std::unique_lock<std::mutex> hold(pool->lock);
    j->done = 1;
    if (j->streaming) { // this thread writes the head already
        hold.unlock();
        fwrite(j->text.data(), 1, j->text.size(), stdout);
        hold.lock();
        pool->order.pop_front();
        delete j;
        count_written();
        writes_now = 0;
        pool->writing = 0;
    }
    write_ready(hold);
}

// ---------------------------------------------------------------- taking

// No path is taken from here on. Under both locks.
void end_taking(void) {
    pool->over = 1;
    pool->work.notify_all();
}

// The jobs one turn of opening takes, in order, put into the order at once.
struct batch {
    job *jobs[BATCH_MOST];
    size_t count = 0;
    size_t files = 0;
    int last = 0; // no path is taken after them (an error line with /a)
};

// Puts the batch's jobs at the end of the order and its files among the
// files to take. Under `machine`, as every change of `over` is (so either
// lock reads it).
void add_batch(batch &b) {
    std::lock_guard<std::mutex> hold(pool->lock);
    for (size_t i = 0; i < b.count; ++i) {
        pool->order.push_back(b.jobs[i]);
        if (b.jobs[i]->handle >= 0) pool->ready.push_back(b.jobs[i]);
    }
    pool->taken += b.count;
    if (b.last) end_taking();
    if (b.files && pool->work_waiters) pool->work.notify_one();
}

// An error line as a job of its own; with /a it is the last job.
void add_error(batch &b, const char *text, int error_no) {
    job *j = new job;
    j->error_at = 0;
    j->error_no = error_no;
    snprintf(j->error_text, sizeof j->error_text, "%s", text);
    j->done = 1;
    b.jobs[b.count++] = j;
    if (option_flags & OPT_ABORT) b.last = 1;
}

// The operand to expand next, under `machine`; 0 when there is none.
int next_spec(void) {
    if (*pool->count <= 0 && dos_stdin_is_device()) {
        // Typed at a terminal: the answer to one shows before the next prompt.
        std::unique_lock<std::mutex> hold(pool->lock);
        write_all_taken(hold);
    }
    return next_operand(pool->argc, pool->argv, pool->count, pool->operand, sizeof pool->operand);
}

// The number of jobs one turn of opening may take: the room left in the
// order, at most BATCH_MOST.
size_t batch_room(void) {
    std::lock_guard<std::mutex> hold(pool->lock);
    size_t room = pool->most_open - pool->order.size();
    return room < BATCH_MOST ? room : BATCH_MOST;
}

// Takes the next paths and opens them, a batch at a time: error lines met
// on the way become jobs of their own. One thread at a time: the one that
// set `opening`.
void open_files(void) {
    std::lock_guard<std::mutex> hold(pool->machine);
    batch b;
    size_t room = batch_room(), taken = 0;
    while (!pool->over && !b.last && taken < room) {
        if (!pool->expanding) {
            // What is opened goes out before the next operand is read,
            // which may wait for standard input.
            if (b.count) {
                add_batch(b);
                b = batch();
            }
            if (!next_spec()) {
                std::lock_guard<std::mutex> hold_pool(pool->lock);
                end_taking();
                break;
            }
            pool->expanding = 1;
        }
        char path[PATH_BUF];
        spec_failure failure;
        int directory;
        int got = next_spec_path(pool->operand, path, sizeof path, &failure, &directory);
        if (got == 0) {
            pool->expanding = 0;
            continue;
        }
        ++taken;
        if (got > 0 && directory) directory_failure(path, &failure);
        if (got < 0 || directory) {
            add_error(b, failure.text, failure.error_no);
            continue;
        }
        int handle;
        if (dos_open(path, DOS_READ, &handle) != 0) {
            add_error(b, path, error_number);
            continue;
        }
        job *j = new job;
        memcpy(j->path, path, sizeof j->path);
        j->handle = handle;
        b.jobs[b.count++] = j;
        ++b.files;
    }
    add_batch(b);
}

// ---------------------------------------------------------------- the loop

void search_job(reader &r, job *j) {
    r.path = j->path;
    r.handle = j->handle;
    r.sink = {put_text, read_failed, j};
    int handle = j->handle;
    search_open_file(r);
    finish_job(j);
    dos_close(handle); // a read handle closes beside other services
}

// Writes what is searched, searches the files opened, and opens more when
// none is waiting, until no path is left. The thread that opens goes on
// opening while there is room in the order: the opening is the one part
// done a thread at a time. A thread woken for a file wakes the next when
// more are waiting, so the opening thread wakes no more than one a batch.
void work(reader &r) {
    std::unique_lock<std::mutex> hold(pool->lock);
    for (;;) {
        write_ready(hold);
        if (!pool->ready.empty()) {
            job *j = pool->ready.front();
            pool->ready.pop_front();
            if (!pool->ready.empty() && pool->work_waiters) pool->work.notify_one();
            hold.unlock();
            search_job(r, j);
            hold.lock();
            continue;
        }
        if (pool->over) break;
        if (!pool->opening && pool->order.size() < pool->most_open) {
            pool->opening = 1;
            do {
                hold.unlock();
                open_files();
                hold.lock();
            } while (!pool->over && pool->order.size() < pool->most_open);
            pool->opening = 0;
            continue;
        }
        ++pool->work_waiters;
        pool->work.wait(hold);
        --pool->work_waiters;
    }
    --pool->running;
    if (pool->turn_waiters) pool->turn.notify_all();
}

void worker(void) {
    work(*new_reader());
}

// The processors this process may run on.
size_t processors(void) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? (size_t)count : 1;
}

} // namespace

int pool_threads(void) {
    if ((option_flags & OPT_CASE) && pattern_has_bang) return 1;
    size_t count = processors();
    return (int)(count < THREADS_MOST ? count : THREADS_MOST);
}

void search_on_pool(int threads, int argc, char **argv, int16_t *count) {
    pool = new pool_state;
    pool->argc = argc;
    pool->argv = argv;
    pool->count = count;
    pool->most_open = threads < 16 ? 16 * (size_t)threads : 256;
    pool->threads = (size_t)threads;
    pool->running = threads;
    before_report = write_before_error;
    for (int i = 1; i < threads; ++i) // this thread is one of them
        std::thread(worker).detach();
    work(*new_reader());
    // Every job written, and every other thread out of the loop, so none is
    // inside a service when the program ends.
    std::unique_lock<std::mutex> hold(pool->lock);
    while (pool->written < pool->taken || pool->running > 0) {
        write_ready(hold);
        if (pool->written >= pool->taken && pool->running == 0) break;
        ++pool->turn_waiters;
        pool->turn.wait(hold);
        --pool->turn_waiters;
    }
}
