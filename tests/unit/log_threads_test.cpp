// Several threads make the process's first log calls at once: the file path
// is computed once and every line arrives whole.
#include "plugin_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogThreads, FirstCallsFromManyThreads) {
    testlog::Clear();
    constexpr int kThreads = 8, kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int k = 0; k < kLines; ++k)
                Vell::LogLine(
                    ("thread " + std::to_string(t) + " line " + std::to_string(k)).c_str());
        });
    for (auto& thread : threads)
        thread.join();
    const auto lines = testlog::Lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> perThread(kThreads, 0);
    for (const auto& line : lines) {
        int t = -1, k = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "[VELL] thread %d line %d", &t, &k), 2) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(k, perThread[t]++) << "a thread's lines stay in its order";
    }
}

} // namespace
