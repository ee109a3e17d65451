// Sim functions that make the game or the machine fail on demand, and the
// game's second Lua state.
#include "game_state.h"
#include "plugin_imports.h"
#include "sim_lua.h"

namespace sim {
namespace {

lua_State* otherState = nullptr;

int FailNext(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    Fault which;
    if (!FaultByName(name, &which))
        return luaL_error(L, "Sim.FailNext: unknown game function '%s'", name);
    Game().failNext[static_cast<int>(which)] = true;
    return 0;
}

// Sim.FailAllocation([n = 1]): the plug-in's n-th allocation from now fails.
int CatchFaults(lua_State* L) {
    luaL_checktype(L, 1, LUA_TBOOLEAN);
    Game().catchFaults = lua_toboolean(L, 1) != 0;
    return 0;
}

int FailAllocationFn(lua_State* L) {
    const lua_Integer n = luaL_optinteger(L, 1, 1);
    if (n < 0) return luaL_error(L, "Sim.FailAllocation: n must not be negative");
    FailAllocation(static_cast<std::uint64_t>(n));
    return 0;
}

int FailedAllocationsFn(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(FailedAllocations()));
    return 1;
}

// Sim.Unwritable(name [, on = true]).
int Unwritable(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const bool on = lua_isnoneornil(L, 2) || lua_toboolean(L, 2);
    if (!SetUnwritable(name, on))
        return luaL_error(L, "Sim.Unwritable: unknown function '%s'", name);
    return 0;
}

// Copies a value the other state's chunk returned into L's stack.
void PushCopy(lua_State* L, lua_State* from, int index) {
    switch (lua_type(from, index)) {
    case LUA_TNIL:
    case LUA_TNONE:
        lua_pushnil(L);
        break;
    case LUA_TBOOLEAN:
        lua_pushboolean(L, lua_toboolean(from, index));
        break;
    case LUA_TNUMBER:
        lua_pushnumber(L, lua_tonumber(from, index));
        break;
    default:
        lua_pushstring(L, luaL_tolstring(from, index, nullptr));
        lua_pop(from, 1);
    }
}

// Sim.OtherState(source): runs source in the game's second Lua state, made
// on first use and reported ready to the plug-in as the host does; returns
// the chunk's first result.
int OtherState(lua_State* L) {
    const char* source = luaL_checkstring(L, 1);
    if (!otherState) {
        otherState = luaL_newstate();
        if (!otherState) return luaL_error(L, "Sim.OtherState: out of memory");
        luaL_openlibs(otherState);
        if (Game().luaCreated) Game().luaCreated(otherState);
    }
    lua_State* other = otherState;
    const int top = lua_gettop(other);
    if (luaL_loadstring(other, source) != LUA_OK || lua_pcall(other, 0, 1, 0) != LUA_OK) {
        lua_pushfstring(L, "Sim.OtherState: %s", lua_tostring(other, -1));
        lua_settop(other, top);
        return lua_error(L);
    }
    PushCopy(L, other, -1);
    lua_settop(other, top);
    return 1;
}

} // namespace

void CloseOtherState() {
    if (otherState) lua_close(otherState);
    otherState = nullptr;
}

void OpenSimFaults(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"FailNext", FailNext},
        {"CatchFaults", CatchFaults},
        {"FailAllocation", FailAllocationFn},
        {"FailedAllocations", FailedAllocationsFn},
        {"Unwritable", Unwritable},
        {"OtherState", OtherState},
        {nullptr, nullptr},
    };
    luaL_setfuncs(L, functions, 0);
}

} // namespace sim
