// Log throughput: every line is a flush, a debugger string and a file
// open-append-close.
#include "bench.h"
#include "plugin/log.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <share.h>
#include <string>

namespace bench {

void LogBenchmarks() {
    constexpr long kLines = 2000;
    std::fflush(stdout);
    const int saved = _dup(_fileno(stdout));
    std::freopen("NUL", "w", stdout);
    const double line = NanosPerCall([] { Vell::LogLine("benchmark line"); }, kLines, 3);
    const std::string path = Vell::ModuleDirectory() + "\\vell_bench_reference.log";
    const double bare = NanosPerCall(
        [&] {
            FILE* file = _fsopen(path.c_str(), "a", _SH_DENYNO);
            std::fputs("[VELL] benchmark line\n", file);
            std::fclose(file);
        },
        kLines, 3);
    std::fflush(stdout);
    _dup2(saved, _fileno(stdout));
    _close(saved);
    DeleteFileA(path.c_str());
    DeleteFileA((Vell::ModuleDirectory() + "\\vell_native.log").c_str());
    Add("LogLine", 1e9 / line, "lines/s", "one open-append-close", line / bare);
}

} // namespace bench
