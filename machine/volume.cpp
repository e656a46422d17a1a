// volume.cpp - the sector layer of the volume drives: an image file or a
// block device mapped to a letter. Where the volume lies (byte 0, a
// partition of a master boot record or a GPT) is machine/partitions.cpp's
// finding; every offset is counted from the volume's first byte and nothing
// outside the volume is read or written. The first open of a drive that
// cannot be used says why, once per run (machine_warn_drive). The
// absolute-sector services move one 512-byte sector, sector n being the
// bytes from n * 512 of the volume;
// the FAT engine (machine/fat/) reads and writes byte ranges of the volume
// through the same layer. File data goes to the host with pwrite before the
// call returns; directory sectors are kept while the program holds the
// image's lock (see "Sessions" below) and written back before it lets go.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fatcodec/fatcodec.h"
#include "frame/dos.h"
#include "machine/drives/machine.h"
#include "machine/fat/sectors.h"
#include "machine/partitions.h"

namespace {

const unsigned SECTOR_BYTES = 512;

// Device status codes of the absolute disk services.
enum : unsigned {
    STATUS_PROTECTED = 0x00,
    STATUS_UNKNOWN_UNIT = 0x01,
    STATUS_NOT_READY = 0x02,
    STATUS_NOT_FOUND = 0x08,
    STATUS_WRITE_FAULT = 0x0A,
    STATUS_READ_FAULT = 0x0B,
};

// What the image looked like when this program last left it: a change of
// any of these means another program wrote it (or replaced it). A stamp is
// `sure` only when no later write could leave all of it as it is; see
// record_stamp.
struct image_stamp {
    bool valid = false;
    bool sure = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {0, 0}, ctime = {0, 0};
};

// A kept piece of the volume: KEPT_UNIT bytes from a multiple of KEPT_UNIT
// (shorter at the volume's end), as this program last read or changed it.
const uint64_t KEPT_UNIT = 4096;
struct kept_unit {
    std::vector<unsigned char> bytes;
    bool dirty = false; // changed here, not yet written to the image
};

// One open volume per drive letter, opened on first use and kept for the
// run. `host` and the protection record what it was opened for, so a
// changed drive table (the tests reset it) opens the new mapping.
struct open_volume {
    int fd = -1;
    bool writable = false;
    bool write_protected = false;
    bool block_device = false;
    std::string host;
    int partition = 0;          // the drive's chosen partition (drive_entry)
    uint64_t base = 0;          // the volume's first byte in the image
    uint64_t span = UINT64_MAX; // the partition's length (no bound: the image's end)
    uint64_t length = 0;        // the volume's bytes, bounded by the image
    image_stamp stamp;          // as the engine last left the image
    bool engine_stale = true;   // an absolute-sector write since the engine looked
    dev_t dev = 0;              // the open file's identity, which never changes
    ino_t ino = 0;
    int held = 0;           // the lock this program holds: 0, LOCK_SH or LOCK_EX
    int depth = 0;          // engine services under way (they may nest)
    bool wrote = false;     // a write of ours reached the image since the lock was taken
    bool unsaved = false;   // the engine may keep changes the image does not hold yet
    bool told_wait = false; // the wait for the lock was named on standard error
    std::map<uint64_t, kept_unit> kept; // by unit number
    size_t kept_dirty = 0;
};

open_volume volumes[DRIVE_COUNT];
unsigned long writes_until_failure = 0; // the test hook: 0 off
bool stamps_trusted = false;            // the test hook of volume_trust_stamps

// Sessions: off, each engine service takes the lock and lets go of it at
// its end (the tests that call the engine directly); on (a program, from
// dos_begin_program), the lock is kept from one service to the next until
// machine_volumes_pause or the program's end.
bool sessions = false;
int (*write_back_hook)(int drive) = nullptr;
int write_back_failure = 0; // the first write-back that failed since it was taken

// Set while some volume may keep changes the image does not hold: a signal
// that ends the program is then carried out once they are written back.
volatile sig_atomic_t unsaved_any = 0;
volatile sig_atomic_t pending_signal = 0;

std::recursive_mutex &state_lock() {
    // Made once and never destroyed: a thread may still hold it at the end.
    static std::recursive_mutex *lock = new std::recursive_mutex;
    return *lock;
}

int fail(unsigned code, unsigned *status) {
    *status = code;
    dos_fail((int)code);
    return 1;
}

int release(int drive);

void close_volume(int drive) {
    open_volume &volume = volumes[drive];
    release(drive);
    if (volume.fd >= 0) close(volume.fd);
    bool told = volume.told_wait;
    volume = open_volume();
    volume.told_wait = told;
}

// 1 while the volume's host path still names the file it has open (an
// image that was replaced since is opened afresh). The open file's device
// and inode were taken when it was opened.
bool same_file(const open_volume &volume) {
    struct stat path_st;
    if (stat(volume.host.c_str(), &path_st) != 0) return false;
    return volume.dev == path_st.st_dev && volume.ino == path_st.st_ino;
}

bool read_exactly(int fd, void *buffer, size_t count, uint64_t offset) {
    unsigned char *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t got = pread(fd, out + done, count - done, (off_t)(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += (size_t)got;
    }
    return true;
}

// Fills *errno_out with the host's errno of a failed write.
bool write_exactly(int fd, const void *buffer, size_t count, uint64_t offset, int *errno_out) {
    const unsigned char *in = static_cast<const unsigned char *>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t put = pwrite(fd, in + done, count - done, (off_t)(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            *errno_out = put < 0 ? errno : ENOSPC;
            return false;
        }
        done += (size_t)put;
    }
    return true;
}

// The image's bytes (lseek works for block devices as well as for files).
uint64_t image_bytes(int fd) {
    off_t end = lseek(fd, 0, SEEK_END);
    return end < 0 ? 0 : (uint64_t)end;
}

void update_length(open_volume &volume) {
    uint64_t end = image_bytes(volume.fd);
    uint64_t inside = end > volume.base ? end - volume.base : 0;
    volume.length = inside < volume.span ? inside : volume.span;
}

// Where the volume lies (machine/partitions.h); returns what keeps the
// drive from being used, "" when nothing does.
std::string locate_volume(open_volume &volume) {
    int fd = volume.fd;
    image_reader read = [fd](uint64_t offset, void *buffer, size_t count) {
        return read_exactly(fd, buffer, count, offset);
    };
    volume_place place = find_volume_place(read, image_bytes(fd), volume.partition);
    volume.base = place.base;
    volume.span = place.span;
    update_length(volume);
    return place.problem;
}

// The open volume of `drive`, or the status that refuses it.
open_volume *volume_of(int drive, unsigned *code) {
    const drive_entry &entry = drive_at(drive);
    if (entry.kind == DRIVE_NONE || entry.kind == DRIVE_FOLDER) {
        if (entry.kind == DRIVE_NONE) machine_warn_drive(drive, "");
        *code = STATUS_UNKNOWN_UNIT;
        return nullptr;
    }
    if (entry.kind == DRIVE_MISSING) {
        machine_warn_drive(drive, machine_missing_reason(entry.host));
        *code = STATUS_NOT_READY;
        return nullptr;
    }
    open_volume &volume = volumes[drive];
    if (volume.fd >= 0 && volume.host == entry.host &&
        volume.write_protected == entry.write_protected && volume.partition == entry.partition &&
        same_file(volume))
        return &volume;
    close_volume(drive);

    // A protected drive is only ever opened for reading, so no write can
    // reach it whatever the host would allow.
    int fd = -1;
    bool writable = false;
    if (!entry.write_protected) {
        fd = open(entry.host.c_str(), O_RDWR | O_CLOEXEC);
        writable = fd >= 0;
    }
    if (fd < 0) fd = open(entry.host.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) != 0) {
        int failure = errno;
        close(fd);
        fd = -1;
        errno = failure;
    }
    if (fd < 0) {
        machine_warn_drive(drive, machine_open_reason(errno));
        *code = STATUS_NOT_READY;
        return nullptr;
    }
    volume.block_device = S_ISBLK(st.st_mode);
    volume.dev = st.st_dev;
    volume.ino = st.st_ino;
    volume.fd = fd;
    volume.writable = writable;
    volume.write_protected = entry.write_protected;
    volume.host = entry.host;
    volume.partition = entry.partition;
    std::string problem = locate_volume(volume);
    if (entry.partition < 0) problem = "no FAT volume (" + entry.partition_setting + ")";
    if (!problem.empty()) machine_warn_drive(drive, problem);
    return &volume;
}

// 1 when sector `sector` lies wholly inside the volume. The size is asked
// each time: an image may be replaced or grow between runs of a program.
bool sector_inside(open_volume &volume, unsigned sector) {
    update_length(volume);
    unsigned long long last_byte = ((unsigned long long)sector + 1) * SECTOR_BYTES;
    return last_byte <= volume.length;
}

bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

image_stamp stamp_of(int fd) {
    image_stamp s;
    struct stat st;
    if (fstat(fd, &st) != 0) return s;
    s.valid = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

bool same_stamp(const image_stamp &a, const image_stamp &b) {
    return a.valid && b.valid && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           same_time(a.mtime, b.mtime) && same_time(a.ctime, b.ctime);
}

// Records the image's state as this program leaves it. A host sets a
// file's times from a clock that ticks coarsely (and some file systems keep
// whole seconds), so another program's write in the same tick as the last
// one would leave the stamp as it is. After a write of our own the
// modification time is therefore set one nanosecond back: every later write
// by anyone stamps a later time, so the stamp is sure. A stamp taken of
// another program's recent write is sure only once the clock has ticked
// past it (50 ms on a file system of fine times, 3 s on one that keeps
// whole seconds); until then the next service looks at the volume afresh.
// A block device's times do not follow its writes: its stamp is never sure.
void record_stamp(open_volume &volume, bool wrote) {
    if (wrote && !volume.block_device) {
        image_stamp now = stamp_of(volume.fd);
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = now.mtime;
        if (times[1].tv_nsec > 0) {
            --times[1].tv_nsec;
        } else {
            --times[1].tv_sec;
            times[1].tv_nsec = 999999999;
        }
        bool nudged = now.valid && futimens(volume.fd, times) == 0;
        volume.stamp = stamp_of(volume.fd);
        volume.stamp.sure = nudged && volume.stamp.valid;
        return;
    }
    image_stamp now = stamp_of(volume.fd);
    if (volume.stamp.sure && same_stamp(volume.stamp, now)) return; // nothing wrote since
    volume.stamp = now;
    struct timespec clock;
    clock_gettime(CLOCK_REALTIME, &clock);
    const struct timespec &m = volume.stamp.mtime, &c = volume.stamp.ctime;
    bool change_later = c.tv_sec > m.tv_sec || (c.tv_sec == m.tv_sec && c.tv_nsec > m.tv_nsec);
    const struct timespec &last = change_later ? c : m;
    long long since_ms =
        (long long)(clock.tv_sec - last.tv_sec) * 1000 + (clock.tv_nsec - last.tv_nsec) / 1000000;
    long long window_ms = last.tv_nsec != 0 ? 50 : 3000;
    volume.stamp.sure =
        volume.stamp.valid && !volume.block_device && (stamps_trusted || since_ms >= window_ms);
}

// ---------------------------------------------------------------- kept sectors

uint64_t unit_end(const open_volume &volume, uint64_t unit) {
    uint64_t end = (unit + 1) * KEPT_UNIT;
    return end < volume.length ? end : volume.length;
}

// Makes units [first, last] kept, reading the missing ones in runs: one
// host read per run of units not kept yet.
int keep_units(open_volume &volume, uint64_t first, uint64_t last) {
    auto at = volume.kept.lower_bound(first);
    for (uint64_t unit = first; unit <= last;) {
        if (at != volume.kept.end() && at->first == unit) {
            ++at;
            ++unit;
            continue;
        }
        uint64_t run_last = at != volume.kept.end() && at->first <= last ? at->first - 1 : last;
        uint64_t start = unit * KEPT_UNIT, end = unit_end(volume, run_last);
        std::vector<unsigned char> bytes((size_t)(end - start));
        if (!read_exactly(volume.fd, bytes.data(), bytes.size(), volume.base + start)) return 0x1E;
        for (uint64_t u = unit; u <= run_last; ++u) {
            kept_unit &piece = volume.kept[u];
            size_t from = (size_t)(u * KEPT_UNIT - start);
            size_t to = (size_t)(unit_end(volume, u) - start);
            piece.bytes.assign(bytes.begin() + (long)from, bytes.begin() + (long)to);
        }
        unit = run_last + 1;
        at = volume.kept.lower_bound(unit);
    }
    return 0;
}

// Copies between `buffer` and the kept units that bytes [offset, offset +
// count) touch; `into_kept` copies from the buffer into them, and `dirty`
// then marks them changed. Units not kept are passed over.
void copy_kept(open_volume &volume, uint64_t offset, unsigned char *buffer, size_t count,
               bool into_kept, bool dirty, bool only_dirty) {
    if (count == 0) return;
    uint64_t first = offset / KEPT_UNIT, last = (offset + count - 1) / KEPT_UNIT;
    for (auto at = volume.kept.lower_bound(first); at != volume.kept.end() && at->first <= last;
         ++at) {
        kept_unit &piece = at->second;
        if (only_dirty && !piece.dirty) continue;
        uint64_t start = at->first * KEPT_UNIT, end = start + piece.bytes.size();
        uint64_t from = offset > start ? offset : start;
        uint64_t to = offset + count < end ? offset + count : end;
        if (from >= to) continue;
        unsigned char *kept = piece.bytes.data() + (from - start);
        unsigned char *outside = buffer + (from - offset);
        if (into_kept) {
            memcpy(kept, outside, (size_t)(to - from));
            if (dirty && !piece.dirty) {
                piece.dirty = true;
                ++volume.kept_dirty;
            }
        } else {
            memcpy(outside, kept, (size_t)(to - from));
        }
    }
}

void drop_kept(open_volume &volume) {
    volume.kept.clear();
    volume.kept_dirty = 0;
}

// A host write of the engine, counted by the test hook.
int host_write(open_volume &volume, uint64_t offset, const void *buffer, size_t count) {
    if (writes_until_failure != 0) {
        if (writes_until_failure == 1) return 0x1D; // stays at 1: every later write fails too
        --writes_until_failure;
    }
    volume.wrote = true;
    int err = 0;
    if (write_exactly(volume.fd, buffer, count, volume.base + offset, &err)) return 0;
    return host_write_fault_to_dos(err);
}

// Writes the changed kept units in the order of their place on the volume,
// one host write per run of consecutive changed units.
int write_kept(open_volume &volume) {
    if (volume.kept_dirty == 0) return 0;
    std::vector<unsigned char> run;
    for (auto at = volume.kept.begin(); at != volume.kept.end();) {
        if (!at->second.dirty) {
            ++at;
            continue;
        }
        uint64_t start = at->first * KEPT_UNIT;
        run.clear();
        auto end = at;
        while (end != volume.kept.end() && end->second.dirty &&
               end->first * KEPT_UNIT == start + run.size()) {
            run.insert(run.end(), end->second.bytes.begin(), end->second.bytes.end());
            ++end;
        }
        int code = host_write(volume, start, run.data(), run.size());
        if (code != 0) return code;
        for (; at != end; ++at) {
            at->second.dirty = false;
            --volume.kept_dirty;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- signals and the end

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void note_unsaved(void) {
    bool any = false;
    for (const open_volume &volume : volumes)
        any = any || volume.unsaved;
    unsaved_any = any ? 1 : 0;
}

// A signal that ends the program: at once when nothing is kept that the
// image does not hold (the lock goes with the process); else noted, and
// carried out where the program next passes the sector layer, after the
// write-back (a handler may not write back itself: it could land in the
// middle of a service).
void on_ending_signal(int sig) {
    if (unsaved_any) {
        pending_signal = sig;
        return;
    }
    signal(sig, SIG_DFL);
    raise(sig); // delivered as this handler returns
}

void release_all(void);

// Carries out a noted signal: every volume written back, then the signal
// raised again with its default action.
void deliver_pending(void) {
    int sig = pending_signal;
    if (sig == 0) return;
    std::lock_guard<std::recursive_mutex> guard(state_lock());
    for (const open_volume &volume : volumes)
        if (volume.depth > 0) return; // inside a service: at its end
    release_all();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

void install_signal_handlers(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_ending_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : ending_signals) {
        struct sigaction previous;
        if (sigaction(sig, nullptr, &previous) != 0) continue;
        if (previous.sa_handler != SIG_DFL) continue; // ignored or the program's own: left so
        sigaction(sig, &action, nullptr);
    }
}

void at_program_exit(void) {
    std::lock_guard<std::recursive_mutex> guard(state_lock());
    release_all();
}

// ---------------------------------------------------------------- the lock

// Names the wait once per run and drive, in the form of the machine's other
// warnings.
void tell_waiting(open_volume &volume, int drive) {
    if (volume.told_wait) return;
    volume.told_wait = true;
    fprintf(stderr, "orvandel: warning: waiting for another program's lock on %c:\n", 'A' + drive);
}

// Takes the image's lock (`kind` LOCK_SH or LOCK_EX; a held shared lock is
// converted). When another program holds it, every other image this
// program holds is let go first, so two programs never wait on each other;
// a wait of more than a second is named on standard error. False when the
// host keeps no locks (the service goes on unlocked, as before).
bool take_lock(open_volume &volume, int drive, int kind, bool *at_once) {
    *at_once = true;
    if (flock(volume.fd, kind | LOCK_NB) == 0) return true;
    *at_once = false;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    // A conversion that failed may have dropped the shared lock already.
    volume.held = 0;
    for (int d = 0; d < DRIVE_COUNT; ++d)
        if (d != drive && volumes[d].depth == 0) release(d);
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long pause_ns = 50000;
    for (;;) {
        struct timespec pause = {0, pause_ns};
        nanosleep(&pause, nullptr);
        if (pause_ns < 4000000) pause_ns *= 2;
        if (flock(volume.fd, kind | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long waited_ms =
            (long long)(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited_ms >= 1000) break;
    }
    tell_waiting(volume, drive);
    while (flock(volume.fd, kind) != 0)
        if (errno != EINTR) return false;
    return true;
}

// The stamp of the image as this program finds it on taking the lock;
// *changed when what was kept of it must be read again.
void check_stamp(open_volume &volume, bool converted_at_once, bool *changed) {
    image_stamp now = stamp_of(volume.fd);
    // A shared lock converted at once was never let go (the host drops it
    // and grants the exclusive one in one step when nobody else holds the
    // image), so an unchanged stamp is as good as a sure one.
    bool trusted = volume.stamp.sure || converted_at_once;
    if (volume.engine_stale || !trusted || !same_stamp(volume.stamp, now)) {
        *changed = true;
        volume.engine_stale = false;
        drop_kept(volume);
        locate_volume(volume);
        volume.stamp = image_stamp();
        record_stamp(volume, false);
    }
}

// Lets go of the lock of `drive`: what the engine kept that the image does
// not hold is written back first (file data is there already; the engine
// writes its table and the kept directory sectors in the order that keeps
// a cut write harmless), then the image's stamp as this program leaves it
// is recorded. Returns 0 or the DOS code of a failed write-back, which is
// named on standard error (the services that made the changes have
// returned long since).
int release(int drive) {
    open_volume &volume = volumes[drive];
    if (volume.fd < 0 || volume.held == 0) return 0;
    int code = 0;
    if (volume.unsaved && write_back_hook) code = write_back_hook(drive);
    if (code == 0) code = write_kept(volume);
    if (code != 0) {
        // Outside a session the service that made the changes returns the
        // failure (volume_take_write_back_failure); in one, it returned long
        // since, so the failure is named here.
        if (sessions)
            fprintf(stderr, "orvandel: warning: drive %c: %s: changes not written back (%s)\n",
                    'A' + drive, volume.host.c_str(),
                    code == 0x05 ? "write-protected" : "write fault");
        if (write_back_failure == 0) write_back_failure = code;
        drop_kept(volume);
        volume.engine_stale = true;
    }
    if (volume.wrote || !volume.stamp.sure) record_stamp(volume, volume.wrote);
    volume.wrote = false;
    volume.unsaved = false;
    note_unsaved();
    flock(volume.fd, LOCK_UN);
    volume.held = 0;
    return code;
}

void release_all(void) {
    for (int d = 0; d < DRIVE_COUNT; ++d)
        if (volumes[d].depth == 0) release(d);
}

} // namespace

// ---------------------------------------------------------------- the engine's layer

std::recursive_mutex &volume_state_lock(void) {
    return state_lock();
}

void volume_set_write_back(int (*hook)(int drive)) {
    write_back_hook = hook;
}

int volume_begin(int drive, bool write, bool *changed) {
    *changed = false;
    if (drive < 0 || drive >= DRIVE_COUNT) return 0x15;
    deliver_pending();
    open_volume &held = volumes[drive];
    const drive_entry &entry = drive_at(drive);
    open_volume *volume = &held;
    // While the lock is held the image is as this program left it: no
    // check at all (the path is not looked at again either).
    bool kept = sessions && held.held != 0 && held.fd >= 0 && entry.kind == DRIVE_VOLUME &&
                held.host == entry.host && held.write_protected == entry.write_protected;
    if (!kept) {
        unsigned status;
        volume = volume_of(drive, &status);
        if (!volume) return 0x15;
    }
    if (!volume->writable) write = false;
    int kind = write ? LOCK_EX : LOCK_SH;
    if (volume->held != LOCK_EX && volume->held != kind) {
        bool converting = volume->held == LOCK_SH, at_once = false;
        if (take_lock(*volume, drive, kind, &at_once)) {
            volume->held = kind;
            // Taken afresh, or converted (which is not atomic when it has to
            // wait): either way another program may have written since the
            // stamp was taken.
            check_stamp(*volume, converting && at_once, changed);
        } else {
            volume->held = 0;
            *changed = true; // no lock: every service looks afresh
            drop_kept(*volume);
            locate_volume(*volume);
        }
    } else if (volume->engine_stale) {
        *changed = true;
        volume->engine_stale = false;
        drop_kept(*volume);
    }
    if (write) {
        volume->unsaved = true;
        unsaved_any = 1;
    }
    ++volume->depth;
    return 0;
}

void volume_end(int drive, bool wrote) {
    (void)wrote;
    if (drive < 0 || drive >= DRIVE_COUNT) return;
    open_volume &volume = volumes[drive];
    if (volume.depth > 0) --volume.depth;
    if (volume.fd < 0) return;
    if (volume.depth == 0 && (!sessions || volume.held == 0)) {
        if (volume.held == 0) {
            // Unlocked (a host without locks): written back at once.
            int code = volume.unsaved && write_back_hook ? write_back_hook(drive) : 0;
            if (code == 0) code = write_kept(volume);
            if (code != 0 && write_back_failure == 0) write_back_failure = code;
            volume.unsaved = false;
            note_unsaved();
        } else {
            release(drive);
        }
    }
    deliver_pending();
}

int volume_take_write_back_failure(void) {
    int code = write_back_failure;
    write_back_failure = 0;
    return code;
}

int volume_write_back(int drive) {
    open_volume &volume = volumes[drive];
    if (volume.fd < 0) return 0;
    return write_kept(volume);
}

bool volume_writable(int drive) {
    return volumes[drive].fd >= 0 && volumes[drive].writable;
}

uint64_t volume_identity(int drive) {
    const open_volume &volume = volumes[drive];
    struct stat st;
    if (volume.fd < 0 || fstat(volume.fd, &st) != 0) return (uint64_t)drive;
    // FNV-1a over the device, inode and the volume's first byte.
    uint64_t parts[3] = {(uint64_t)st.st_dev, (uint64_t)st.st_ino, volume.base};
    uint64_t hash = 1469598103934665603ull;
    for (uint64_t part : parts)
        for (int i = 0; i < 8; ++i) {
            hash ^= (part >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    return hash;
}

uint64_t volume_length(int drive) {
    return volumes[drive].length;
}

int volume_read(int drive, uint64_t offset, void *buffer, size_t count) {
    open_volume &volume = volumes[drive];
    if (volume.fd < 0) return 0x15;
    if (offset > volume.length || count > volume.length - offset) return 0x0D;
    if (!read_exactly(volume.fd, buffer, count, volume.base + offset)) return 0x1E;
    // Kept sectors changed here and not written back win over the image.
    if (volume.kept_dirty)
        copy_kept(volume, offset, static_cast<unsigned char *>(buffer), count, false, false, true);
    return 0;
}

int volume_write(int drive, uint64_t offset, const void *buffer, size_t count) {
    open_volume &volume = volumes[drive];
    if (volume.fd < 0) return 0x15;
    if (!volume.writable) return 0x05;
    if (offset > volume.length || count > volume.length - offset) return 0x0D;
    int code = host_write(volume, offset, buffer, count);
    // What is kept of these bytes stays what the image holds.
    if (code == 0 && !volume.kept.empty())
        copy_kept(volume, offset, static_cast<unsigned char *>(const_cast<void *>(buffer)), count,
                  true, false, false);
    return code;
}

int volume_read_kept(int drive, uint64_t offset, void *buffer, size_t count) {
    open_volume &volume = volumes[drive];
    if (volume.fd < 0) return 0x15;
    if (offset > volume.length || count > volume.length - offset) return 0x0D;
    if (count == 0) return 0;
    int code = keep_units(volume, offset / KEPT_UNIT, (offset + count - 1) / KEPT_UNIT);
    if (code != 0) return code;
    copy_kept(volume, offset, static_cast<unsigned char *>(buffer), count, false, false, false);
    return 0;
}

int volume_write_kept(int drive, uint64_t offset, const void *buffer, size_t count) {
    open_volume &volume = volumes[drive];
    if (volume.fd < 0) return 0x15;
    if (!volume.writable) return 0x05;
    if (offset > volume.length || count > volume.length - offset) return 0x0D;
    if (count == 0) return 0;
    int code = keep_units(volume, offset / KEPT_UNIT, (offset + count - 1) / KEPT_UNIT);
    if (code != 0) return code;
    copy_kept(volume, offset, static_cast<unsigned char *>(const_cast<void *>(buffer)), count, true,
              true, false);
    return 0;
}

void volume_fail_writes_from(unsigned long n) {
    writes_until_failure = n;
}

void volume_trust_stamps(bool on) {
    stamps_trusted = on;
}

// ---------------------------------------------------------------- sessions

void machine_keep_volumes(void) {
    std::lock_guard<std::recursive_mutex> guard(state_lock());
    if (sessions) return;
    sessions = true;
    install_signal_handlers();
    atexit(at_program_exit);
}

void machine_volumes_pause(void) {
    state_lock().lock();
    release_all();
    deliver_pending();
}

void machine_volumes_resume(void) {
    state_lock().unlock();
}

void machine_release_volumes(void) {
    std::lock_guard<std::recursive_mutex> guard(state_lock());
    release_all();
}

// ---------------------------------------------------------------- absolute sectors

int dos_abs_read(int drive, unsigned sector, void *buffer, unsigned *status) {
    unsigned code = STATUS_READ_FAULT;
    std::lock_guard<std::recursive_mutex> guard(state_lock());
    open_volume *volume = volume_of(drive, &code);
    if (!volume) return fail(code, status);
    // The engine's changes reach the image first, so the sector is current.
    if (volume->unsaved || volume->kept_dirty) release(drive);
    if (!sector_inside(*volume, sector)) return fail(STATUS_NOT_FOUND, status);
    uint64_t offset = volume->base + (uint64_t)sector * SECTOR_BYTES;
    if (!read_exactly(volume->fd, buffer, SECTOR_BYTES, offset))
        return fail(STATUS_READ_FAULT, status);
    *status = 0;
    return 0;
}

// The sector goes under the image's exclusive lock, so it never lands in
// the middle of another program's file service; the engine's changes are
// written back before it, and what the engine keeps of the volume is
// dropped, since the sector may be its table or a directory.
int dos_abs_write(int drive, unsigned sector, const void *buffer, unsigned *status) {
    unsigned code = STATUS_WRITE_FAULT;
    std::lock_guard<std::recursive_mutex> guard(state_lock());
    open_volume *volume = volume_of(drive, &code);
    if (!volume) return fail(code, status);
    release(drive);
    if (!volume->writable) return fail(STATUS_PROTECTED, status);
    if (!sector_inside(*volume, sector)) return fail(STATUS_NOT_FOUND, status);
    volume->engine_stale = true;
    drop_kept(*volume);
    uint64_t offset = volume->base + (uint64_t)sector * SECTOR_BYTES;
    while (flock(volume->fd, LOCK_EX) != 0)
        if (errno != EINTR) break;
    int err = 0;
    bool written = write_exactly(volume->fd, buffer, SECTOR_BYTES, offset, &err);
    flock(volume->fd, LOCK_UN);
    if (!written) return fail(err == EROFS ? STATUS_PROTECTED : STATUS_WRITE_FAULT, status);
    *status = 0;
    return 0;
}

// Every volume's changes written back, then written through to the device.
void machine_flush_volumes(void) {
    std::lock_guard<std::recursive_mutex> guard(state_lock());
    release_all();
    for (open_volume &volume : volumes)
        if (volume.fd >= 0 && volume.writable) fsync(volume.fd);
}
