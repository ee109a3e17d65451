// Holds the Lua collector off while the mode's scripts load in bulk.
#pragma once

struct lua_State;

namespace Vell {

void StopCollectorForBulkLoad(lua_State* L);

// Lua global VellResumeGC: restarts the collector; no arguments, no results.
int LuaResumeGC(lua_State* L);

} // namespace Vell
