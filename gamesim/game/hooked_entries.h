// The entries of the game functions the plug-in may patch, with their bytes
// as the game started, so that a patch left behind can be seen.
#pragma once

#include <cstdint>

namespace sim {

void RecordOriginalEntries();
// True when the function's first 12 bytes differ from its own; false also
// for an unknown name.
bool EntryPatched(const char* name, bool* known);
// Takes each entry's bytes as they stand, before the host unloads the
// plug-in; true when one of them is not the game's own.
bool SnapshotEntries();
// After the unload: with the plug-in still loaded, every entry must hold
// what it held before (its patches lead into the plug-in's code, which
// stays); with the plug-in gone, every entry must be the game's own. Calls
// `report` for each that is not, and returns how many.
int ReportEntriesAfterUnload(bool pluginLoaded, void (*report)(const char* name, const char* what));
// Calls, once each, the patched game functions that need no game object
// set up by a script; false when one of them faulted.
bool CallThroughPatches();
// The entry of that function, or null for an unknown name.
void* EntryAddress(const char* name);

} // namespace sim
