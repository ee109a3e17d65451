// Game threads that call one patched function over and over, as the game's
// own worker threads do, for the tests of patching, exit and unload while a
// call is in flight.
#pragma once

#include <cstdint>

namespace sim {

// Starts a thread calling that game function (its Sim.FailNext name:
// "AnimationManager::Reset", "AnimationManager::GetNameSwap(HashGuid)" or
// "ProgressManager::SaveValidCheckpoint") until StopSpinning; false for any
// other name or when no thread can be started.
bool StartSpinning(const char* name);
// Stops every such thread, waits for it, and returns how many calls they made.
std::uint64_t StopSpinning();
// Calls made so far.
std::uint64_t SpinCalls();

} // namespace sim
