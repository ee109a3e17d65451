#include "script_places.h"

#include <lua.hpp>

#include <cstdio>

namespace sim {
namespace {

lua_State* scriptThread = nullptr;

// A loaded file's chunk name is "@" and its path as given; any other chunk
// (a string given to load) has only its short form.
std::string PlaceOf(const lua_Debug& ar) {
    const std::string source = ar.source[0] == '@' ? ar.source + 1 : ar.short_src;
    return source + ":" + std::to_string(ar.currentline) + ":";
}

bool InnermostLine(lua_State* L, int level, std::string* place) {
    lua_Debug ar;
    for (; lua_getstack(L, level, &ar); ++level) {
        if (!lua_getinfo(L, "Sl", &ar) || ar.currentline <= 0) continue;
        *place = PlaceOf(ar);
        return true;
    }
    return false;
}

constexpr std::size_t kShownCharacters = 60;

} // namespace

void SetScriptThread(lua_State* L) {
    scriptThread = L;
}

std::string ScriptPlace(lua_State* L, int level) {
    std::string place;
    if (InnermostLine(L, level, &place)) return place;
    if (scriptThread && scriptThread != L && InnermostLine(scriptThread, 0, &place)) return place;
    return "";
}

std::string Quoted(const char* text, std::size_t size) {
    std::string shown = "\"";
    const std::size_t end = size > kShownCharacters ? kShownCharacters : size;
    for (std::size_t k = 0; k < end; ++k) {
        const auto byte = static_cast<unsigned char>(text[k]);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%u", byte);
            shown += escaped;
        } else {
            shown += static_cast<char>(byte);
        }
    }
    if (end == size) return shown + "\"";
    return shown + "...\" (" + std::to_string(size) + " characters)";
}

int ScriptErrorMessage(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING) return 1;
    // Level 1 is the function that raised it (error, or the plug-in's).
    std::string place = ScriptPlace(L, 1);
    if (!place.empty()) place += " ";
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
        lua_pushfstring(L, "%s%s", place.c_str(), lua_tostring(L, -1));
    else
        lua_pushfstring(L, "%s(error object is a %s value)", place.c_str(), luaL_typename(L, 1));
    return 1;
}

} // namespace sim
