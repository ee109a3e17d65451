// Tests that end their program before GoogleTest prints its summary, as a
// crash under Wine can. The suite runs each with the test runner's check and
// expects it reported as failed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

namespace {

// Each frame keeps a page of its own alive, so the recursion cannot become a
// loop; the stack runs out long before `limit`.
__attribute__((noinline)) int Deeper(int depth, int limit) {
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    if (depth == limit) return page[0];
    return Deeper(depth + 1, limit) + page[0];
}

TEST(EndsEarly, ExitsWithStatusZero) {
    std::fflush(stdout);
    ExitProcess(0);
}

TEST(EndsEarly, OverflowsTheStack) {
    EXPECT_NE(Deeper(0, 1 << 30), 0);
}

} // namespace
