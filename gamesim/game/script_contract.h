// The script's side of the plug-in's contracts, checked as a game cannot: a
// main-player swap and its reset bracket one synchronous stretch of work, a
// player number names a player, an input method exists, the save block
// lasts the match, a quit finds the menu, the collector runs again. A swap
// left open is a fault that ends the run; the others are warnings on
// standard error, or end the run when strict.
#pragma once

#include <string>
#include <vector>

struct lua_State;

namespace sim {

// Watches the scripts' calls of the plug-in's Lua functions, once they are
// registered in L, from a debug hook: the globals stay the plug-in's own.
void WatchScripts(lua_State* L, bool strict);
// Pushes the function the plug-in registered under `name`, even where a
// script has since replaced the global (nil for none).
void PushRegistered(lua_State* L, const char* name);
// Ends the run when a swap is still open `when` ("at the end of a frame",
// "when the scripts end").
void CheckSwapClosed(const char* when);
// The checks of the scripts' end (a swap still open, a quit that never
// ran, the collector still stopped), with their lines; the run's status
// they give: 0, or 4 for a fault.
int ScriptsEnded();
// Makes os.exit end the run as the scripts' end does: `exit` (the host's)
// is given the status the script asked for, and does not return.
void SetScriptExit(void (*exit)(int status));
void WatchScriptExit(lua_State* L);
// The game's own checkpoint save ran (on the scripts' thread, its caller's).
void NoteCheckpointWritten();
// The warnings given so far, each "where what".
const std::vector<std::string>& ScriptWarnings();
// A protected call that GameSim made on L (a callback the game runs) has
// returned, and with it any plug-in call made under it.
void ProtectedCallReturned(lua_State* L);
// The scripts' run ends in an error: no plug-in call is in progress.
void ScriptRunFailed();
// The plug-in function a script is inside, and where it was called; null
// when none. Plain text, safe to read from a crash report.
const char* PluginCallInProgress(const char** where);

} // namespace sim
