// literal_test.cpp - the count of the pieces that lines passed over make,
// and the search for the required run, against plain reference versions
// on seeded texts: long lines among short ones, carriage returns, lines at
// the edges of the 128-byte blocks the count takes at once.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "support/seeded.h"
#include "tools/text_search/literal.h"

namespace {

const size_t PIECE = 255;

// The pieces of whole lines, one line at a time.
long reference_pieces(const std::string &text) {
    long pieces = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t feed = text.find('\n', start);
        size_t n = feed - start + 1;
        if (n > PIECE && text[feed - 1] == '\r') --n; // dropped before the line feed
        pieces += n <= PIECE ? 1 : (long)((n + PIECE - 1) / PIECE);
        start = feed + 1;
    }
    return pieces;
}

// Whole lines of lengths drawn around the block and piece sizes.
std::string seeded_lines(seeded_random &random, size_t lines) {
    static const size_t lengths[] = {0,   1,   40,  126, 127, 128, 129, 253,
                                     254, 255, 256, 300, 509, 510, 511, 2000};
    std::string text;
    for (size_t i = 0; i < lines; ++i) {
        size_t n = random.below(4) == 0 ? lengths[random.below(sizeof lengths / sizeof *lengths)]
                                        : random.below(90);
        for (size_t k = 0; k < n; ++k)
            text += (char)('a' + random.below(26));
        if (n > 0 && random.below(5) == 0) text.back() = '\r';
        text += '\n';
    }
    return text;
}

TEST(CountPieces, EqualsTheCountLineByLine) {
    seeded_random random(7);
    for (int round = 0; round < 400; ++round) {
        std::string text = seeded_lines(random, 1 + random.below(300));
        // Every start within a block, so that lines meet the block edges
        // at every offset.
        size_t skip = text.find('\n', random.below(130));
        std::string part = skip == std::string::npos ? text : text.substr(skip + 1);
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(count_pieces((const unsigned char *)part.data(), part.size()),
                  reference_pieces(part));
    }
}

// The first place that holds `run` (folded: letters in either case) or a
// 1Ah, place by place.
size_t reference_find(const std::string &run, bool folded, const std::string &text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 0x1A) return i;
        if (i + run.size() > text.size()) continue;
        bool equal = true;
        for (size_t k = 0; k < run.size() && equal; ++k)
            equal = (folded ? (char)tolower((unsigned char)text[i + k]) : text[i + k]) == run[k];
        if (equal) return i;
    }
    return text.size();
}

TEST(FindLiteral, FindsTheFirstRunOrEndOfFileMark) {
    seeded_random random(11);
    for (int round = 0; round < 300; ++round) {
        bool folded = random.below(2) == 0;
        std::string run;
        for (size_t k = 0, n = 1 + random.below(6); k < n; ++k)
            run += (char)('a' + random.below(3));
        literal lit;
        choose_literal(run.c_str(), folded, &lit);
        ASSERT_EQ(lit.length, run.size());
        std::string text;
        for (size_t k = 0, n = random.below(400); k < n; ++k) {
            size_t pick = random.below(50);
            text += pick == 0   ? '\x1a'
                    : pick < 20 ? (char)('a' + random.below(3))
                    : pick < 30 ? (char)('A' + random.below(3))
                                : (char)('d' + random.below(20));
        }
        SCOPED_TRACE("round " + std::to_string(round) + " run " + run);
        EXPECT_EQ(find_literal(lit, (const unsigned char *)text.data(), text.size()),
                  reference_find(run, folded, text));
    }
}

} // namespace
