#include "script_contract.h"

#include "game_state.h"

#include <lua.hpp>
#include <windows.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace sim {
namespace {

// Player: the call names a player of the game's list; SwapTable: one of the
// five animation-swap tables, players 1 to 5; Set and Reset: the swap.
enum class Role { Player, SwapTable, Set, Reset, Quit, Other };

struct Watched {
    const char* name;
    Role role;
    // The arguments that are animation names (bit k: argument k + 1).
    unsigned names;
};

// Every function of the plug-in's. VellHasPlayer asks whether a player
// exists, and so is no mistake for any number.
const Watched watched[] = {
    {"VellCreatePlayerUnit", Role::Player, 0},
    {"VellClearPlayerUnit", Role::Player, 0},
    {"VellRemovePlayerUnit", Role::Player, 0},
    {"VellSetPlayerController", Role::Player, 0},
    {"VellSetPlayerGamepad", Role::Player, 0},
    {"VellGetPlayerControllerIndex", Role::Player, 0},
    {"VellGetPlayerGamepad", Role::Player, 0},
    {"VellSetAnimationSwap", Role::SwapTable, 0b110},
    {"VellRemoveAnimationSwap", Role::SwapTable, 0b10},
    {"VellSetCurrentMainPlayer", Role::Set, 0},
    {"VellResetCurrentMainPlayer", Role::Reset, 0},
    {"VellQuitToMenu", Role::Quit, 0},
    {"VellCreatePlayer", Role::Other, 0},
    {"VellGetPlayersCount", Role::Other, 0},
    {"VellHasPlayer", Role::Other, 0},
    {"VellGetInputMethodsCount", Role::Other, 0},
    {"VellGetInputMethodGamepad", Role::Other, 0},
    {"VellMagnetismRetargetEnabled", Role::Other, 0},
    {"VellRequestSaveFreeBoot", Role::Other, 0},
    {"VellHasProfileScreen", Role::Other, 0},
    {"VellReleaseSaveBlock", Role::Other, 0},
    {"VellResumeGC", Role::Other, 0},
};
constexpr std::size_t kWatched = sizeof watched / sizeof watched[0];

// The plug-in's C functions as registered, beside their entries.
lua_CFunction registered[kWatched] = {};

bool strictScripts = false;

// The swap as the scripts bracket it: its depth, and where and to whom the
// outer one was opened.
struct OpenSwap {
    int depth = 0;
    std::string where;
    std::string player;
} swap;

// The plug-in call in progress, for the line a crash gets; plain text, read
// by the crash report, which may not allocate.
char callName[64];
char callWhere[200];

// A quit the plug-in armed, and the frame count then: a run that ends with
// no frame after it never ran the quit. A request made inside a frame counts
// that frame already, so it waits for the next, as the quit does.
bool quitArmed = false;
std::uint64_t framesAtQuit = 0;
std::string quitWhere;

std::vector<std::string> warnings;

// "script.lua:12:", where the script called: level 1, the caller of the
// plug-in's function that is running.
std::string Where(lua_State* L) {
    luaL_where(L, 1);
    std::string where = lua_tostring(L, -1);
    lua_pop(L, 1);
    while (!where.empty() && where.back() == ' ')
        where.pop_back();
    return where;
}

std::string Number(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER) {
        if (lua_type(L, index) == LUA_TSTRING)
            return std::string("\"") + lua_tostring(L, index) + "\"";
        return luaL_typename(L, index);
    }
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
    warnings.push_back(where + " " + what);
    std::fprintf(stderr, "GameSim: script warning: %s %s\n", where.c_str(), what.c_str());
}

// The player number as the plug-in reads it: a number or a numeric string,
// truncated toward zero. NaN and values past 64 bits are no number of any
// player.
bool PlayerNumber(lua_State* L, int index, double* number) {
    const double value = lua_tonumberx(L, index, nullptr);
    if (std::isnan(value) || std::fabs(value) >= 9.2e18) return false;
    *number = std::trunc(value);
    return true;
}

bool NamesPlayer(lua_State* L, int index) {
    double number;
    if (!PlayerNumber(L, index, &number)) return false;
    const std::vector<sgg::Player*>& players = Game().players.players;
    if (number < 1 || number > static_cast<double>(players.size())) return false;
    return players[static_cast<std::size_t>(number) - 1] != nullptr;
}

constexpr double kSwapTables = 5;

bool NamesSwapTable(lua_State* L, int index) {
    double number;
    return PlayerNumber(L, index, &number) && number >= 1 && number <= kSwapTables;
}

