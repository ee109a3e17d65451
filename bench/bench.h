// Timing helpers and the one table every benchmark reports into.
#pragma once

#include <algorithm>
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

// Times several calls against each other: rounds in which each runs one
// batch in turn, keeping each one's best. Interleaving keeps slow drifts of
// the machine (here, the cost of a protection change under Wine) out of the
// ratios between them.
template <class... F> std::vector<double> Interleaved(long iterations, int rounds, F&&... fs) {
    std::vector<double> best(sizeof...(fs), 1e300);
    for (int r = 0; r < rounds; ++r) {
        std::size_t k = 0;
        ((best[k] = std::min(best[k], NanosPerCall(fs, iterations, 1)), ++k), ...);
    }
    return best;
}

void HookBenchmarks();
void SweepBenchmarks();
void LogBenchmarks();
void StartupBenchmarks();
void ExtentBenchmarks();
void FlowBenchmarks();
// The start-up benchmark's own process, when the command line asks for it.
bool RunStartupChild(int argc, char** argv);

} // namespace bench
