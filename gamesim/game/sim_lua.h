// The Sim table: what scripts can ask of the simulated game.
#pragma once

#include <lua.hpp>

namespace sim {

// Each adds its functions to the Sim table at the top of the stack.
void OpenSimPlayers(lua_State* L);
void OpenSimAnimation(lua_State* L);
void OpenSimScripts(lua_State* L);
void OpenSimFlow(lua_State* L);
void OpenSimFaults(lua_State* L);
void OpenSimModules(lua_State* L);

// Closes the game's second Lua state, if Sim.OtherState made one.
void CloseOtherState();

// Runs one call into the game; a structured exception that escapes it (the
// game crashed) becomes a Lua error naming `what` instead of ending the
// process.
// True when the call returned, false when it raised a structured exception.
bool RunGameCall(void (*call)(void*), void* context);
void CallGame(lua_State* L, const char* what, void (*call)(void*), void* context);

// Reads an optional field of the options table at `index`.
lua_Number OptNumberField(lua_State* L, int index, const char* field, lua_Number fallback);
bool OptBoolField(lua_State* L, int index, const char* field, bool fallback);

} // namespace sim
