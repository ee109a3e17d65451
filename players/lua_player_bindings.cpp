// Raising a Lua error long-jumps out of these functions: none of them holds
// an object with a destructor.
#include "players/lua_player_bindings.h"

#include "players/lua_arguments.h"
#include "players/main_player_swap.h"
#include "players/registry.h"

#include <lua.hpp>

namespace Vell {
namespace {

// Both helpers return 1, the number of results Lua takes from the stack, so a binding can end in
// one call.
int PushBoolean(lua_State* L, bool value) {
    lua_pushboolean(L, value);
    return 1;
}

int PushNumber(lua_State* L, double value) {
    lua_pushnumber(L, value);
    return 1;
}

} // namespace

int LuaCreatePlayer(lua_State* L) {
    const std::int64_t index = CreatePlayer();
    // False rather than -1, because every number counts as true in a Lua condition.
    if (index < 0) return PushBoolean(L, false);
    return PushNumber(L, static_cast<double>(index + 1));
}

int LuaCreatePlayerUnit(lua_State* L) {
    CheckArguments(L, "VellCreatePlayerUnit", "n");
    const std::int64_t id = CreatePlayerUnit(PlayerIndexArgument(L, 1));
    if (id < 0) return PushBoolean(L, false);
    // This is a unit's id, not a player number, so it goes back without the one-based shift.
    return PushNumber(L, static_cast<double>(id));
}

int LuaClearPlayerUnit(lua_State* L) {
    CheckArguments(L, "VellClearPlayerUnit", "n");
    return PushBoolean(L, ClearPlayerUnit(PlayerIndexArgument(L, 1)));
}

int LuaSetPlayerGamepad(lua_State* L) {
    CheckArguments(L, "VellSetPlayerGamepad", "nn");
    const std::uint64_t index = PlayerIndexArgument(L, 1);
    return PushBoolean(L, SetPlayerGamepad(index, ByteArgument(L, 2)));
}

int LuaSetPlayerController(lua_State* L) {
    CheckArguments(L, "VellSetPlayerController", "nn");
    const std::uint64_t index = PlayerIndexArgument(L, 1);
    // The input method stays zero-based: arguments 2, 1 ask for the second input method for the
    // second player.
    return PushBoolean(L, SetPlayerController(index, ByteArgument(L, 2)));
}

int LuaRemovePlayerUnit(lua_State* L) {
    CheckArguments(L, "VellRemovePlayerUnit", "n");
    return PushBoolean(L, RemovePlayerUnit(PlayerIndexArgument(L, 1)));
}

int LuaGetPlayersCount(lua_State* L) {
    return PushNumber(L, static_cast<double>(GetPlayersCount()));
}

int LuaHasPlayer(lua_State* L) {
    CheckArguments(L, "VellHasPlayer", "n");
    return PushBoolean(L, HasPlayer(PlayerIndexArgument(L, 1)));
}

int LuaGetInputMethodsCount(lua_State* L) {
    return PushNumber(L, static_cast<double>(GetInputMethodsCount()));
}

int LuaGetPlayerControllerIndex(lua_State* L) {
    CheckArguments(L, "VellGetPlayerControllerIndex", "n");
    // -1 means no such player; any other value can go back to LuaSetPlayerController as it is.
    return PushNumber(L, GetPlayerControllerIndex(PlayerIndexArgument(L, 1)));
}

int LuaGetPlayerGamepad(lua_State* L) {
    CheckArguments(L, "VellGetPlayerGamepad", "n");
    // Gamepad bytes run from 0 to 255, so -1 for a missing player or input method can't be
    // mistaken for one.
    return PushNumber(L, GetPlayerGamepad(PlayerIndexArgument(L, 1)));
}

int LuaGetInputMethodGamepad(lua_State* L) {
    CheckArguments(L, "VellGetInputMethodGamepad", "n");
    return PushNumber(L, GetInputMethodGamepad(Unsigned64Argument(L, 1)));
}

int LuaSetCurrentMainPlayer(lua_State* L) {
    CheckArguments(L, "VellSetCurrentMainPlayer", "n");
    // Lua gets no result, so a script can't tell a refused swap from one made and owes a reset for
    // both. An argument error is raised before the swap is counted, and owes none.
    SetCurrentMainPlayer(PlayerIndexArgument(L, 1));
    return 0;
}

int LuaResetCurrentMainPlayer(lua_State*) {
    ResetCurrentMainPlayer();
    return 0;
}

} // namespace Vell
