// Publishes the plug-in's 22 Lua globals on a game Lua state.
#pragma once

struct lua_State;

namespace Vell {

// Registers every global in its fixed order, then pauses the collector for
// the bulk script load.
void RegisterLuaFunctions(lua_State* L);

} // namespace Vell
