// The Lua number conversions: every input has its defined result, as the
// truncating x86 conversions give it.
#include "players/lua_arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// 2^63, only the top bit set: what the x86 conversions give for a value they cannot represent.
constexpr std::uint64_t kIndefinite64 = 1ull << 63;

// Negative inputs down to -2^63 wrap modulo 2^64, so -2.0 becomes 2^64 - 2, while inputs from 2^63
// up to below 2^64 keep their value. Doubles in that upper range lie 2048 apart, which makes 2^64
// - 2048 the largest. From 2^64 up, below -2^63 and for NaN the result is kIndefinite64.
TEST(TruncateToUnsigned64, Table) {
    const struct {
        double in;
        std::uint64_t out;
    } cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.5, 0},
        {1.0, 1},
        {1.9, 1},
        {2.9, 2},
        {-0.5, 0},
        {-1.0, ~0ull},
        {-1.5, ~0ull},
        {-2.0, ~0ull - 1},
        {9223372036854775807.0, kIndefinite64}, // rounds to 2^63
        {9223372036854775808.0, kIndefinite64},
        {13835058055282163712.0, 0xC000000000000000ull}, // 1.5 * 2^63
        {18446744073709549568.0, 0xFFFFFFFFFFFFF800ull}, // largest below 2^64
        {18446744073709551616.0, kIndefinite64},         // 2^64
        {-9223372036854775808.0, kIndefinite64},         // -2^63 wraps to 2^63
        {-9223372036854777856.0, kIndefinite64},         // below -2^63
        {1e300, kIndefinite64},
        {kInf, kIndefinite64},
        {-kInf, kIndefinite64},
        {kNaN, kIndefinite64},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Vell::TruncateToUnsigned64(c.in), c.out) << c.in;
}

// The fraction is dropped before the range counts: 2147483647.9 still gives 2147483647, while
// 2147483648.0 gives INT32_MIN.
TEST(TruncateToSigned32, TableAndLowByte) {
    const struct {
        double in;
        std::int32_t out;
        std::uint8_t byte;
    } cases[] = {
        {0.0, 0, 0},
        {3.7, 3, 3},
        {-3.7, -3, 253},
        {-1.0, -1, 255},
        {256.0, 256, 0},
        {257.9, 257, 1},
        {2147483647.0, 2147483647, 255},
        {2147483647.9, 2147483647, 255},
        {2147483648.0, INT32_MIN, 0},
        {-2147483648.0, INT32_MIN, 0},
        {-2147483648.5, INT32_MIN, 0},
        {-2147483649.0, INT32_MIN, 0},
        {kInf, INT32_MIN, 0},
        {-kInf, INT32_MIN, 0},
        {kNaN, INT32_MIN, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Vell::TruncateToSigned32(c.in), c.out) << c.in;
        // The cast keeps the result modulo 256: 257.9 truncates to 257 and leaves 1, -3.7 to -3
        // and leaves 253. INT32_MIN leaves 0, so out-of-range inputs end as byte 0.
        EXPECT_EQ(static_cast<std::uint8_t>(Vell::TruncateToSigned32(c.in)), c.byte) << c.in;
    }
}

} // namespace
