// What GameSim.exe, the host, calls in the game module.
#include "game_state.h"
#include "hooked_entries.h"

struct lua_State;

namespace sim {
void FillAddressTable();
const void* AddressTable();
std::uint64_t HostSymbolAddress(const char* name);
void OpenSim(lua_State* L, const char* pluginLogPath);
void RemoveSaveFolder();
} // namespace sim

extern "C" {

__declspec(dllexport) void SimGame_Start() {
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

__declspec(dllexport) int SimGame_ReportChangedHookedEntries(void (*report)(const char*)) {
    return sim::ReportChangedHookedEntries(report);
}

__declspec(dllexport) void SimGame_Shutdown() {
    sim::RemoveSaveFolder();
}
}
