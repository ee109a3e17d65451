// The load guard's sweep against a full collection of the same real heap.
#include "bench.h"
#include "scriptguard/corruption_sweep.h"

#include <lua.hpp>

namespace bench {

void SweepBenchmarks() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_gc(L, LUA_GCSTOP, 0);
    // About a million objects: tables with array parts, strings, closures.
    const char* build = "local keep = {}\n"
                        "for i = 1, 333334 do\n"
                        "  local t = { i, i + 1, 'x' }\n"
                        "  keep[#keep + 1] = t\n"
                        "  keep[#keep + 1] = 'string ' .. i\n"
                        "  keep[#keep + 1] = function() return t end\n"
                        "end\n"
                        "HEAP = keep\n";
    luaL_loadstring(L, build);
    lua_pcall(L, 0, 0, 0);

    const auto t = Interleaved(
        1, 5, [&] { Vell::NeutralizeCorruptCollectables(L); },
        [&] { lua_gc(L, LUA_GCCOLLECT, 0); });
    const double sweep = t[0] / 1e6, collect = t[1] / 1e6;
    lua_close(L);
    Add("full collectgarbage(\"collect\"), ~1M objects", collect, "ms", "itself", 1.0);
    Add("load-guard sweep, same heap", sweep, "ms", "full collection", sweep / collect);
}

} // namespace bench
