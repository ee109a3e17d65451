// Registration on a state the test owns: every notification registers again
// and stops that state's collector again.
#include "plugin_log.h"

#include <gtest/gtest.h>
#include <lua.hpp>
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

extern "C" void HadesModLuaCreated(lua_State* L);

namespace {

TEST(HadesModLuaCreated, EachNotificationRegistersAndStopsTheCollector) {
    testlog::Clear();
    lua_State* first = luaL_newstate();
    lua_State* second = luaL_newstate();
    lua_pushnumber(first, 7);
    lua_setglobal(first, "VellResumeGC"); // an older value under the name is overwritten
    HadesModLuaCreated(first);
    HadesModLuaCreated(second);
    for (lua_State* L : {first, second}) {
        EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 0);
        lua_getglobal(L, "VellResumeGC");
        EXPECT_TRUE(lua_iscfunction(L, -1));
        lua_pop(L, 1);
    }
    const std::string ready = "[VELL] HadesModLuaCreated - game Lua state ready; init.lua will "
                              "register the Versus gamemode";
    const std::string stopped = "[VELL] gc-guard: incremental GC stopped for the bulk script load";
    EXPECT_EQ(testlog::Lines(), (std::vector<std::string>{ready, stopped, ready, stopped}));
    lua_close(first);
    lua_close(second);
}

} // namespace
