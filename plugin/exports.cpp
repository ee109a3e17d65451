// The four entry points the host calls. Nothing thrown inside may reach it.
#include "native/code_batch.h"
#include "native/crash_line.h"
#include "native/process_lifetime.h"
#include "players/lua_interface.h"
#include "plugin/game_address_table.h"
#include "plugin/host_api.h"
#include "plugin/installers.h"
#include "plugin/log.h"

struct lua_State;

using Vell::LogLine;

namespace {

// Runs one installer; whatever it fails at, the next one still runs.
template <class F> void RunInstaller(const char* name, F&& install) noexcept {
    try {
        install();
    } catch (...) {
        Vell::LogFormat("HadesModInit - out of memory in %s; that feature is left as it stood",
                        name);
    }
}

} // namespace

extern "C" __declspec(dllexport) bool HadesModInit(const Vell::ModExtensionApi* api) {
    if (!api) {
        LogLine("HadesModInit - host provided no start-up record; aborting load");
        return false;
    }
    if (api->version < 1) {
        LogLine("HadesModInit - mod-extension API version too old; aborting load");
        return false;
    }
    const void* hostTable = api->getGameAddressTable ? api->getGameAddressTable() : nullptr;
    if (!hostTable) {
        // Every player and animation operation reads this table; without
        // it they would call through null pointers.
        LogLine("HadesModInit - host provided no game-address table; aborting load");
        return false;
    }
    Vell::CopyGameAddressTable(hostTable);

    const Vell::SymbolResolver resolver = api->resolveSymbol;
    // The installers plan their patches; all are written together, under
    // one hold of the game's threads, and then each says how it went.
    Vell::OpenCodeBatch();
    RunInstaller("InstallLuaLoadCorruptionGuard",
                 [&] { Vell::InstallLuaLoadCorruptionGuard(resolver); });
    RunInstaller("InstallProfileBootHook", [] { Vell::InstallProfileBootHook(); });
    RunInstaller("InstallQuitToMenuHook", [] { Vell::InstallQuitToMenuHook(); });
    RunInstaller("InstallAnimationSwapHooks", [&] { Vell::InstallAnimationSwapHooks(resolver); });
    RunInstaller("InstallMagnetismHook", [&] { Vell::InstallMagnetismHook(resolver); });
    Vell::WriteCodeBatch();
    // A crash during a hooked call gets a line naming the hook. Only once the
    // module is pinned: the filter must not outlive it.
    if (Vell::PluginModulePinned()) Vell::InstallCrashLine(Vell::LogFilePath());

    LogLine("HadesModInit - VELL native plugin loaded under Hell2Modding + mod-extension "
            "(coexistence spike)");
    Vell::AnnouncePin();
    return true;
}

extern "C" __declspec(dllexport) void HadesModLuaCreated(lua_State* L) {
    if (!L) {
        LogLine("HadesModLuaCreated - host provided no Lua state; the Lua functions are not "
                "registered");
        return;
    }
    LogLine("HadesModLuaCreated - game Lua state ready; init.lua will register the Versus "
            "gamemode");
    Vell::RegisterLuaFunctions(L);
}

extern "C" __declspec(dllexport) bool HadesModStart() {
    LogLine("HadesModStart");
    return true;
}

extern "C" __declspec(dllexport) bool HadesModStop() {
    LogLine("HadesModStop");
    return true;
}
