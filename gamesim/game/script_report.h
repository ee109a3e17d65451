// GameSim's lines about a script's mistakes, on standard error: a warning
// leaves the run going (it ends it under --strict-script), a fault ends it
// with status 4. While the scripts' end is checked, a fault is counted
// instead, so that the host still stops the plug-in as a run's end does.
#pragma once

#include <string>
#include <vector>

namespace sim {

constexpr int kScriptFaultStatus = 4;

void SetStrictScripts(bool strict);
// `where` is the script's place ("path:12:"), `what` the mistake.
void Warn(const std::string& where, const std::string& what);
void Fault(const std::string& where, const std::string& what);
// From here on, faults and strict warnings are counted, not ended at once;
// the status the checks came to (0 or 4).
void BeginEndChecks();
int EndChecksStatus();
const std::vector<std::string>& Warnings();

} // namespace sim
