// pool.h - QUARL's files searched on several threads and written in their
// order: a thread takes the next paths of the file-specs, opens them as far
// as the machine can without the host, and the thread that searches a file
// makes the host's open, searches it into a text of its own, and writes
// what is searched at the head of the order; error lines are written at
// their places in it.
#ifndef TEXT_SEARCH_POOL_H
#define TEXT_SEARCH_POOL_H

#include <stdint.h>

// The threads the files are searched on: the processors this process may
// run on, at most 6. 1 when they are better searched one by one (a single
// processor, or a pattern that a line can change for the lines after it).
int pool_threads(void);

// Searches the files of every operand that next_operand yields (from
// argv, or from standard input) on `threads` threads, this one among them,
// and returns once everything is written.
void search_on_pool(int threads, int argc, char **argv, int16_t *count);

#endif