// Checks made as the call begins, with its arguments at 1.. on the stack.
// An argument of the wrong type is the plug-in's to refuse, with its error.
void CheckBefore(lua_State* L, const Watched& w) {
    const bool number = lua_isnumber(L, 1) != 0;
    if ((w.role == Role::Player || w.role == Role::Set) && number && !NamesPlayer(L, 1))
        Warn(Where(L), std::string(w.name) + ": player " + Number(L, 1) + " names no player");
    if (w.role == Role::SwapTable && number && !NamesSwapTable(L, 1))
        Warn(Where(L), std::string(w.name) + ": player " + Number(L, 1) +
                           " has no swap table (players 1 to 5 have one)");
    for (int k = 1; k <= 3; ++k) {
        if (!(w.names >> (k - 1) & 1) || !lua_isstring(L, k)) continue;
        const char* name = lua_tostring(L, k);
        if (AnimationId(name) == 0)
            Warn(Where(L), std::string(w.name) + ": the game defines no animation \"" + name +
                               "\" (Sim.DefineAnimation)");
    }
    if (w.role == Role::Set && swap.depth > 0)
        Warn(Where(L), "VellSetCurrentMainPlayer(" + Number(L, 1) + ") inside the swap to player " +
                           swap.player + " opened at " + swap.where + " (swaps do not nest)");
    if (w.role == Role::Quit && swap.depth > 0)
        EndRun(swap.where, "the main-player swap to player " + swap.player +
                               " is still open at VellQuitToMenu (" + Where(L) + ")");
}

// Where and to whom a swap is being opened, kept from the call's start to
// its return.
std::string opening;
std::string openingPlayer;

const Watched* Find(lua_State* L, lua_Debug* ar) {
    if (!lua_getinfo(L, "f", ar)) return nullptr;
    const lua_CFunction function = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    if (!function) return nullptr;
    for (std::size_t k = 0; k < kWatched; ++k)
        if (registered[k] == function) return &watched[k];
    return nullptr;
}

void OnCall(lua_State* L, const Watched& w) {
    std::snprintf(callName, sizeof callName, "%s", w.name);
    std::snprintf(callWhere, sizeof callWhere, "%s", Where(L).c_str());
    CheckBefore(L, w);
    if (w.role == Role::Set && swap.depth == 0) {
        opening = Where(L);
        openingPlayer = Number(L, 1);
    }
    if (w.role == Role::Quit) quitWhere = Where(L);
}

// At the return, the function's results are the top of the stack.
void OnReturn(lua_State* L, const Watched& w) {
    callName[0] = callWhere[0] = '\0';
    if (w.role == Role::Set && swap.depth++ == 0) {
        swap.where = opening;
        swap.player = openingPlayer;
    }
    if (w.role == Role::Reset && swap.depth > 0) --swap.depth;
    if (w.role == Role::Quit && lua_toboolean(L, -1)) {
        quitArmed = true;
        framesAtQuit = Game().flow.frames;
    }
}

// Watches the script's calls of the plug-in's functions from a call hook:
// nothing stands between the script and the plug-in, so that its errors,
// the stack and debug answers are the game's.
void Hook(lua_State* L, lua_Debug* ar) {
    const bool call = ar->event == LUA_HOOKCALL || ar->event == LUA_HOOKTAILCALL;
    if (!call && ar->event != LUA_HOOKRET) return;
    const Watched* w = Find(L, ar);
    if (!w) return;
    if (call)
        OnCall(L, *w);
    else
        OnReturn(L, *w);
}

} // namespace

void WatchScripts(lua_State* L, bool strict) {
    strictScripts = strict;
    for (std::size_t k = 0; k < kWatched; ++k) {
        lua_getglobal(L, watched[k].name);
        registered[k] = lua_tocfunction(L, -1);
        lua_pop(L, 1);
    }
    lua_sethook(L, Hook, LUA_MASKCALL | LUA_MASKRET, 0);
}

void PushRegistered(lua_State* L, const char* name) {
    for (std::size_t k = 0; k < kWatched; ++k) {
        if (std::strcmp(watched[k].name, name) != 0) continue;
        if (registered[k]) {
            lua_pushcfunction(L, registered[k]);
            return;
        }
    }
    lua_getglobal(L, name);
}

void CheckSwapClosed(const char* when) {
    if (swap.depth > 0)
        EndRun(swap.where,
               "the main-player swap to player " + swap.player + " is still open " + when);
}

void CheckQuitRan() {
    if (quitArmed && Game().flow.frames == framesAtQuit)
        Warn(quitWhere, "VellQuitToMenu: no frame ran after the quit was armed, so it never ran "
                        "(call Sim.Frame())");
}

const std::vector<std::string>& ScriptWarnings() {
    return warnings;
}

const char* PluginCallInProgress(const char** where) {
    *where = callWhere;
    return callName[0] ? callName : nullptr;
}

} // namespace sim
