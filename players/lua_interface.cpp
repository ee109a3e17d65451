/*
 * Walks a fixed table of names and C functions and makes each pair a global of the given Lua
 * state, then stops that state's collector. The functions come from the player, gameplay,
 * matchflow and scriptguard headers included here; this code only binds them to names.
 */
#include "players/lua_interface.h"

#include "gameplay/animation_swaps.h"
#include "gameplay/magnetism.h"
#include "matchflow/profile_boot.h"
#include "matchflow/quit_to_menu.h"
#include "players/lua_player_bindings.h"
#include "scriptguard/collection_pause.h"

#include <lua.hpp>

namespace Vell {
namespace {

struct LuaGlobal {
    const char* name;
    lua_CFunction function;
};

// The order is part of the interface: scripts and tools rely on it.
constexpr LuaGlobal kLuaGlobals[] = {
    {"VellCreatePlayer", LuaCreatePlayer},
    {"VellCreatePlayerUnit", LuaCreatePlayerUnit},
    {"VellClearPlayerUnit", LuaClearPlayerUnit},
    {"VellSetPlayerGamepad", LuaSetPlayerGamepad},
    {"VellSetPlayerController", LuaSetPlayerController},
    {"VellRemovePlayerUnit", LuaRemovePlayerUnit},
    {"VellGetPlayersCount", LuaGetPlayersCount},
    {"VellHasPlayer", LuaHasPlayer},
    {"VellGetInputMethodsCount", LuaGetInputMethodsCount},
    {"VellGetPlayerControllerIndex", LuaGetPlayerControllerIndex},
    {"VellGetPlayerGamepad", LuaGetPlayerGamepad},
    {"VellGetInputMethodGamepad", LuaGetInputMethodGamepad},
    {"VellSetCurrentMainPlayer", LuaSetCurrentMainPlayer},
    {"VellResetCurrentMainPlayer", LuaResetCurrentMainPlayer},
    {"VellMagnetismRetargetEnabled", LuaMagnetismRetargetEnabled},
    {"VellSetAnimationSwap", LuaSetAnimationSwap},
    {"VellRemoveAnimationSwap", LuaRemoveAnimationSwap},
    {"VellRequestSaveFreeBoot", LuaRequestSaveFreeBoot},
    {"VellHasProfileScreen", LuaHasProfileScreen},
    {"VellReleaseSaveBlock", LuaReleaseSaveBlock},
    {"VellQuitToMenu", LuaQuitToMenu},
    {"VellResumeGC", LuaResumeGC},
};
// A row added or dropped fails the build until this count is changed with it, so the published set
// can't shift unnoticed.
static_assert(sizeof kLuaGlobals / sizeof kLuaGlobals[0] == 22);

} // namespace

void RegisterLuaFunctions(lua_State* L) {
    for (const LuaGlobal& global : kLuaGlobals) {
        // No upvalues, and lua_setglobal pops the function again, so the stack is as high after
        // each row as before it.
        lua_pushcclosure(L, global.function, 0);
        lua_setglobal(L, global.name);
    }
    // Last, so the globals' own allocations are made before the collector stops.
    StopCollectorForBulkLoad(L);
}

} // namespace Vell
