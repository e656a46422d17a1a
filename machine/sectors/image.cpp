// image.cpp - the open images of the volume drives: an image file or a
// block device mapped to a letter, opened on first use and kept for the
// run. Where the volume lies (byte 0, a partition of a master boot record
// or a GPT) is partitions.cpp's finding; every offset is counted from the
// volume's first byte. The first open of a drive that cannot be used says
// why, once per run (machine_warn_drive). Here too: the image's advisory
// lock, taken by each engine service (sectors_begin) and kept in a program
// from one service to the next (see "Sessions" below), the stamp that tells
// whether another program wrote the image since, and the signals that end
// a program only after the engine's changes are written back.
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

#include <mutex>
#include <string>

#include "frame/dos.h"
#include "machine/drives/machine.h"
#include "machine/sectors/image.h"
#include "machine/sectors/partitions.h"
#include "machine/sectors/sectors.h"

namespace {

open_image images[DRIVE_COUNT];
bool stamps_trusted = false; // the test hook of sectors_trust_stamps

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

void close_image(int drive) {
    open_image &image = images[drive];
    image_release(drive);
    if (image.fd >= 0) close(image.fd);
    bool told = image.told_wait;
    image = open_image();
    image.told_wait = told;
}

// 1 while the volume's host path still names the file it has open (an
// image that was replaced since is opened afresh). The open file's device
// and inode were taken when it was opened.
bool same_file(const open_image &image) {
    struct stat path_st;
    if (stat(image.host.c_str(), &path_st) != 0) return false;
    return image.dev == path_st.st_dev && image.ino == path_st.st_ino;
}

// The image's bytes (lseek works for block devices as well as for files).
uint64_t image_bytes(int fd) {
    off_t end = lseek(fd, 0, SEEK_END);
    return end < 0 ? 0 : (uint64_t)end;
}

// Where the volume lies (partitions.h); returns what keeps the
// drive from being used, "" when nothing does.
std::string find_place(open_image &image) {
    int fd = image.fd;
    image_reader read = [fd](uint64_t offset, void *buffer, size_t count) {
        return image_read_exactly(fd, buffer, count, offset);
    };
    volume_place place = find_volume_place(read, image_bytes(fd), image.partition);
    image.base = place.base;
    image.span = place.span;
    image_update_length(image);
    return place.problem;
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
void record_stamp(open_image &image, bool wrote) {
    if (wrote && !image.block_device) {
        image_stamp now = stamp_of(image.fd);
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
        bool nudged = now.valid && futimens(image.fd, times) == 0;
        image.stamp = stamp_of(image.fd);
        image.stamp.sure = nudged && image.stamp.valid;
        return;
    }
    image_stamp now = stamp_of(image.fd);
    if (image.stamp.sure && same_stamp(image.stamp, now)) return; // nothing wrote since
    image.stamp = now;
    struct timespec clock;
    clock_gettime(CLOCK_REALTIME, &clock);
    const struct timespec &m = image.stamp.mtime, &c = image.stamp.ctime;
    bool change_later = c.tv_sec > m.tv_sec || (c.tv_sec == m.tv_sec && c.tv_nsec > m.tv_nsec);
    const struct timespec &last = change_later ? c : m;
    long long since_ms =
        (long long)(clock.tv_sec - last.tv_sec) * 1000 + (clock.tv_nsec - last.tv_nsec) / 1000000;
    long long window_ms = last.tv_nsec != 0 ? 50 : 3000;
    image.stamp.sure =
        image.stamp.valid && !image.block_device && (stamps_trusted || since_ms >= window_ms);
}

// ---------------------------------------------------------------- signals and the end

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void note_unsaved(void) {
    bool any = false;
    for (const open_image &image : images)
        any = any || image.unsaved;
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
    std::lock_guard<std::recursive_mutex> guard(image_state_lock());
    for (const open_image &image : images)
        if (image.depth > 0) return; // inside a service: at its end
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
    std::lock_guard<std::recursive_mutex> guard(image_state_lock());
    release_all();
}

// ---------------------------------------------------------------- the lock

// Names the wait once per run and drive, in the form of the machine's other
// warnings.
void tell_waiting(open_image &image, int drive) {
    if (image.told_wait) return;
    image.told_wait = true;
    fprintf(stderr, "orvandel: warning: waiting for another program's lock on %c:\n", 'A' + drive);
}

// Takes the image's lock (`kind` LOCK_SH or LOCK_EX; a held shared lock is
// converted). When another program holds it, every other image this
// program holds is let go first, so two programs never wait on each other;
// a wait of more than a second is named on standard error. False when the
// host keeps no locks (the service goes on unlocked, as before).
bool take_lock(open_image &image, int drive, int kind, bool *at_once) {
    *at_once = true;
    if (flock(image.fd, kind | LOCK_NB) == 0) return true;
    *at_once = false;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    // A conversion that failed may have dropped the shared lock already.
    image.held = 0;
    for (int d = 0; d < DRIVE_COUNT; ++d)
        if (d != drive && images[d].depth == 0) image_release(d);
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long pause_ns = 50000;
    for (;;) {
        struct timespec pause = {0, pause_ns};
        nanosleep(&pause, nullptr);
        if (pause_ns < 4000000) pause_ns *= 2;
        if (flock(image.fd, kind | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long waited_ms =
            (long long)(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited_ms >= 1000) break;
    }
    tell_waiting(image, drive);
    while (flock(image.fd, kind) != 0)
        if (errno != EINTR) return false;
    return true;
}

// The stamp of the image as this program finds it on taking the lock;
// *changed when what was kept of it must be read again.
void check_stamp(open_image &image, bool converted_at_once, bool *changed) {
    image_stamp now = stamp_of(image.fd);
    // A shared lock converted at once was never let go (the host drops it
    // and grants the exclusive one in one step when nobody else holds the
    // image), so an unchanged stamp is as good as a sure one.
    bool trusted = image.stamp.sure || converted_at_once;
    if (image.engine_stale || !trusted || !same_stamp(image.stamp, now)) {
        *changed = true;
        image.engine_stale = false;
        image_drop_kept(image);
        find_place(image);
        image.stamp = image_stamp();
        record_stamp(image, false);
    }
}

void release_all(void) {
    for (int d = 0; d < DRIVE_COUNT; ++d)
        if (images[d].depth == 0) image_release(d);
}

} // namespace

std::recursive_mutex &image_state_lock(void) {
    // Made once and never destroyed: a thread may still hold it at the end.
    static std::recursive_mutex *lock = new std::recursive_mutex;
    return *lock;
}

bool image_read_exactly(int fd, void *buffer, size_t count, uint64_t offset) {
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
bool image_write_exactly(int fd, const void *buffer, size_t count, uint64_t offset,
                         int *errno_out) {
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

void image_update_length(open_image &image) {
    uint64_t end = image_bytes(image.fd);
    uint64_t inside = end > image.base ? end - image.base : 0;
    image.length = inside < image.span ? inside : image.span;
}

// The open volume of `drive`, or the status that refuses it.
open_image *image_of(int drive, unsigned *code) {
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
    open_image &image = images[drive];
    if (image.fd >= 0 && image.host == entry.host &&
        image.write_protected == entry.write_protected && image.partition == entry.partition &&
        same_file(image))
        return &image;
    close_image(drive);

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
    image.block_device = S_ISBLK(st.st_mode);
    image.dev = st.st_dev;
    image.ino = st.st_ino;
    image.fd = fd;
    image.writable = writable;
    image.write_protected = entry.write_protected;
    image.host = entry.host;
    image.partition = entry.partition;
    std::string problem = find_place(image);
    if (entry.partition < 0) problem = "no FAT volume (" + entry.partition_setting + ")";
    if (!problem.empty()) machine_warn_drive(drive, problem);
    return &image;
}

// Lets go of the lock of `drive`: what the engine kept that the image does
// not hold is written back first (file data is there already; the engine
// writes its table and the kept directory sectors in the order that keeps
// a cut write harmless), then the image's stamp as this program leaves it
// is recorded. Returns 0 or the DOS code of a failed write-back, which is
// named on standard error (the services that made the changes have
// returned long since).
int image_release(int drive) {
    open_image &image = images[drive];
    if (image.fd < 0 || image.held == 0) return 0;
    int code = 0;
    if (image.unsaved && write_back_hook) code = write_back_hook(drive);
    if (code == 0) code = image_write_kept(image);
    if (code != 0) {
        // Outside a session the service that made the changes returns the
        // failure (sectors_take_write_back_failure); in one, it returned long
        // since, so the failure is named here.
        if (sessions)
            fprintf(stderr, "orvandel: warning: drive %c: %s: changes not written back (%s)\n",
                    'A' + drive, image.host.c_str(),
                    code == DOS_ACCESS_DENIED ? "write-protected" : "write fault");
        if (write_back_failure == 0) write_back_failure = code;
        image_drop_kept(image);
        image.engine_stale = true;
    }
    if (image.wrote || !image.stamp.sure) record_stamp(image, image.wrote);
    image.wrote = false;
    image.unsaved = false;
    note_unsaved();
    flock(image.fd, LOCK_UN);
    image.held = 0;
    return code;
}

open_image &image_at(int drive) {
    return images[drive];
}

// ---------------------------------------------------------------- the engine's layer

std::recursive_mutex &sectors_state_lock(void) {
    return image_state_lock();
}

void sectors_set_write_back(int (*hook)(int drive)) {
    write_back_hook = hook;
}

int sectors_begin(int drive, bool write, bool *changed) {
    *changed = false;
    if (drive < 0 || drive >= DRIVE_COUNT) return DOS_NOT_READY;
    deliver_pending();
    open_image &held = images[drive];
    const drive_entry &entry = drive_at(drive);
    open_image *image = &held;
    // While the lock is held the image is as this program left it: no
    // check at all (the path is not looked at again either).
    bool kept = sessions && held.held != 0 && held.fd >= 0 && entry.kind == DRIVE_VOLUME &&
                held.host == entry.host && held.write_protected == entry.write_protected;
    if (!kept) {
        unsigned status;
        image = image_of(drive, &status);
        if (!image) return DOS_NOT_READY;
    }
    if (!image->writable) write = false;
    int kind = write ? LOCK_EX : LOCK_SH;
    if (image->held != LOCK_EX && image->held != kind) {
        bool converting = image->held == LOCK_SH, at_once = false;
        if (take_lock(*image, drive, kind, &at_once)) {
            image->held = kind;
            // Taken afresh, or converted (which is not atomic when it has to
            // wait): either way another program may have written since the
            // stamp was taken.
            check_stamp(*image, converting && at_once, changed);
        } else {
            image->held = 0;
            *changed = true; // no lock: every service looks afresh
            image_drop_kept(*image);
            find_place(*image);
        }
    } else if (image->engine_stale) {
        *changed = true;
        image->engine_stale = false;
        image_drop_kept(*image);
    }
    if (write) {
        image->unsaved = true;
        unsaved_any = 1;
    }
    ++image->depth;
    return 0;
}

void sectors_end(int drive, bool wrote) {
    (void)wrote;
    if (drive < 0 || drive >= DRIVE_COUNT) return;
    open_image &image = images[drive];
    if (image.depth > 0) --image.depth;
    if (image.fd < 0) return;
    if (image.depth == 0 && (!sessions || image.held == 0)) {
        if (image.held == 0) {
            // Unlocked (a host without locks): written back at once.
            int code = image.unsaved && write_back_hook ? write_back_hook(drive) : 0;
            if (code == 0) code = image_write_kept(image);
            if (code != 0 && write_back_failure == 0) write_back_failure = code;
            image.unsaved = false;
            note_unsaved();
        } else {
            image_release(drive);
        }
    }
    deliver_pending();
}

int sectors_take_write_back_failure(void) {
    int code = write_back_failure;
    write_back_failure = 0;
    return code;
}

bool sectors_writable(int drive) {
    return images[drive].fd >= 0 && images[drive].writable;
}

uint64_t sectors_identity(int drive) {
    const open_image &image = images[drive];
    struct stat st;
    if (image.fd < 0 || fstat(image.fd, &st) != 0) return (uint64_t)drive;
    // FNV-1a over the device, inode and the volume's first byte.
    uint64_t parts[3] = {(uint64_t)st.st_dev, (uint64_t)st.st_ino, image.base};
    uint64_t hash = 1469598103934665603ull;
    for (uint64_t part : parts)
        for (int i = 0; i < 8; ++i) {
            hash ^= (part >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    return hash;
}

uint64_t sectors_length(int drive) {
    return images[drive].length;
}

void sectors_trust_stamps(bool on) {
    stamps_trusted = on;
}

// ---------------------------------------------------------------- sessions

void machine_keep_volumes(void) {
    std::lock_guard<std::recursive_mutex> guard(image_state_lock());
    if (sessions) return;
    sessions = true;
    install_signal_handlers();
    atexit(at_program_exit);
}

void machine_volumes_pause(void) {
    image_state_lock().lock();
    release_all();
    deliver_pending();
}

void machine_volumes_resume(void) {
    image_state_lock().unlock();
}

void machine_release_volumes(void) {
    std::lock_guard<std::recursive_mutex> guard(image_state_lock());
    release_all();
}

// Every volume's changes written back, then written through to the device.
void machine_flush_volumes(void) {
    std::lock_guard<std::recursive_mutex> guard(image_state_lock());
    release_all();
    for (open_image &image : images)
        if (image.fd >= 0 && image.writable) fsync(image.fd);
}
