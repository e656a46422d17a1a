// wildcard.h - the suite's extended pattern language: "?", "*" (a run that
// stops at a dot), "[a,d,f]" lists, "[g-k]" ranges, "~" substring, "!"
// ignore case from here on. The matcher compares bytes exactly.
#ifndef FRAME_WILDCARD_H
#define FRAME_WILDCARD_H

// 1 when the whole text matches the whole pattern, 0 otherwise. Both are
// writable: "!" upper-cases the rest of both in place.
int wildcard_match(char *text, char *pattern);

#endif
