// Faults that reach the plug-in through its own imports.
#pragma once

#include <windows.h>

#include <cstdint>

namespace sim {

// Takes over the plug-in's imports of malloc, calloc, realloc,
// VirtualProtect and GetProcAddress (for debug-help's SymFromName).
void TakePluginImports(HMODULE plugin);

// The n-th allocation of the plug-in from now on fails; 0: none does.
void FailAllocation(std::uint64_t n);
std::uint64_t FailedAllocations();

// While on, the first 12 bytes of that patchable game function cannot be
// made writable. False for an unknown name.
bool SetUnwritable(const char* name, bool on);

// Debug-help's SymFromName knows nothing of that name.
void HideDebugName(const char* name);

} // namespace sim
