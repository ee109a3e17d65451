// GameSim as a mod's test runner: each test script runs in a fresh game of
// its own, a GameSim process with its own copy of the plug-in, side by side.
#pragma once

#include "command_line.h"

namespace gamesim {

// Runs the tests of `options`; the exit status: 0 when every test passed,
// 1 when one failed, 2 for tests or reports that cannot be found or made.
int RunTests(const Options& options);

} // namespace gamesim
