#include "module_path.h"

#include <lua.hpp>

#include <cstdio>

namespace gamesim {
namespace {

// The folders GameSim put in front of package.path for the last script.
// Only they are taken away before the next: whatever a script (a prelude)
// put there itself stays for the scripts after it.
std::string insertedPrefix;

std::string FolderOf(const std::string& path) {
    const auto at = path.find_last_of("\\/");
    if (at == std::string::npos) return ".";
    return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

std::string Patterns(const std::string& dir) {
    return dir + "\\?.lua;" + dir + "\\?\\init.lua;";
}

} // namespace

void SetModulePath(lua_State* L, const std::string& script, const std::vector<std::string>& dirs) {
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, "path");
    const char* current = lua_tostring(L, -1);
    std::string rest = current ? current : "";
    lua_pop(L, 1);
    if (!insertedPrefix.empty() && rest.compare(0, insertedPrefix.size(), insertedPrefix) == 0)
        rest.erase(0, insertedPrefix.size());
    std::string path;
    const std::string own = FolderOf(script);
    if (own.find(';') == std::string::npos)
        path += Patterns(own);
    else
        std::fprintf(stderr,
                     "GameSim: require cannot look in the folder of %s: its name holds ';', which "
                     "separates package.path's entries\n",
                     script.c_str());
    for (const std::string& dir : dirs)
        path += Patterns(dir);
    insertedPrefix = path;
    path += rest;
    lua_pushstring(L, path.c_str());
    lua_setfield(L, -2, "path");
    lua_pop(L, 1);
}

} // namespace gamesim
