// literal.cpp - the required run of a pattern, its search and the count of
// pieces. The search looks at two bytes of the run, the rarest in ordinary
// text, sixteen places at a time, and compares the whole run only where
// both agree; the count takes the line feeds of sixteen bytes at once and
// measures a line only when it may be longer than one piece.
#include "tools/text_search/literal.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

const size_t PIECE = 255;

bool breaks_run(char c) {
    return c == '*' || c == '?' || c == '[' || c == '~' || c == '!' || c == '\0';
}

// Keeps the longest part of run[0..length) free of the bytes that text mode
// changes (CR, LF) or never gives (1Ah), when it is longer than the best.
void consider(const char *run, size_t length, literal *lit) {
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && run[i] != '\r' && run[i] != '\n' && run[i] != 0x1A) continue;
        if (i - start > lit->length) {
            lit->length = i - start;
            memcpy(lit->bytes, run + start, lit->length);
        }
        start = i + 1;
    }
}

// How rare a byte is in ordinary text: higher is rarer.
int rarity(unsigned char c) {
    static const char by_frequency[] = "etaoinsrhldcumfpgwybvkxjqz";
    if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return 10 + (int)(strchr(by_frequency, c) - by_frequency);
    if (c == ' ') return 0;
    if (c == '\t' || c == '.' || c == ',') return 5;
    if (c < 0x20 || c >= 0x7F) return 50;
    return 20; // digits and punctuation
}

bool is_letter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

unsigned char fold(unsigned char c) {
    return (unsigned char)(c + ((unsigned char)(c - 'A') < 26 ? 'a' - 'A' : 0));
}

bool equal_at(const literal &lit, const unsigned char *text) {
    if (!lit.folded) return memcmp(text, lit.bytes, lit.length) == 0;
    for (size_t i = 0; i < lit.length; ++i)
        if (fold(text[i]) != lit.bytes[i]) return false;
    return true;
}

// Whether text[at] may hold the run's byte at `index`: the test made on
// every position, before the run is compared.
bool probe_fits(const literal &lit, size_t index, unsigned char c) {
    unsigned char want = lit.bytes[index];
    return (lit.folded ? fold(c) : c) == want;
}

#if defined(__x86_64__)
// The search of find_literal, 32 places at a time, on processors that have
// the wider vectors. Looks at the places from `i` on while 32 of them are
// left; returns the first that holds the run or a 1Ah, or SIZE_MAX with *next at
// the first place not looked at.
struct wide_probe {
    __m256i want0, want1, bit0, bit1, mark;
    size_t p0, p1;
};

// The places t[0..32) that may hold the run, and those that hold a 1Ah.
__attribute__((target("avx2"), always_inline)) inline void
probe_wide(const wide_probe &w, const unsigned char *t, __m256i *hits, __m256i *marks) {
    __m256i a = _mm256_or_si256(_mm256_loadu_si256((const __m256i *)(t + w.p0)), w.bit0);
    __m256i b = _mm256_or_si256(_mm256_loadu_si256((const __m256i *)(t + w.p1)), w.bit1);
    *marks = _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)t), w.mark);
    *hits = _mm256_and_si256(_mm256_cmpeq_epi8(a, w.want0), _mm256_cmpeq_epi8(b, w.want1));
}

