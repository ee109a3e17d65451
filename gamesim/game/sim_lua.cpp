/*
 * Builds the table that scripts see as Sim and holds the helpers its functions share. OpenSim
 * keeps the new table on top of the stack while each group adds its functions, and storing it as a
 * global pops it.
 */
#include "sim_lua.h"

#include <fstream>
#include <string>

namespace sim {

namespace {

std::string logPath;

int LogLines(lua_State* L) {
    lua_newtable(L);
    std::ifstream file(logPath, std::ios::binary);
    std::string line;
    int n = 0;
    while (std::getline(file, line)) {
        // Binary mode keeps the carriage return of a CRLF ending, so "a\r" is stored as "a".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lua_pushlstring(L, line.data(), line.size());
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

} // namespace

void CallGame(lua_State* L, const char* what, void (*call)(void*), void* context) {
    // The Lua error is raised only after the guarded call has returned, so its jump never crosses
    // the guard's frame.
    if (!RunGameCall(call, context))
        luaL_error(L, "Sim: the game crashed (access violation) in %s", what);
}

lua_Number OptNumberField(lua_State* L, int index, const char* field, lua_Number fallback) {
    if (lua_type(L, index) != LUA_TTABLE) return fallback;
    lua_getfield(L, index, field);
    // Only nil takes the fallback; a value that is no number, such as false, raises an error.
    lua_Number value = lua_isnil(L, -1) ? fallback : luaL_checknumber(L, -1);
    lua_pop(L, 1);
    return value;
}

bool OptBoolField(lua_State* L, int index, const char* field, bool fallback) {
    if (lua_type(L, index) != LUA_TTABLE) return fallback;
    lua_getfield(L, index, field);
    bool value = lua_isnil(L, -1) ? fallback : lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return value;
}

void OpenSim(lua_State* L, const char* pluginLogPath) {
    logPath = pluginLogPath;
    lua_newtable(L);
    lua_pushcfunction(L, LogLines);
    lua_setfield(L, -2, "LogLines");
    OpenSimPlayers(L);
    OpenSimAnimation(L);
    OpenSimScripts(L);
    OpenSimFlow(L);
    OpenSimFaults(L);
    OpenSimModules(L);
    lua_setglobal(L, "Sim");
}

} // namespace sim
