// confirm.h - ask_user: a one-key question to the person at the keyboard
// (never standard input), repeated with a bell until an accepted key comes.
#ifndef FRAME_CONFIRM_H
#define FRAME_CONFIRM_H

// Shows `prompt` (up to its first "$") and returns the accepted key of
// `keys` upper-cased, or 0 at once when `keys` is empty. With no terminal
// the program ends with an error line and nothing is acted on.
int ask_user(const char *prompt, const char *keys);

#endif
