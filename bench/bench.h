// Timing helpers and the one table every benchmark reports into.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace bench {

struct Row {
    std::string name;
    double figure;
    std::string unit;
    std::string reference; // what the ratio is measured against
    double ratio;
};

extern std::vector<Row> rows;

void Add(const std::string& name, double figure, const std::string& unit,
         const std::string& reference, double ratio);

// Best of `repeats` runs of `iterations` calls, in nanoseconds per call.
template <class F> double NanosPerCall(F&& f, long iterations, int repeats = 7) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (long k = 0; k < iterations; ++k)
            f();
        const auto end = std::chrono::steady_clock::now();
        const double ns = std::chrono::duration<double, std::nano>(end - start).count();
        if (ns / iterations < best) best = ns / iterations;
    }
    return best;
}

void HookBenchmarks();
void SweepBenchmarks();
void LogBenchmarks();
void StartupBenchmarks();

} // namespace bench
