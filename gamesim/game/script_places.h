// Where a script is, for GameSim's own lines: the line of the script's code
// that a call or an error came from, with the script's path whole (Lua's
// own messages cut chunk names at 60 characters, as the game's library does).
#pragma once

#include <cstddef>
#include <string>

struct lua_State;

namespace sim {

// The thread the scripts run on: a coroutine whose own stack holds no line
// of the script's is placed by the line that resumed it there.
void SetScriptThread(lua_State* L);
// "path/script.lua:12:" of the innermost function with a current line, from
// stack `level` outward (so past pcall and other C functions between);
// "" when the stack holds none.
std::string ScriptPlace(lua_State* L, int level);
// A text argument as a one-line message shows it: quoted, control bytes
// escaped, and past 60 characters cut, with its length given.
std::string Quoted(const char* text, std::size_t size);
// The message handler the scripts run under: an error that is a string
// stays as it is; any other object becomes its text, after the place it was
// raised at.
int ScriptErrorMessage(lua_State* L);

} // namespace sim
