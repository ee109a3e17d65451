// GameSim's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gamesim {

enum class Symbols { Full, Exports, None };

struct Options {
    std::string plugin; // empty: VellGame.dll beside GameSim.exe
    std::string game;   // empty: SimGame.dll, or SimGameExports.dll for --symbols exports
    std::uint64_t apiVersion = 1;
    bool hostResolver = true;
    std::vector<std::string> hidden;
    std::vector<std::string> hiddenDebug; // names debug-help's SymFromName does not know
    std::vector<std::string> unwritable;  // game functions whose code cannot be made writable
    std::uint64_t failAllocation = 0;     // the plug-in's n-th allocation from start-up fails
    Symbols symbols = Symbols::Full;
    bool keepLog = false;
    bool strictScript = false; // a script's warnings end the run
    bool busyStart = false;    // game threads call the patched functions while the plug-in starts
    bool help = false;         // --help: print the usage and exit
    double timeLimit = 60;     // seconds a run may take; 0: no limit
    std::vector<std::string> luaPaths; // folders require looks in, beside each script's own
    std::vector<std::string> scripts;  // with --test: the scripts run before each test

    // The test runner: each of `tests` (a script, or a folder of *.lua) is
    // one run of its own.
    bool test = false;
    std::vector<std::string> tests;
    unsigned jobs = 0; // 0: the number of cores
    std::string junit, tap, keepLogs;
    // The options each test's run is given, as they were on the command
    // line (all but the plug-in and the runner's own).
    std::vector<std::string> forwarded;
};

// Fills `options`; on a bad command line returns false with `error` set.
bool ParseCommandLine(int argc, char** argv, Options& options, std::string& error);

// The command line's options, one line each, for --help.
extern const char kUsage[];

} // namespace gamesim