__attribute__((target("avx2"))) size_t find_wide(const literal &lit, const unsigned char *text,
                                                 size_t i, size_t last, size_t *next) {
    wide_probe w;
    w.p0 = lit.probe[0];
    w.p1 = lit.probe[1];
    w.want0 = _mm256_set1_epi8((char)lit.bytes[w.p0]);
    w.want1 = _mm256_set1_epi8((char)lit.bytes[w.p1]);
    w.bit0 = _mm256_set1_epi8(lit.folded && is_letter(lit.bytes[w.p0]) ? 0x20 : 0);
    w.bit1 = _mm256_set1_epi8(lit.folded && is_letter(lit.bytes[w.p1]) ? 0x20 : 0);
    w.mark = _mm256_set1_epi8(0x1A);
    for (;;) {
        // Two vectors a round, tested at once: a place worth a closer look
        // is rare in text.
        for (; i + 64 <= last + 1; i += 64) {
            __m256i h0, m0, h1, m1;
            probe_wide(w, text + i, &h0, &m0);
            probe_wide(w, text + i + 32, &h1, &m1);
            __m256i any = _mm256_or_si256(_mm256_or_si256(h0, m0), _mm256_or_si256(h1, m1));
            if (!_mm256_testz_si256(any, any)) break;
        }
        if (i + 32 > last + 1) break;
        __m256i h, m;
        probe_wide(w, text + i, &h, &m);
        unsigned hits = (unsigned)_mm256_movemask_epi8(h);
        unsigned marks = (unsigned)_mm256_movemask_epi8(m);
        for (unsigned all = hits | marks; all; all &= all - 1) {
            unsigned bit = (unsigned)__builtin_ctz(all);
            if ((marks >> bit & 1) || equal_at(lit, text + i + bit)) return i + bit;
        }
        i += 32;
    }
    *next = i;
    return (size_t)-1;
}

const bool has_wide = __builtin_cpu_supports("avx2");
#endif

} // namespace

void choose_literal(const char *pattern, int folded, literal *lit) {
    lit->length = 0;
    lit->folded = folded;
    const char *run = pattern;
    for (const char *p = pattern;; ++p) {
        if (!breaks_run(*p)) continue;
        consider(run, (size_t)(p - run), lit);
        if (*p == '~') {
            consider(p + 1, strlen(p + 1), lit); // the rest is searched as it stands
            break;
        }
        if (*p == '*') {
            if (p[1] == '.') ++p; // taken by the "*" with the text before it
        } else if (*p != '?') {
            break; // the end, a "[" (its lengths vary) or a "!"
        }
        run = p + 1;
    }
    size_t first = 0, second = 0;
    for (size_t i = 1; i < lit->length; ++i)
        if (rarity(lit->bytes[i]) > rarity(lit->bytes[first])) first = i;
    for (size_t i = 0; i < lit->length; ++i)
        if (i != first && (second == first || rarity(lit->bytes[i]) > rarity(lit->bytes[second])))
            second = i;
    if (lit->length < 2) second = first;
    lit->probe[0] = first;
    lit->probe[1] = second;
}

// The first 1Ah of text[from..length), or `length`.
static size_t find_mark(const unsigned char *text, size_t from, size_t length) {
    const void *mark = from < length ? memchr(text + from, 0x1A, length - from) : nullptr;
    return mark ? (size_t)((const unsigned char *)mark - text) : length;
}

size_t find_literal(const literal &lit, const unsigned char *text, size_t length) {
    const size_t m = lit.length;
    if (m == 0 || length < m) return find_mark(text, 0, length);
    const size_t last = length - m; // the last place the run can start
    const size_t p0 = lit.probe[0], p1 = lit.probe[1];
    size_t i = 0;
#if defined(__x86_64__)
    if (has_wide) {
        size_t at = find_wide(lit, text, 0, last, &i);
        if (at != (size_t)-1) return at;
    }
#endif
#if defined(__SSE2__)
    // Letters are compared with their 20h bit set when folded: that takes
    // both cases, and the few other bytes it lets through are refused by
    // the full comparison.
    const bool fold0 = lit.folded && is_letter(lit.bytes[p0]);
    const bool fold1 = lit.folded && is_letter(lit.bytes[p1]);
    const __m128i want0 = _mm_set1_epi8((char)lit.bytes[p0]);
    const __m128i want1 = _mm_set1_epi8((char)lit.bytes[p1]);
    const __m128i bit0 = _mm_set1_epi8(fold0 ? 0x20 : 0);
    const __m128i bit1 = _mm_set1_epi8(fold1 ? 0x20 : 0);
    const __m128i mark = _mm_set1_epi8(0x1A);
    for (; i + 16 <= last + 1; i += 16) {
        __m128i a = _mm_or_si128(_mm_loadu_si128((const __m128i *)(text + i + p0)), bit0);
        __m128i b = _mm_or_si128(_mm_loadu_si128((const __m128i *)(text + i + p1)), bit1);
        unsigned hits = (unsigned)_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(a, want0), _mm_cmpeq_epi8(b, want1)));
        unsigned marks = (unsigned)_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(text + i)), mark));
        for (unsigned all = hits | marks; all; all &= all - 1) {
            unsigned bit = (unsigned)__builtin_ctz(all);
            if ((marks >> bit & 1) || equal_at(lit, text + i + bit)) return i + bit;
        }
    }
