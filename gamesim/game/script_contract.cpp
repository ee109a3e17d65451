#include "script_contract.h"

#include "game_state.h"

#include <lua.hpp>
#include <windows.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace sim {
namespace {

enum class Role { Player, Set, Reset, Quit };

struct Watched {
    const char* name;
    Role role;
};

// Every function that takes a player number but VellHasPlayer, which asks
// whether one exists; the swap's two; the quit.
const Watched watched[] = {
    {"VellCreatePlayerUnit", Role::Player},      {"VellClearPlayerUnit", Role::Player},
    {"VellRemovePlayerUnit", Role::Player},      {"VellSetPlayerController", Role::Player},
    {"VellSetPlayerGamepad", Role::Player},      {"VellGetPlayerControllerIndex", Role::Player},
    {"VellGetPlayerGamepad", Role::Player},      {"VellSetAnimationSwap", Role::Player},
    {"VellRemoveAnimationSwap", Role::Player},   {"VellSetCurrentMainPlayer", Role::Set},
    {"VellResetCurrentMainPlayer", Role::Reset}, {"VellQuitToMenu", Role::Quit},
};

bool strictScripts = false;

// The swap as the scripts bracket it: its depth, and where and to whom the
// outer one was opened.
struct OpenSwap {
    int depth = 0;
    std::string where;
    std::string player;
} swap;

// "script.lua:12:", where the script called.
std::string Where(lua_State* L) {
    luaL_where(L, 1);
    std::string where = lua_tostring(L, -1);
    lua_pop(L, 1);
    while (!where.empty() && where.back() == ' ')
        where.pop_back();
    return where;
}

std::string Number(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER) return luaL_typename(L, index);
    char text[32];
    std::snprintf(text, sizeof text, "%.14g", lua_tonumber(L, index));
    return text;
}

[[noreturn]] void EndRun(const std::string& where, const std::string& what) {
    std::fprintf(stderr, "GameSim: script fault: %s %s\n", where.c_str(), what.c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), kScriptFaultStatus);
    for (;;) {
    }
}

void Warn(const std::string& where, const std::string& what) {
    if (strictScripts) EndRun(where, what);
    std::fprintf(stderr, "GameSim: script warning: %s %s\n", where.c_str(), what.c_str());
}

// A player number names a player when its slot of the game's list holds one.
bool NamesPlayer(lua_Number number) {
    const std::vector<sgg::Player*>& players = Game().players.players;
    if (number != std::floor(number) || number < 1 ||
        number > static_cast<lua_Number>(players.size()))
        return false;
    return players[static_cast<std::size_t>(number) - 1] != nullptr;
}

void CheckBefore(lua_State* L, const Watched& w) {
    const bool number = lua_type(L, 1) == LUA_TNUMBER;
    if ((w.role == Role::Player || w.role == Role::Set) && number &&
        !NamesPlayer(lua_tonumber(L, 1)))
        Warn(Where(L), std::string(w.name) + ": player " + Number(L, 1) + " names no player");
    if (w.role == Role::Set && swap.depth > 0)
        Warn(Where(L), "VellSetCurrentMainPlayer(" + Number(L, 1) + ") inside the swap to player " +
                           swap.player + " opened at " + swap.where + " (swaps do not nest)");
    if (w.role == Role::Quit && swap.depth > 0)
        EndRun(swap.where, "the main-player swap to player " + swap.player +
                               " is still open at VellQuitToMenu (" + Where(L) + ")");
}

// Where and to whom a swap is being opened, held while the plug-in's call
// runs: it may raise a Lua error, which no C++ object may be alive across.
char opening[160];
char openingPlayer[32];

void NoteOpening(lua_State* L) {
    std::snprintf(opening, sizeof opening, "%s", Where(L).c_str());
    std::snprintf(openingPlayer, sizeof openingPlayer, "%s", Number(L, 1).c_str());
}

// Upvalues: the plug-in's function, and its entry in `watched`.
int Call(lua_State* L) {
    const Watched& w = watched[lua_tointeger(L, lua_upvalueindex(2))];
    CheckBefore(L, w);
    if (w.role == Role::Set && swap.depth == 0) NoteOpening(L);
    const int arguments = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, arguments, LUA_MULTRET);
    if (w.role == Role::Set && swap.depth++ == 0) {
        swap.where = opening;
        swap.player = openingPlayer;
    }
    if (w.role == Role::Reset && swap.depth > 0) --swap.depth;
    return lua_gettop(L);
}

} // namespace

constexpr char kRegistered[] = "GameSim: the plug-in's own functions";

void WatchScripts(lua_State* L, bool strict) {
    strictScripts = strict;
    lua_newtable(L);
    for (std::size_t k = 0; k < sizeof watched / sizeof watched[0]; ++k) {
        lua_getglobal(L, watched[k].name);
        if (!lua_isfunction(L, -1)) {
            lua_pop(L, 1);
            continue;
        }
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, watched[k].name);
        lua_pushinteger(L, static_cast<lua_Integer>(k));
        lua_pushcclosure(L, Call, 2);
        lua_setglobal(L, watched[k].name);
    }
    lua_setfield(L, LUA_REGISTRYINDEX, kRegistered);
}

void PushRegistered(lua_State* L, const char* name) {
    lua_getfield(L, LUA_REGISTRYINDEX, kRegistered);
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, name);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_getglobal(L, name);
        }
    } else {
        lua_getglobal(L, name);
    }
    lua_remove(L, -2);
}

void CheckSwapClosed(const char* when) {
    if (swap.depth > 0)
        EndRun(swap.where,
               "the main-player swap to player " + swap.player + " is still open " + when);
}

} // namespace sim
