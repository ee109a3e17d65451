// Runs every benchmark of the project and prints one table. Each figure
// comes with its ratio to a reference measured in the same run, so the table
// reads the same on a slower or busier machine.
#include "bench.h"

#include <cstdio>
#include <string>

namespace bench {

std::vector<Row> rows;

void Add(const std::string& name, double figure, const std::string& unit,
         const std::string& reference, double ratio) {
    rows.push_back({name, figure, unit, reference, ratio});
    std::fprintf(stderr, "  measured: %s\n", name.c_str());
}

} // namespace bench

int main(int argc, char** argv) {
    if (bench::RunStartupChild(argc, argv)) return 0;
    // --extents, --flow: only that row (a quick look after a change there).
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty()) {
        bench::HookBenchmarks();
        bench::SweepBenchmarks();
        bench::LogBenchmarks();
        bench::StartupBenchmarks();
    }
    if (only != "--flow") bench::ExtentBenchmarks();
    if (only != "--extents") bench::FlowBenchmarks();
    std::printf("| %-44s | %14s | %-34s | %8s |\n", "benchmark", "figure", "reference", "ratio");
    std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(16, '-').c_str(),
                std::string(36, '-').c_str(), std::string(10, '-').c_str());
    for (const auto& row : bench::rows) {
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.1f %s", row.figure, row.unit.c_str());
        std::printf("| %-44s | %14s | %-34s | %8.2f |\n", row.name.c_str(), figure,
                    row.reference.c_str(), row.ratio);
    }
    return 0;
}
