// seeded.cpp - the tests' seeded generator (seeded.h).
#include "support/seeded.h"

// Each byte spends one whole 32-bit draw, keeping its top eight bits.
std::string seeded_random::bytes(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = (char)(next() >> 24);
    return out;
}

// A fresh generator per call: a shorter result is a prefix of a longer one.
std::string test_bytes(size_t size, unsigned seed) {
    return seeded_random(seed).bytes(size);
}
