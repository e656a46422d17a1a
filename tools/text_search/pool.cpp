// pool.cpp - the ordered worker pool of QUARL.
//
// Every thread, the main one among them, runs the same loop: write the
// jobs at the head of the order that are searched, search a job that is
// waiting, and, when none waits, open more. Opening runs the machine's
// services (the next operand, the names search, the first step of each
// open) under one lock, `machine`, a thread at a time, so the machine sees
// them as from a single thread, and each open comes right after the search
// that returned the file, which lets it go through the search's directory.
// The host's open of a file (dos_open_finish), its reads and its close run
// on the thread that searches it, beside the other services (frame/dos.h).
// The thread that opens goes on opening, a batch at a time, while there is
// room in the order: it is the part that cannot be shared, so it never
// stops for a search while it could open. A thread with nothing to do
// waits on a condition variable.
//
// A job is a run of up to JOB_PATHS paths of the order, taken, searched and
// written as one: a path that cannot be opened, and a file-spec that
// matches nothing, is a path that holds only its error line, written at its
// place in the job's text. The thread that finds the head of the order
// searched writes it, and every searched job after it. A job's text that
// grows past STREAM_LIMIT is written as it grows once every job before it
// is written, so memory stays bounded, and so is the number of jobs not
// yet written (order_room). The next file-spec is taken
// while the files of the last are still searched, except where the
// file-specs are typed at a terminal: there every job before is written
// first, so the answer shows before the next prompt. With /a the first
// error line is the last path taken.
#include "tools/text_search/pool.h"

#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/dos.h"
#include "frame/filespec.h"
#include "frame/frame.h"
#include "frame/operands.h"
#include "tools/text_search/pattern.h"
#include "tools/text_search/reader.h"
#include "tools/text_search/specs.h"

namespace {

enum : size_t {
    STREAM_LIMIT = 1 << 20, // a job's text written as it grows past this
    BATCH_MOST = 16,        // jobs taken in one turn of opening
    // The paths of one job: a thread takes and writes a job at once, so a
    // few files a job spare the threads most of their meetings on the
    // pool's lock. With /a a job is one path, opened by the opening thread.
    JOB_PATHS = 8,
    // The threads that pay: the opening is done a thread at a time, and
    // past these it cannot keep more busy (on the real-text benchmark five
    // and eight threads took the same time, eight with 13 % more processor
    // time); on a busy machine more would crowd out the one that opens.
    THREADS_MOST = 6,
};

// One path of a job: a file to search, or an error line alone.
struct job_path {
    char path[PATH_BUF];
    int handle = -1;        // -1: an error line alone
    int unfinished = 0;     // opened by dos_open_begin alone
    int error_no = 0;       // for the error line
    std::string error_text; // report_error's text for it
};

// An error line at its place in a job's text.
struct job_error {
    size_t at;
    int error_no;
    std::string text;
};

// A run of paths of the order, searched by one thread and written at once.
struct job {
    job_path paths[JOB_PATHS];
    size_t count = 0;
    std::string text;              // not written yet
    std::vector<job_error> errors; // at their places in `text`
    int done = 0;                  // searched
    int streaming = 0;             // its text goes out as it grows
};

// Made once and never destroyed: the program may end (a fatal error) while
// threads still wait on it.
struct pool_state {
    std::mutex machine; // held around every machine service but a file's own
    // Under `machine`: the operands and the one being expanded.
    int argc;
    char **argv;
    int16_t *count;
    char operand[PATH_BUF];
    int expanding = 0; // `operand` has paths left

