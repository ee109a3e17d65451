// Lua globals of the player family: one-based player numbers, zero-based
// input methods.
#pragma once

struct lua_State;

namespace Vell {

int LuaCreatePlayer(lua_State* L);
int LuaCreatePlayerUnit(lua_State* L);
int LuaClearPlayerUnit(lua_State* L);
int LuaSetPlayerGamepad(lua_State* L);
int LuaSetPlayerController(lua_State* L);
int LuaRemovePlayerUnit(lua_State* L);
int LuaGetPlayersCount(lua_State* L);
int LuaHasPlayer(lua_State* L);
int LuaGetInputMethodsCount(lua_State* L);
int LuaGetPlayerControllerIndex(lua_State* L);
int LuaGetPlayerGamepad(lua_State* L);
int LuaGetInputMethodGamepad(lua_State* L);
int LuaSetCurrentMainPlayer(lua_State* L);
int LuaResetCurrentMainPlayer(lua_State* L);

} // namespace Vell
