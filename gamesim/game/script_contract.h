// The script's side of the plug-in's contracts, checked as a game cannot: a
// main-player swap and its reset bracket one synchronous stretch of work,
// and a player number names a player. A swap left open ends the run; the
// others are warnings on standard error, or end the run when strict.
#pragma once

#include <string>
#include <vector>

struct lua_State;

namespace sim {

// Exit status of a run that a script's fault ended.
constexpr int kScriptFaultStatus = 4;

// Watches the scripts' calls of the plug-in's Lua functions, once they are
// registered in L, from a debug hook: the globals stay the plug-in's own.
void WatchScripts(lua_State* L, bool strict);
// Pushes the function the plug-in registered under `name`, even where a
// script has since replaced the global (nil for none).
void PushRegistered(lua_State* L, const char* name);
// Ends the run when a swap is still open `when` ("at the end of a frame",
// "when the scripts end").
void CheckSwapClosed(const char* when);
// A warning when the scripts end with a quit armed and no frame after it.
void CheckQuitRan();
// The warnings given so far, each "where what".
const std::vector<std::string>& ScriptWarnings();
// The plug-in function a script is inside, and where it was called; null
// when none. Plain text, safe to read from a crash report.
const char* PluginCallInProgress(const char** where);

} // namespace sim
