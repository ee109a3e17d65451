#include "script_contract.h"

#include "game_state.h"
#include "script_places.h"
#include "script_report.h"
#include "script_watch.h"

#include <lua.hpp>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace sim {
namespace {

// Player: the call names a player of the game's list (argument 1);
// Controller: a player, then an input method; InputMethod: an input method;
// SwapTable: one of the five animation-swap tables, players 1 to 5; Set and
// Reset: the swap.
enum class Role {
    Player,
    Controller,
    InputMethod,
    SwapTable,
    Set,
    Reset,
    Quit,
    Release,
    ResumeGC,
    Other
};

struct Watched {
    const char* name;
    Role role;
    // The arguments the plug-in checks, in order: 'n' a number (or numeric
    // string), 's' a string. A call that fails them is the plug-in's to
    // refuse with its error, and no mistake of GameSim's to report.
    const char* arguments;
    // The arguments that are animation names (bit k: argument k + 1).
    unsigned names;
};

// Every function of the plug-in's. VellHasPlayer asks whether a player
// exists, and so is no mistake for any number.
const Watched watched[] = {
    {"VellCreatePlayerUnit", Role::Player, "n", 0},
    {"VellClearPlayerUnit", Role::Player, "n", 0},
    {"VellRemovePlayerUnit", Role::Player, "n", 0},
    {"VellSetPlayerController", Role::Controller, "nn", 0},
    {"VellSetPlayerGamepad", Role::Player, "nn", 0},
    {"VellGetPlayerControllerIndex", Role::Player, "n", 0},
    {"VellGetPlayerGamepad", Role::Player, "n", 0},
    {"VellSetAnimationSwap", Role::SwapTable, "nss", 0b110},
    {"VellRemoveAnimationSwap", Role::SwapTable, "ns", 0b10},
    {"VellSetCurrentMainPlayer", Role::Set, "n", 0},
    {"VellResetCurrentMainPlayer", Role::Reset, "", 0},
    {"VellQuitToMenu", Role::Quit, "", 0},
    {"VellCreatePlayer", Role::Other, "", 0},
    {"VellGetPlayersCount", Role::Other, "", 0},
    {"VellHasPlayer", Role::Other, "n", 0},
    {"VellGetInputMethodsCount", Role::Other, "", 0},
    {"VellGetInputMethodGamepad", Role::InputMethod, "n", 0},
    {"VellMagnetismRetargetEnabled", Role::Other, "", 0},
    {"VellRequestSaveFreeBoot", Role::Other, "", 0},
    {"VellHasProfileScreen", Role::Other, "", 0},
    {"VellReleaseSaveBlock", Role::Release, "", 0},
    {"VellResumeGC", Role::ResumeGC, "", 0},
};
constexpr std::size_t kWatched = sizeof watched / sizeof watched[0];

// The plug-in's C functions as registered, beside their entries.
lua_CFunction registered[kWatched] = {};
// The library's functions whose calls matter too.
lua_CFunction yieldFunction = nullptr;
lua_CFunction collectFunction = nullptr;
lua_CFunction resumeFunction = nullptr;
lua_CFunction wrapFunction = nullptr;

// The plug-in call in progress, for the line a crash gets; plain text, read
// by the crash report, which may not allocate. Room for a long path whole.
char callName[64];
char callWhere[32768];
// Its thread and stack depth: a call that ends in the plug-in's argument
// error never returns through the hook, so a later event on that thread at
// its depth or above, or on a thread that it does not wait on, ends it.
lua_State* callThread = nullptr;
int callDepth = 0;

// How many levels L's stack holds, counted in steps that double.
int StackDepth(lua_State* L) {
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar)) return 0;
    int known = 0;
    int beyond = 1;
    while (lua_getstack(L, beyond, &ar)) {
        known = beyond;
        beyond *= 2;
    }
    while (beyond - known > 1) {
        const int middle = known + (beyond - known) / 2;
        if (lua_getstack(L, middle, &ar))
            known = middle;
        else
            beyond = middle;
    }
    return beyond;
}

