// seeded.h - the tests' one seeded generator: numbers and bytes that differ
// from seed to seed and come out the same on every run and every host (the
// generator is the 32-bit Mersenne Twister, whose sequence the C++ standard
// fixes), so a failure that a seed shows comes again.
#ifndef TESTS_SUPPORT_SEEDED_H
#define TESTS_SUPPORT_SEEDED_H

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <string>

class seeded_random {
  public:
    explicit seeded_random(uint32_t seed = 1) : engine(seed) {}
    // Starts the sequence of `seed` again.
    void reseed(uint32_t seed) { engine.seed(seed); }
    // The next 32 bits.
    uint32_t next() { return (uint32_t)engine(); }
    // A number in [0, bound); 0 when `bound` is 0.
    size_t below(size_t bound) { return bound ? next() % bound : 0; }
    // The next `size` bytes.
    std::string bytes(size_t size);

  private:
    std::mt19937 engine;
};

// `size` bytes of the generator seeded with `seed`.
std::string test_bytes(size_t size, unsigned seed);

#endif
