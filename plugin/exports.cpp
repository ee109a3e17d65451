// The four entry points the host calls. Nothing thrown inside may reach it.
#include "players/lua_interface.h"
#include "plugin/game_address_table.h"
#include "plugin/host_api.h"
#include "plugin/installers.h"
#include "plugin/log.h"

struct lua_State;

using Vell::LogLine;

extern "C" __declspec(dllexport) bool HadesModInit(const Vell::ModExtensionApi* api) {
    try {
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

        Vell::InstallLuaLoadCorruptionGuard(api->resolveSymbol);
        Vell::InstallProfileBootHook();
        Vell::InstallQuitToMenuHook();
        Vell::InstallAnimationSwapHooks(api->resolveSymbol);
        Vell::InstallMagnetismHook(api->resolveSymbol);

        LogLine("HadesModInit - VELL native plugin loaded under Hell2Modding + mod-extension "
                "(coexistence spike)");
        return true;
    } catch (...) {
        LogLine("HadesModInit - out of memory during start-up; features left as they stood");
        return true;
    }
}

extern "C" __declspec(dllexport) void HadesModLuaCreated(lua_State* L) {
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
