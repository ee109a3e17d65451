// The entries of the game functions the plug-in may patch, with their bytes
// as the game started, so that a patch left behind can be seen.
#pragma once

#include <cstdint>

namespace sim {

void RecordOriginalEntries();
// True when the function's first 12 bytes differ from its own; false also
// for an unknown name.
bool EntryPatched(const char* name, bool* known);
// Calls `report` for each function patched by a hook record whose bytes are
// not the game's own; returns how many.
int ReportChangedHookedEntries(void (*report)(const char* name));
// The entry of that function, or null for an unknown name.
void* EntryAddress(const char* name);

} // namespace sim
