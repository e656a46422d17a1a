// attr_value.cpp - reading MESK's hexadecimal write values and applying its
// three write operators.
#include "tools/file_attributes/attr_value.h"

static int is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int parse_attr_value(const char *text, unsigned *value) {
    while (is_blank(*text))
        ++text;
    int negative = 0;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // "0x" is the number's prefix only when a digit follows; otherwise the
    // "0" alone is the number.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hex_digit(text[2]) >= 0) text += 2;
    if (hex_digit(*text) < 0) return 0;
    unsigned number = 0;
    for (int digit; (digit = hex_digit(*text)) >= 0; ++text) {
        number = number * 16 + (unsigned)digit;
        if (number > 0xFF) return 0; // too large, however many digits follow
    }
    if (negative && number != 0) return 0;
    *value = number;
    return 1;
}

int combine_attributes(unsigned old, char op, unsigned value, unsigned *result) {
    switch (op) {
    case '+':
        *result = old | value;
        return 1;
    case '=':
        *result = value;
        return 1;
    case '-':
        *result = old & (~value & 0xFFu);
        return 1;
    default:
        return 0;
    }
}