#endif
    for (; i <= last; ++i)
        if (text[i] == 0x1A || (probe_fits(lit, p0, text[i + p0]) &&
                                probe_fits(lit, p1, text[i + p1]) && equal_at(lit, text + i)))
            return i;
    return find_mark(text, last + 1, length); // too near the end to hold the run
}

namespace {

// The pieces of one line text[start..feed], its line feed at `feed`.
long pieces_of_line(const unsigned char *text, size_t start, size_t feed) {
    size_t n = feed - start + 1;
    if (n <= PIECE) return 1;
    if (text[feed - 1] == '\r') --n; // dropped before the line feed
    return (long)((n + PIECE - 1) / PIECE);
}

// Line by line: exact for lines of any length.
long count_each_line(const unsigned char *text, size_t length) {
    long pieces = 0;
    size_t start = 0;
    while (start < length) {
        const void *feed = memchr(text + start, '\n', length - start);
        size_t end = feed ? (size_t)((const unsigned char *)feed - text) : length - 1;
        pieces += pieces_of_line(text, start, end);
        start = end + 1;
    }
    return pieces;
}

} // namespace

// The start of the line that holds text[at]: after the last line feed
// before it, at `floor` or later (a line start).
static size_t line_start_before(const unsigned char *text, size_t floor, size_t at) {
    const void *feed = at > floor ? memrchr(text + floor, '\n', at - floor) : nullptr;
    return feed ? (size_t)((const unsigned char *)feed - text) + 1 : floor;
}

// A line longer than one piece holds at least 255 bytes without a line
// feed, and so one whole block of 128 bytes (counted from the start)
// without one. The line feeds of blocks that hold one are counted sixteen
// bytes at a time, each a line of one piece; the line around a block that
// holds none is measured by itself, and so are the lines of the last part,
// shorter than a block.
long count_pieces(const unsigned char *text, size_t length) {
    long pieces = 0;
    size_t i = 0, floor = 0; // no line feed before `floor` is left to count
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (i + 128 <= length) {
        // Up to 31 blocks at once: a byte counter takes at most 8 a block.
        __m128i counts = zero;
        int long_line = 0;
        for (int blocks = 0; blocks < 31 && i + 128 <= length; ++blocks, i += 128) {
            __m128i any = zero, here = zero;
            for (int k = 0; k < 8; ++k) {
                __m128i hit =
                    _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(text + i + 16 * k)), feed);
                here = _mm_sub_epi8(here, hit);
                any = _mm_or_si128(any, hit);
            }
            if (_mm_movemask_epi8(any) == 0) {
                long_line = 1;
                break;
            }
            counts = _mm_add_epi8(counts, here);
        }
        __m128i sums = _mm_sad_epu8(counts, zero);
        pieces += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
        if (!long_line) continue;
        // The block at i lies inside a line of 128 bytes or more: that line
        // is measured whole, and the count goes on after it.
        size_t start = line_start_before(text, floor, i);
        const void *end = memchr(text + i + 128, '\n', length - i - 128);
        size_t last = end ? (size_t)((const unsigned char *)end - text) : length - 1;
        pieces += pieces_of_line(text, start, last);
        i = floor = last + 1;
    }
#endif
    // The last part of the text, shorter than a block: its lines, the one
    // that began before it among them, measured one by one.
    size_t start = line_start_before(text, floor, i);
    return pieces + count_each_line(text + start, length - start);
}
