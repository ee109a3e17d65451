// Sim functions for what else runs in the game's process: another mod
// hooking the same functions, game threads calling patched functions, and
// the game's exit.
#include "game_threads.h"
#include "other_module.h"
#include "plugin_imports.h"
#include "script_contract.h"
#include "sim_lua.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace sim {
namespace {

// Sim.OtherModuleHook(name [, kind = "lifting" | "keeps" | "short"]).
int OtherModuleHook(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* kindName = luaL_optstring(L, 2, "lifting");
    OtherHookKind kind;
    if (std::strcmp(kindName, "lifting") == 0)
        kind = OtherHookKind::Lifting;
    else if (std::strcmp(kindName, "keeps") == 0)
        kind = OtherHookKind::Keeps;
    else if (std::strcmp(kindName, "short") == 0)
        kind = OtherHookKind::Short;
    else
        return luaL_error(L, "Sim.OtherModuleHook: unknown kind '%s'", kindName);
    if (const char* error = HookAsOtherModule(name, kind))
        return luaL_error(L, "Sim.OtherModuleHook: %s", error);
    return 0;
}

// Sim.OtherModuleCalls(name): calls that reached its hook; and whether its
// patch is at the entry now.
int OtherModuleCallsFn(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_pushnumber(L, static_cast<lua_Number>(OtherModuleCalls(name)));
    lua_pushboolean(L, OtherModulePatchInPlace(name));
    return 2;
}

// Sim.Spin(name): a game thread calls that function until Sim.StopSpinning.
int Spin(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    if (!StartSpinning(name)) return luaL_error(L, "Sim.Spin: cannot spin '%s'", name);
    return 0;
}

int StopSpinningFn(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(StopSpinning()));
    return 1;
}

// Sim.ThreadHolds(): how many times the plug-in has held the game's threads.
int ThreadHoldsFn(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(ThreadHolds()));
    return 1;
}

int SpinCallsFn(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(SpinCalls()));
    return 1;
}

// Sim.ScriptWarnings(): the script warnings so far, each "where what".
int ScriptWarningsFn(lua_State* L) {
    const std::vector<std::string>& warnings = ScriptWarnings();
    lua_createtable(L, static_cast<int>(warnings.size()), 0);
    for (std::size_t k = 0; k < warnings.size(); ++k) {
        lua_pushstring(L, warnings[k].c_str());
        lua_rawseti(L, -2, static_cast<int>(k + 1));
    }
    return 1;
}

// Sim.Registered(name): the function the plug-in registered under that
// global, which GameSim may have wrapped to check the script's calls.
int Registered(lua_State* L) {
    PushRegistered(L, luaL_checkstring(L, 1));
    return 1;
}

// Sim.Exit(status): the game exits at once, with whatever threads are
// running, as ExitProcess ends a game.
int Exit(lua_State* L) {
    const auto status = static_cast<UINT>(luaL_checkinteger(L, 1));
    std::fflush(stdout);
    ExitProcess(status);
}

} // namespace

void OpenSimModules(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"OtherModuleHook", OtherModuleHook},
        {"OtherModuleCalls", OtherModuleCallsFn},
        {"Spin", Spin},
        {"StopSpinning", StopSpinningFn},
        {"SpinCalls", SpinCallsFn},
        {"ThreadHolds", ThreadHoldsFn},
        {"ScriptWarnings", ScriptWarningsFn},
        {"Exit", Exit},
        {"Registered", Registered},
        {nullptr, nullptr},
    };
    luaL_setfuncs(L, functions, 0);
}

} // namespace sim
