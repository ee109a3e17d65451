// Where a script is, for GameSim's own lines: the line of the script's code
// that a call or an error came from, with the script's path whole (Lua's
// own messages cut chunk names at 60 characters, as the game's library does).
#pragma once

#include <cstddef>
#include <string>

struct lua_State;

namespace sim {

// The thread the scripts run on: the place of last resort for a coroutine
// whose own stack holds no line of the script's.
void SetScriptThread(lua_State* L);
// The coroutines' resumes as the watch's hook sees them: L runs (so any
// resume it made is over); `by` resumes `coroutine`; whether L waits on a
// resume it made. `wrapped` is the C function of coroutine.wrap's results.
void SetWrapFunction(int (*wrapped)(lua_State*));
void NoteThreadRuns(lua_State* L);
void NoteResume(lua_State* by, lua_State* coroutine);
bool WaitsOnResume(lua_State* L);
// "path/script.lua:12:" of the innermost function with a current line, from
// stack `level` outward (so past pcall and other C functions between); for
// a coroutine with none, the line that resumed it; "" when none is found.
std::string ScriptPlace(lua_State* L, int level);
// A text argument as a one-line message shows it: quoted, control bytes
// and bytes that are no UTF-8 escaped, and past 60 characters cut, with its
// length in characters given.
std::string Quoted(const char* text, std::size_t size);
// The message handler the scripts run under: an error that is a string
// stays as it is; any other object becomes its text, after the place it was
// raised at (followed into the coroutine it came out of through a function
// of coroutine.wrap's).
int ScriptErrorMessage(lua_State* L);

} // namespace sim