void EndCall() {
    callName[0] = callWhere[0] = '\0';
    callThread = nullptr;
}

// At a hook event on L (level 0 is what the event calls or returns from).
void EndCallIfOver(lua_State* L) {
    if (!callName[0]) return;
    if (L == callThread ? StackDepth(L) <= callDepth : !WaitsOnResume(callThread)) EndCall();
}

// The place of the script's line that called the function now running
// (level 0): the innermost line from level 1 out, past pcall and the like.
std::string Where(lua_State* L) {
    return ScriptPlace(L, 1);
}

std::string Number(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER) {
        if (lua_type(L, index) == LUA_TSTRING) {
            std::size_t size = 0;
            const char* text = lua_tolstring(L, index, &size);
            return Quoted(text, size);
        }
        return luaL_typename(L, index);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.14g", lua_tonumber(L, index));
    return text;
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

// The input method the plug-in asks the game for, read as it reads it: the
// setter's argument truncated to 32 bits (none: the lowest) and cut to a
// byte; the getter's as a player number is, without the subtraction (NaN
// and values past 64 bits: none).
bool InputMethodNumber(lua_State* L, int index, bool setter, double* number) {
    const double value = std::trunc(lua_tonumberx(L, index, nullptr));
    if (setter) {
        const bool fits = !std::isnan(value) && value >= -2147483648.0 && value <= 2147483647.0;
        const auto whole = fits ? static_cast<std::int32_t>(value) : INT32_MIN;
        *number = static_cast<std::uint8_t>(whole);
        return true;
    }
    if (std::isnan(value) || std::fabs(value) >= 9.2e18) return false;
    *number = value;
    return true;
}

void CheckInputMethod(lua_State* L, const Watched& w, int index) {
    double number = -1;
    const bool read = InputMethodNumber(L, index, w.role == Role::Controller, &number);
    const std::vector<sgg::InputMethod*>& methods = Game().players.inputMethods;
    const bool inList = read && number >= 0 && number < static_cast<double>(methods.size());
    if (inList && methods[static_cast<std::size_t>(number)]) return;
    // The getter answers -1 for an empty entry, and the list's count takes
    // them in: asking for one is how a script lists the input methods.
    if (inList && w.role == Role::InputMethod) return;
    std::string given = "input method " + Number(L, index);
    char readAs[40];
    std::snprintf(readAs, sizeof readAs, "%.14g", number);
    if (read && Number(L, index) != readAs) given += std::string(" (read as ") + readAs + ")";
    const std::string list =
        "the game's list has " + std::to_string(methods.size()) + " entries, from 0";
    Warn(Where(L),
         std::string(w.name) + ": " + given +
             (inList ? " is an empty entry of the game's list" : " does not exist (" + list + ")"));
}

// Whether the plug-in takes the call's arguments, as it checks them.
bool Accepted(lua_State* L, const Watched& w) {
    for (int k = 1; w.arguments[k - 1]; ++k) {
        const bool ok = w.arguments[k - 1] == 'n' ? lua_isnumber(L, k) : lua_isstring(L, k);
        if (!ok) return false;
    }
    return true;
}

// Checks made as the call begins, with its arguments at 1.. on the stack.
void CheckBefore(lua_State* L, const Watched& w) {
    ScriptWatch& watch = Watch();
    if (!Accepted(L, w)) return;
    const bool player = w.role == Role::Player || w.role == Role::Set || w.role == Role::Controller;
    if (player && !NamesPlayer(L, 1))
        Warn(Where(L), std::string(w.name) + ": player " + Number(L, 1) + " names no player");
    if (w.role == Role::Controller) CheckInputMethod(L, w, 2);
    if (w.role == Role::InputMethod) CheckInputMethod(L, w, 1);
    if (w.role == Role::SwapTable && !NamesSwapTable(L, 1))
        Warn(Where(L), std::string(w.name) + ": player " + Number(L, 1) +
                           " has no swap table (players 1 to 5 have one)");
    for (int k = 1; k <= 3; ++k) {
        if (!(w.names >> (k - 1) & 1)) continue;
        // A copy is read, so that a number argument stays a number for the
        // plug-in.
        lua_pushvalue(L, k);
        std::size_t size = 0;
        const char* text = lua_tolstring(L, -1, &size);
        const std::string name(text, size);
        lua_pop(L, 1);
        if (AnimationId(name) == 0)
            Warn(Where(L), std::string(w.name) + ": the game defines no animation " +
                               Quoted(name.data(), name.size()) + " (Sim.DefineAnimation)");
    }
    if (w.role == Role::Set && watch.swapDepth > 0)
        Warn(Where(L), "VellSetCurrentMainPlayer(" + Number(L, 1) + ") inside the swap to player " +
                           watch.swapPlayer + " opened at " + watch.swapWhere +
                           " (swaps do not nest)");
    if (w.role == Role::Quit && watch.swapDepth > 0)
        Fault(watch.swapWhere, "the main-player swap to player " + watch.swapPlayer +
                                   " is still open at VellQuitToMenu (" + Where(L) + ")");
}

// Where and to whom a swap is being opened, or a quit asked for, kept from
// the call's start to its return.
std::string opening;
std::string openingPlayer;
lua_State* openingThread = nullptr;
std::string calledAt;

const Watched* Find(lua_CFunction function) {
    for (std::size_t k = 0; k < kWatched; ++k)
        if (registered[k] == function) return &watched[k];
    return nullptr;
}

void OnCall(lua_State* L, const Watched& w) {
    std::snprintf(callName, sizeof callName, "%s", w.name);
    callThread = L;
    callDepth = StackDepth(L);
    calledAt = Where(L);
    std::snprintf(callWhere, sizeof callWhere, "%s", calledAt.c_str());
    CheckBefore(L, w);
    if (w.role == Role::Set && Watch().swapDepth == 0) {
        opening = calledAt;
        openingPlayer = Number(L, 1);
        openingThread = L;
    }
}

// At the return, the function's results are the top of the stack.
void OnReturn(lua_State* L, const Watched& w) {
    ScriptWatch& watch = Watch();
    EndCall();
    if (w.role == Role::Set && watch.swapDepth++ == 0) {
        watch.swapWhere = opening;
        watch.swapPlayer = openingPlayer;
        watch.swapThread = openingThread;
        watch.swapYieldSaid = false;
    }
    if (w.role == Role::Reset && watch.swapDepth > 0 && --watch.swapDepth == 0)
        watch.swapThread = nullptr;
    if (w.role == Role::Quit && lua_toboolean(L, -1) && !watch.quitArmed) {
        watch.quitArmed = true;
        watch.framesAtQuit = Game().flow.frames;
        watch.menuCallsAtQuit = Game().flow.screenManager.menuCalls;
        watch.quitWhere = calledAt;
    }
    if (w.role == Role::Release) NoteSaveBlockReleased(calledAt);
    if (w.role == Role::ResumeGC) watch.collectorStopWhere.clear();
}

// Whether L is the state's main thread, which cannot yield.
bool IsMainThread(lua_State* L) {
    const bool main = lua_pushthread(L) == 1;
    lua_pop(L, 1);
    return main;
}

// A yield that suspends the thread holding the swap open leaves the other
// player main while that coroutine waits (said once per swap). Another
// coroutine's yield (a generator's, inside the stretch) returns to the
// stretch, which goes on. collectgarbage("stop") keeps the collector off.
void OnLibraryCall(lua_State* L, lua_CFunction function) {
    ScriptWatch& watch = Watch();
    if (function == yieldFunction && watch.swapDepth > 0 && L == watch.swapThread &&
        !watch.swapYieldSaid && !IsMainThread(L)) {
        watch.swapYieldSaid = true;
        Warn(Where(L), "coroutine.yield with the main-player swap to player " + watch.swapPlayer +
                           " opened at " + watch.swapWhere +
                           " still open: that player stays the main player while the coroutine "
                           "waits (reset the swap before yielding)");
    }
    if (function != collectFunction) return;
    const char* option = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "collect";
    if (std::strcmp(option, "stop") == 0) watch.collectorStopWhere = Where(L);
    if (std::strcmp(option, "restart") == 0) watch.collectorStopWhere.clear();
}

// A main chunk's return is a script's end (the last one, the scripts').
void OnLuaReturn(lua_State* L, lua_Debug* ar) {
    if (!lua_getinfo(L, "Sl", ar) || std::strcmp(ar->what, "main") != 0) return;
    Watch().scriptsEndWhere = ScriptPlace(L, 0);
}

// Watches the script's calls of the plug-in's functions from a call hook:
// nothing stands between the script and the plug-in, so that its errors,
// the stack and debug answers are the game's.
void Hook(lua_State* L, lua_Debug* ar) {
    const bool call = ar->event == LUA_HOOKCALL || ar->event == LUA_HOOKTAILCALL;
    if (!call && ar->event != LUA_HOOKRET) return;
    NoteThreadRuns(L);
    EndCallIfOver(L);
    if (!lua_getinfo(L, "f", ar)) return;
    const lua_CFunction function = lua_tocfunction(L, -1);
    if (call && function == resumeFunction) NoteResume(L, lua_tothread(L, 1));
    if (call && function == wrapFunction && lua_getupvalue(L, -1, 1)) {
        NoteResume(L, lua_tothread(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (!function) {
        if (!call) OnLuaReturn(L, ar);
        return;
    }
    const Watched* w = Find(function);
    if (!w) {
        if (call) OnLibraryCall(L, function);
        return;
    }
    if (call)
        OnCall(L, *w);
    else
        OnReturn(L, *w);
}

lua_CFunction LibraryFunction(lua_State* L, const char* table, const char* name) {
    if (table) {
        lua_getglobal(L, table);
        lua_getfield(L, -1, name);
        lua_remove(L, -2);
    } else {
        lua_getglobal(L, name);
    }
    const lua_CFunction function = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    return function;
}

} // namespace

void WatchScripts(lua_State* L, bool strict) {
    SetStrictScripts(strict);
    SetScriptThread(L);
    Watch().main = L;
    Watch().thread = GetCurrentThreadId();
    for (std::size_t k = 0; k < kWatched; ++k) {
        lua_getglobal(L, watched[k].name);
        registered[k] = lua_tocfunction(L, -1);
        lua_pop(L, 1);
    }
    yieldFunction = LibraryFunction(L, "coroutine", "yield");
    collectFunction = LibraryFunction(L, nullptr, "collectgarbage");
    resumeFunction = LibraryFunction(L, "coroutine", "resume");
    // Every function coroutine.wrap makes is one C function, each with its
    // coroutine as its upvalue.
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, "wrap");
    luaL_loadstring(L, "");
    lua_call(L, 1, 1);
    wrapFunction = lua_tocfunction(L, -1);
    lua_pop(L, 2);
    SetWrapFunction(wrapFunction);
    WatchScriptExit(L);
    // Coroutines made from here on inherit the hook.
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
    const ScriptWatch& watch = Watch();
    if (watch.swapDepth > 0)
        Fault(watch.swapWhere,
              "the main-player swap to player " + watch.swapPlayer + " is still open " + when);
}

const std::vector<std::string>& ScriptWarnings() {
    return Warnings();
}

void ProtectedCallReturned(lua_State* L) {
    // What ran under it was deeper than L's stack is now.
    if (callName[0] && L == callThread && callDepth > StackDepth(L)) EndCall();
}

void ScriptRunFailed() {
    EndCall();
}

const char* PluginCallInProgress(const char** where) {
    *where = callWhere;
    return callName[0] ? callName : nullptr;
}

} // namespace sim
