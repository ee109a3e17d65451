// Log throughput: every line is a flush, a debugger string and a file
// open-append-close.
#include "bench.h"
#include "plugin/log.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <string>

namespace bench {

void LogBenchmarks() {
    constexpr long kLines = 2000;
    // Flushed first so that text already buffered reaches the real output and not NUL.
    std::fflush(stdout);
    const int saved = _dup(_fileno(stdout));
    // Keeps the console's speed out of the figure; the duplicate made above is the way back.
    std::freopen("NUL", "w", stdout);
    const double line = NanosPerCall([] { Vell::LogLine("benchmark line"); }, kLines, 3);
    const std::string path = Vell::ModuleDirectory() + "\\vell_bench_reference.log";
    const double bare = NanosPerCall(
        [&] {
            HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            DWORD written;
            // 23 is the line's length without its terminator.
            WriteFile(file, "[VELL] benchmark line\r\n", 23, &written, nullptr);
            CloseHandle(file);
        },
        kLines, 3);
    // What is still buffered must go to NUL before the real output returns for the table.
    std::fflush(stdout);
    _dup2(saved, _fileno(stdout));
    _close(saved);
    DeleteFileA(path.c_str());
    DeleteFileA((Vell::ModuleDirectory() + "\\vell_native.log").c_str());
    // The figure is a rate but the ratio compares times: 2000 ns a line gives 500,000 lines/s, and
    // a higher ratio means slower.
    Add("LogLine", 1e9 / line, "lines/s", "one open-append-close", line / bare);
}

} // namespace bench
