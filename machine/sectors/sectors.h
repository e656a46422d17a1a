// sectors.h - the sector layer under the FAT engine (machine/sectors/):
// where a volume drive's volume lies in its image or device (byte 0, a
// partition of a master boot record or of a GPT: partitions.h),
// byte ranges of that volume read and written with pread and pwrite, never
// outside it, the directory sectors kept while the lock is held, and the
// sharing of the image with other programs: an engine service takes an
// advisory lock on the image (shared to read, exclusive to write), kept in a
// program from one service to the next until it could wait on another
// program (see machine.h), and learns whether the image was changed by
// anyone else since the engine last looked.
// The absolute-sector services (dos_abs_read / dos_abs_write) use the same
// layer and count sectors from the volume's start.
#ifndef MACHINE_SECTORS_SECTORS_H
#define MACHINE_SECTORS_SECTORS_H

#include <stddef.h>
#include <stdint.h>

#include <mutex>

// Begins a service of the FAT engine on `drive`: opens and locates the
// volume when needed and takes the lock (exclusive when `write`). *changed
// is set when what the engine keeps of this drive may be stale: the first
// service, an image replaced or written by another program since the last
// service, or an absolute-sector write by this program. Returns 0, or the
// DOS code of the failure (15h: the image cannot be opened). A writing
// service on a drive that is protected or open for reading only takes the
// shared lock: its checks run as for any other service, and sectors_writable
// tells it to refuse. Every sectors_begin that returned 0 is followed by one
// sectors_end.
int sectors_begin(int drive, bool write, bool *changed);
// Ends the service. Outside a program's session (the engine called
// directly) it also lets go of the lock: the engine's changes written back
// (sectors_set_write_back) and the image's state recorded as this program
// leaves it. `wrote`: the service wrote to the volume.
void sectors_end(int drive, bool wrote);

// Every engine service, and everything that lets go of a lock, runs under
// this lock of the process (a program may read files on several threads).
std::recursive_mutex &sectors_state_lock(void);

// The engine's write-back, called before the lock of `drive` is let go
// while the engine may keep changes the image does not hold: it writes its
// table and calls sectors_write_back for the kept directory sectors, in the
// order that keeps a cut write harmless. Returns 0 or a DOS code.
void sectors_set_write_back(int (*write_back)(int drive));
// The DOS code of the first write-back that failed since the last call (0:
// none), for a service outside a session that wrote: its changes are
// written back as it ends, and a failure there is its own.
int sectors_take_write_back_failure(void);

// 1 when the volume is open for writing (not protected, and the host lets
// us write it).
bool sectors_writable(int drive);

// An identity of the image and the volume in it, for the engine's entry
// keys: equal for one volume, different for two.
uint64_t sectors_identity(int drive);

// The volume's length in bytes (the partition, bounded by the image), valid
// between sectors_begin and sectors_end.
uint64_t sectors_length(int drive);

// `count` bytes at byte `offset` of the volume. Return 0; 0Dh (invalid data)
// when the range passes the volume's end, nothing read or written; 1Eh read
// fault or 1Dh write fault when the host fails.
// These move file data and the table: a write reaches the image before it
// returns (and what is kept of those bytes is changed with it); a read sees
// the kept sectors changed and not yet written back.
int sectors_read(int drive, uint64_t offset, void *buffer, size_t count);
int sectors_write(int drive, uint64_t offset, const void *buffer, size_t count);

// The same for directory sectors, which are kept while the lock is held:
// read from the image once, then from memory; a write changes the kept copy
// only, and sectors_write_back writes the changed ones, in the order of
// their place on the volume, one host write per run of consecutive sectors.
int sectors_read_kept(int drive, uint64_t offset, void *buffer, size_t count);
int sectors_write_kept(int drive, uint64_t offset, const void *buffer, size_t count);
int sectors_write_back(int drive);

// A test hook, off in the programs: the `n`th engine host write from now (1 =
// the next one) and every write after it fail as a write fault, nothing of
// them reaching the image, as if the machine stopped there. 0 turns it off.
void sectors_fail_writes_from(unsigned long n);

// A test hook, off in the programs: a stamp taken of the image is sure at
// once, however recent its last change, as if nobody else could write the
// image (the fuzz targets, which make a fresh image for every input and
// would otherwise have the engine read its tables again at every service).
void sectors_trust_stamps(bool on);

#endif