    std::mutex lock;              // the rest
    std::condition_variable work; // a job to search, or files to open
    std::condition_variable turn; // the jobs written have changed
    std::deque<job *> order;      // every job not yet written, in order
    std::deque<job *> ready;      // jobs opened, not yet taken
    unsigned long taken = 0, written = 0;
    size_t most_open = 8, job_paths = JOB_PATHS;
    int opening = 0; // a thread opens files
    int writing = 0; // a thread writes the head of the order
    int over = 0;    // no more paths to take
    int running = 0; // threads in the loop
    int work_waiters = 0, turn_waiters = 0;
    // The run's options, taken before the threads start: the program's
    // flag word also carries the new-operand bit, which the opening thread
    // changes.
    uint16_t flags = 0;
};
pool_state *pool;

// This thread writes the head of the order: its error lines are at their
// place as they are reported.
thread_local int writes_now;
// The opening thread's hold of `machine`, let go while it waits for the
// jobs before to be written: a thread searching one of them may need the
// machine to open its file the full way.
thread_local std::unique_lock<std::mutex> *machine_held;

// ---------------------------------------------------------------- writing

void write_error(const job_error &e) {
    error_number = e.error_no;
    report_error(pool->flags & OPT_ABORT, e.text.c_str());
}

// Writes a job's text, each error line at its place, and empties it.
void write_text(job *j) {
    size_t from = 0;
    for (const job_error &e : j->errors) {
        fwrite(j->text.data() + from, 1, e.at - from, stdout);
        write_error(e);
        from = e.at;
    }
    fwrite(j->text.data() + from, 1, j->text.size() - from, stdout);
    j->text.clear();
    j->errors.clear();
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
        write_text(j);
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

// Waits as write_all_taken does, with `machine` let go meanwhile where this
// thread holds it (taken again after the pool's lock, in the order every
// thread takes the two).
void write_all_taken_between_services(void) {
    if (machine_held) machine_held->unlock();
    {
        std::unique_lock<std::mutex> hold(pool->lock);
        write_all_taken(hold);
    }
    if (machine_held) machine_held->lock();
}

// Before an error line that the frame reports on a thread that does not
// write the order (the operand source's): everything before it first.
void write_before_error(void) {
    if (writes_now) return;
    int kept = error_number;
    write_all_taken_between_services();
    error_number = kept;
}

// A job's text grown past STREAM_LIMIT: once every job before it is
// written, this thread writes the order's head, and the text goes out now
// and from here on as it grows, its error lines as they come.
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
    write_text(j);
}

// An error line of the job being searched, at its place: after the text
// before it, also where the job's text goes out as it grows.
void add_job_error(job *j, int error_no, const char *text) {
    j->errors.push_back({j->text.size(), error_no, text});
    if (j->streaming) write_text(j);
}

// The reader's output into its job.
void put_text(void *context, const char *text, size_t length) {
    job *j = static_cast<job *>(context);
    j->text.append(text, length);
    if (j->text.size() >= STREAM_LIMIT) stream_out(j);
}

// A failed read, at its place.
void read_failed(void *context, const char *path) {
    add_job_error(static_cast<job *>(context), error_number, path);
}

// The job searched: written by this thread when it is the head.
void finish_job(job *j) {
    std::unique_lock<std::mutex> hold(pool->lock);
    j->done = 1;
    if (j->streaming) { // this thread writes the head already
        hold.unlock();
        write_text(j);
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
    int last = 0; // no path is taken after them (an error line with /a)
};

// The job of the batch that takes the next path: the last one, or a new
// one when that is full. Null when the batch has no room for another.
job_path *next_path(batch &b, size_t room) {
    if (b.count == 0 || b.jobs[b.count - 1]->count == pool->job_paths) {
        if (b.count == room) return nullptr;
        b.jobs[b.count++] = new job;
    }
    job *j = b.jobs[b.count - 1];
    return &j->paths[j->count++];
}

// Puts the batch's jobs at the end of the order and among the jobs to
// take, and empties the batch for the next ones. Under `machine`, as every
// change of `over` is (so either lock reads it).
void add_batch(batch &b) {
    std::lock_guard<std::mutex> hold(pool->lock);
    for (size_t i = 0; i < b.count; ++i) {
        pool->order.push_back(b.jobs[i]);
        pool->ready.push_back(b.jobs[i]);
    }
    pool->taken += b.count;
    if (b.last) end_taking();
    if (b.count && pool->work_waiters) pool->work.notify_one();
    b = batch();
}

// An error line as a path of its own; with /a it is the last path taken.
void add_error(batch &b, job_path *p, const char *text, int error_no) {
    p->handle = -1;
    p->error_no = error_no;
    p->error_text = text;
    if (pool->flags & OPT_ABORT) b.last = 1;
}

// The operand to expand next, under `machine`; 0 when there is none.
int next_spec(void) {
    // Typed at a terminal: the answer to one shows before the next prompt.
    if (*pool->count <= 0 && dos_stdin_is_device()) write_all_taken_between_services();
    return next_operand(pool->argc, pool->argv, pool->count, pool->operand, sizeof pool->operand);
}

// The number of jobs one turn of opening may take: the room left in the
// order, at most BATCH_MOST.
size_t batch_room(void) {
    std::lock_guard<std::mutex> hold(pool->lock);
    size_t room = pool->most_open - pool->order.size();
    return room < BATCH_MOST ? room : BATCH_MOST;
}

// Takes the next path of the operand being expanded into `p` and opens it,
// or makes it the error line met on the way. 0 when the operand has no
// more paths.
int take_path(batch &b, job_path *p) {
    spec_failure failure;
    int directory;
    int got = next_spec_path(pool->operand, p->path, sizeof p->path, &failure, &directory);
    if (got == 0) return 0;
    if (got > 0 && directory) directory_failure(p->path, &failure);
    if (got < 0 || directory) {
        add_error(b, p, failure.text, failure.error_no);
        return 1;
    }
    // The host's open is left to the thread that searches the file, except
    // with /a, where the first error line must be the last path taken.
    p->unfinished = !(pool->flags & OPT_ABORT);
    int code = p->unfinished ? dos_open_begin(p->path, &p->handle)
                             : dos_open(p->path, DOS_READ, &p->handle);
    if (code != 0) add_error(b, p, p->path, error_number);
    return 1;
}

// Gives back the path next_path handed out last, not taken after all.
void untake_path(batch &b) {
    job *j = b.jobs[b.count - 1];
    j->paths[--j->count] = job_path();
    if (j->count == 0) delete b.jobs[--b.count];
}

// Takes the next paths and opens them, a batch at a time: error lines met
// on the way are paths of their own. One thread at a time: the one that
// set `opening`.
void open_files(void) {
    std::unique_lock<std::mutex> hold(pool->machine);
    machine_held = &hold;
    batch b;
    size_t room = batch_room();
    while (!pool->over && !b.last) {
        if (!pool->expanding) {
            // What is opened goes out before the next operand is read,
            // which may wait for standard input.
            if (b.count) {
                add_batch(b);
                room = batch_room();
            }
            if (!next_spec()) {
                std::lock_guard<std::mutex> hold_pool(pool->lock);
                end_taking();
                break;
            }
            pool->expanding = 1;
        }
        job_path *p = next_path(b, room);
        if (!p) break;
        if (!take_path(b, p)) {
            untake_path(b);
            pool->expanding = 0;
        }
    }
    add_batch(b);
    machine_held = nullptr;
}

// ---------------------------------------------------------------- the loop

// Completes the open of an unfinished path on this thread. Where the entry
// changed since it was judged, the path is opened the full way, as a
// service like the others; a failure there makes the path its error line.
bool finish_open(job_path *p) {
    if (!p->unfinished || dos_open_finish(p->handle) == 0) return true;
    std::lock_guard<std::mutex> hold(pool->machine);
    if (dos_open(p->path, DOS_READ, &p->handle) == 0) return true;
    p->handle = -1;
    p->error_no = error_number;
    p->error_text = p->path;
    return false;
}

void search_job(reader &r, job *j) {
    for (size_t i = 0; i < j->count; ++i) {
        job_path *p = &j->paths[i];
        if (p->handle < 0 || !finish_open(p)) {
            add_job_error(j, p->error_no, p->error_text.c_str());
            continue;
        }
        r.path = p->path;
        r.handle = p->handle;
        r.sink = {put_text, read_failed, j};
        search_open_file(r);
        dos_close(p->handle); // a read handle closes beside other services
    }
    finish_job(j);
}

// Writes what is searched, searches the jobs opened, and opens more when
// none is waiting, until no path is left. The thread that opens goes on
// opening while there is room in the order: the opening is the one part
// done a thread at a time. A thread woken for a job wakes the next when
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
    work(*new_reader(pool->flags));
}

// The processors this process may run on.
size_t processors(void) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? (size_t)count : 1;
}

// The jobs the order holds at most: enough that one slow job at its head
// (a large file) does not soon stop the opening and leave the other threads
// idle, 64 a thread; and each job begun holds its directory open until it
// is searched, so no more than a quarter of the descriptors the process may
// have.
size_t order_room(size_t threads) {
    size_t room = 64 * threads;
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
        room > files.rlim_cur / 4)
        room = (size_t)(files.rlim_cur / 4);
    return room < 16 ? 16 : room;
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
    pool->flags = option_flags;
    pool->most_open = order_room((size_t)threads);
    // With /a each path is opened as it is taken, so few are open at once.
    pool->job_paths = (pool->flags & OPT_ABORT) ? (size_t)1 : (size_t)JOB_PATHS;
    pool->running = threads;
    before_report = write_before_error;
    for (int i = 1; i < threads; ++i) // this thread is one of them
        std::thread(worker).detach();
    work(*new_reader(pool->flags));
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
