// attr_value.h - the attribute value of MESK's write options (/+HH /=HH
// /-HH) and the new attribute byte that an operator makes of the old one.
#ifndef TOOLS_FILE_ATTRIBUTES_ATTR_VALUE_H
#define TOOLS_FILE_ATTRIBUTES_ATTR_VALUE_H

// Reads a hexadecimal number from `text` the way formatted input reads
// "%x": leading blanks skipped, an optional sign, an optional "0x", then
// hexadecimal digits up to the first character that is not one ("2Fx" is
// 2F). Returns 1 with the number in *value when it is 0 to FF, 0 when no
// digit can be read or the number is above FF. A minus sign before a
// number other than 0 is refused: it stands for a value far above FF.
int parse_attr_value(const char *text, unsigned *value);

// The new attribute byte of operator `op` with `value` on `old`: "+" sets
// the value's bits, "=" gives the value itself, "-" clears the value's bits
// (and everything above bit 7). Returns 1 with the byte in *result, or 0
// for any other operator.
int combine_attributes(unsigned old, char op, unsigned value, unsigned *result);

#endif
