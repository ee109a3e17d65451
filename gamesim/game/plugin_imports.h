// Faults that reach the plug-in through its own imports.
#pragma once

#include <windows.h>

#include <cstdint>

namespace sim {

// Takes over the plug-in's imports of malloc, calloc, realloc,
// VirtualProtect, GetProcAddress (for debug-help's SymFromName) and
// SuspendThread, and starts the thread that counts the plug-in's holds.
void TakePluginImports(HMODULE plugin);

// How many times the plug-in has held the process's threads (each hold
// suspends every other thread once). The counting thread is stopped at
// shutdown.
std::uint64_t ThreadHolds();
void StopSentinel();

// The n-th allocation of the plug-in from now on fails; 0: none does.
void FailAllocation(std::uint64_t n);
std::uint64_t FailedAllocations();

// While on, the first 12 bytes of that patchable game function cannot be
// made writable. False for an unknown name.
bool SetUnwritable(const char* name, bool on);

// Debug-help's SymFromName knows nothing of that name.
void HideDebugName(const char* name);

} // namespace sim
