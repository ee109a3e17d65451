// The script's side of the plug-in's contracts, checked as a game cannot: a
// main-player swap and its reset bracket one synchronous stretch of work,
// and a player number names a player. A swap left open ends the run; the
// others are warnings on standard error, or end the run when strict.
#pragma once

struct lua_State;

namespace sim {

// Exit status of a run that a script's fault ended.
constexpr int kScriptFaultStatus = 4;

// Wraps the plug-in's Lua functions that take a player or open and close a
// swap, once they are registered in L.
void WatchScripts(lua_State* L, bool strict);
// Pushes the function the plug-in registered under `name`, before it was
// wrapped (nil for none).
void PushRegistered(lua_State* L, const char* name);
// Ends the run when a swap is still open `when` ("at the end of a frame",
// "when the scripts end").
void CheckSwapClosed(const char* when);

} // namespace sim
