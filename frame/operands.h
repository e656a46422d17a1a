// operands.h - next_operand, the one source of the operands of the file
// tools and the command timer: the command line (last operand first) or,
// when the command line holds none, standard input one line per operand.
#ifndef FRAME_OPERANDS_H
#define FRAME_OPERANDS_H

#include <stddef.h>
#include <stdint.h>

// Places the next operand in `dest` (at most size - 1 characters and a NUL)
// and returns 1, or returns 0 when there are no more. `count` is the number
// of operands left on the command line (scan_options' result, less what the
// tool took itself). An operand that does not fit `dest` is reported with
// "operand too long" (fatal with /a) and skipped: a cut path or command
// could name something else.
int next_operand(int argc, char **argv, int16_t *count, char *dest, size_t size);

// For the tests: forget which source was chosen.
void reset_operand_source(void);

#endif
