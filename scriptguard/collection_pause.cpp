/*
 * Stops Lua's collector for a bulk script load; garbage then piles up until a script calls
 * LuaResumeGC, so the two belong together.
 */
#include "scriptguard/collection_pause.h"

#include "plugin/log.h"

#include <lua.hpp>

namespace Vell {

void StopCollectorForBulkLoad(lua_State* L) {
    lua_gc(L, LUA_GCSTOP, 0);
    LogLine("gc-guard: incremental GC stopped for the bulk script load");
}

int LuaResumeGC(lua_State* L) {
    lua_gc(L, LUA_GCRESTART, 0);
    LogLine("gc-guard: incremental GC restarted after the bulk script load");
    return 0;
}

} // namespace Vell
