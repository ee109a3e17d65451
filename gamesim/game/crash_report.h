// A fault nobody handles, in the game or the plug-in, ends the run with one
// line of GameSim's: what faulted, where (module+offset), and the plug-in
// call and game function it happened under.
#pragma once

namespace sim {

// Exit status of a run that such a fault ended.
constexpr int kFaultStatus = 5;

// Takes the process's last-chance exception filter.
void ReportUnhandledFaults();

} // namespace sim
