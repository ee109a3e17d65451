// What GameSim.exe, the host, calls in the game module.
#include "busy_start.h"
#include "crash_report.h"
#include "game_state.h"
#include "hooked_entries.h"
#include "plugin_imports.h"
#include "script_contract.h"
#include "script_places.h"

#include <cstdio>
#include <string>

// Only pointers to the state pass through here, so this declaration is enough.
struct lua_State;

namespace sim {
void FillAddressTable();
const void* AddressTable();
std::uint64_t HostSymbolAddress(const char* name);
void OpenSim(lua_State* L, const char* pluginLogPath);
void RemoveSaveFolder();
void CloseOtherState();
} // namespace sim

extern "C" {

// The fault filter goes in first, so that a fault in the rest of the start-up is reported too.
// StartGame comes next because it fills the entry table and the game state; the steps after it run
// on a game that is already built.
__declspec(dllexport) void SimGame_Start() {
    sim::ReportUnhandledFaults();
    sim::StartGame();
    sim::FillAddressTable();
    sim::RecordOriginalEntries();
}

__declspec(dllexport) const void* SimGame_AddressTable() {
    return sim::AddressTable();
}

__declspec(dllexport) std::uint64_t SimGame_HostSymbol(const char* name) {
    return sim::HostSymbolAddress(name);
}

__declspec(dllexport) void SimGame_OpenSim(lua_State* L, const char* pluginLogPath) {
    sim::OpenSim(L, pluginLogPath);
}

// Results cross the module boundary as int, 1 for true and 0 for false, and flags come in the same
// way, where any nonzero value counts as true.
__declspec(dllexport) int SimGame_SnapshotEntries() {
    return sim::SnapshotEntries() ? 1 : 0;
}

__declspec(dllexport) int SimGame_ReportEntriesAfterUnload(int pluginLoaded,
                                                           void (*report)(const char*,
                                                                          const char*)) {
    return sim::ReportEntriesAfterUnload(pluginLoaded != 0, report);
}

__declspec(dllexport) void SimGame_WatchScripts(lua_State* L, int strict) {
    sim::WatchScripts(L, strict != 0);
}

__declspec(dllexport) int SimGame_ScriptsEnded() {
    return sim::ScriptsEnded();
}

__declspec(dllexport) void SimGame_SetScriptExit(void (*exit)(int status)) {
    sim::SetScriptExit(exit);
}

__declspec(dllexport) int SimGame_ScriptErrorMessage(lua_State* L) {
    return sim::ScriptErrorMessage(L);
}

__declspec(dllexport) int SimGame_CallThroughPatches() {
    return sim::CallThroughPatches() ? 1 : 0;
}

__declspec(dllexport) void SimGame_TakePluginImports(HMODULE plugin) {
    sim::TakePluginImports(plugin);
}

__declspec(dllexport) void SimGame_FailAllocation(std::uint64_t n) {
    sim::FailAllocation(n);
}

// Passes a fixed true, so the host can set the mark through this export but not clear it.
__declspec(dllexport) int SimGame_SetUnwritable(const char* name) {
    return sim::SetUnwritable(name, true);
}

__declspec(dllexport) void SimGame_HideDebugName(const char* name) {
    sim::HideDebugName(name);
}

// Keeps the pointer in the game state, where it is null until this call; a later call replaces it.
__declspec(dllexport) void SimGame_SetLuaCreated(void (*luaCreated)(lua_State*)) {
    sim::Game().luaCreated = luaCreated;
}

__declspec(dllexport) void SimGame_StartBusyThreads() {
    sim::StartBusyThreads();
}

// Copies what went wrong (empty when nothing did) into `problem`.
__declspec(dllexport) void SimGame_StopBusyThreads(char* problem, std::size_t size) {
    // The text is copied into the caller's buffer, so no std::string crosses the module boundary.
    // snprintf cuts it to size - 1 characters and terminates it: with a size of 8, a message of 10
    // characters keeps its first 7.
    const std::string found = sim::StopBusyThreads();
    std::snprintf(problem, size, "%s", found.c_str());
}

// The sentinel is stopped before the other Lua state is closed and the save folder removed. Keep
// this order when adding a step.
__declspec(dllexport) void SimGame_Shutdown() {
    sim::StopSentinel();
    sim::CloseOtherState();
    sim::RemoveSaveFolder();
}
}
