#include "base/LiveSeries.h"

#include <gtest/gtest.h>

using sunvexa::detail::highestBit;
using sunvexa::detail::highestBitPortable;

// The compiler's instruction and the shifting fallback agree with the powers of two around
// every bit, so a build that takes the fallback locates segments the same way.
TEST(LiveSeries, HighestBitAgreesWithThePortableForm) {
    EXPECT_EQ(highestBitPortable(1), 0u);
    for (unsigned bit = 0; bit < 64; ++bit) {
        const unsigned long long p = 1ull << bit;
        for (unsigned long long q : {p, p + (p >> 1), p | (p - 1)}) {
            EXPECT_EQ(highestBitPortable(q), bit) << q;
            EXPECT_EQ(highestBit(q), bit) << q;
        }
    }
}
