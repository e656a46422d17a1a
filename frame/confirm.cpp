// confirm.cpp - ask_user: shows a prompt through the display-string
// service and waits for one of the accepted keys on the keyboard.
#include "frame/confirm.h"

#include <string.h>

#include "frame/dos.h"
#include "frame/frame.h"

static const char line_end[] = "\n\r$";
static const char refusal[] = "\a\n\r$";

int ask_user(const char *prompt, const char *keys) {
    // The prompt is kept aside first: it may lie in message_buffer itself,
    // whose terminator the "$" replaces. At most 257 characters fit with
    // the "$" in the 258-byte buffer.
    char text[sizeof message_buffer];
    size_t length = strnlen(prompt, sizeof message_buffer - 1);
    memcpy(text, prompt, length);

    for (;;) {
        memcpy(message_buffer, text, length);
        message_buffer[length] = '$';
        dos_display_string(message_buffer);
        message_buffer[length] = '\0'; // the buffer holds the prompt as a string again
        if (keys[0] == '\0') return 0;

        int key = bios_read_key();
        if (key < 0) report_error(1, "no terminal to answer the query");
        char scratch[2] = {dos_upper((char)(key & 0xFF)), '\0'};
        // A key without a character code leaves the scratch string empty,
        // and an empty string matches nothing.
        if (scratch[0] != '\0' && strchr(keys, scratch[0])) {
            dos_display_string(line_end);
            return (signed char)scratch[0];
        }
        dos_display_string(refusal);
    }
}
