// The mistakes a match's flow shows later than the call that made them: a
// quit whose frame brings no menu, a save written after the block was lifted
// mid-match, the collector still stopped at the end, and os.exit.
#include "game_state.h"
#include "script_contract.h"
#include "script_places.h"
#include "script_report.h"
#include "script_watch.h"

#include <lua.hpp>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {

void (*scriptExit)(int) = nullptr;

void CheckQuitRan() {
    const ScriptWatch& watch = Watch();
    if (watch.quitArmed && Game().flow.frames == watch.framesAtQuit)
        Warn(watch.quitWhere, "VellQuitToMenu: no frame ran after the quit was armed, so it never "
                              "ran (call Sim.Frame())");
}

void CheckCollectorRunning() {
    const ScriptWatch& watch = Watch();
    if (!watch.main || lua_gc(watch.main, LUA_GCISRUNNING, 0)) return;
    if (!watch.collectorStopWhere.empty())
        Warn(watch.collectorStopWhere, "collectgarbage(\"stop\") left the Lua collector stopped "
                                       "when the scripts end (restart it, or call VellResumeGC())");
    else
        Warn(watch.scriptsEndWhere,
             "the Lua collector is still stopped when the scripts end: no VellResumeGC() after "
             "the plug-in stopped it for the bulk load (call it once the mode's scripts are "
             "loaded)");
}

// os.exit as the scripts see it: the status it asks for (true: success,
// false: failure), given to the host, which ends the run as at the end.
int ScriptExit(lua_State* L) {
    int status = EXIT_SUCCESS;
    if (lua_isboolean(L, 1))
        status = lua_toboolean(L, 1) ? EXIT_SUCCESS : EXIT_FAILURE;
    else
        status = static_cast<int>(luaL_optinteger(L, 1, EXIT_SUCCESS));
    Watch().scriptsEndWhere = Watch().exitWhere = ScriptPlace(L, 1);
    std::fflush(stdout);
    if (scriptExit) scriptExit(status);
    std::exit(status);
}

} // namespace

ScriptWatch& Watch() {
    static ScriptWatch watch;
    return watch;
}

void CheckQuitOutcome() {
    ScriptWatch& watch = Watch();
    const FlowState& flow = Game().flow;
    if (!watch.quitArmed || flow.frames == watch.framesAtQuit) return;
    watch.quitArmed = false;
    if (flow.screenManager.menuCalls != watch.menuCallsAtQuit) return;
    // Only the plug-in's boot starts a run here: none means it never had
    // the game's ScreenManager to call the menu on.
    const char* why = flow.runsStarted == 0
                          ? "no save-free boot earlier (VellRequestSaveFreeBoot() before the "
                            "profile screen builds) gave the plug-in the game's menu"
                          : "the plug-in's log says why";
    Warn(watch.quitWhere, std::string("VellQuitToMenu: the quit's frame ran but the main menu "
                                      "never came up, a black screen in the game: ") +
                              why);
}

void NoteSaveBlockReleased(const std::string& where) {
    ScriptWatch& watch = Watch();
    const FlowState& flow = Game().flow;
    if (flow.screen != "in-game" || flow.blockedSavesThisRun == 0) return;
    if (!watch.earlyReleaseWhere.empty() && watch.earlyReleaseRun == flow.runsStarted) return;
    watch.earlyReleaseWhere = where;
    watch.earlyReleaseRun = flow.runsStarted;
}

void NoteCheckpointWritten() {
    ScriptWatch& watch = Watch();
    if (GetCurrentThreadId() != watch.thread || watch.earlyReleaseWhere.empty()) return;
    const FlowState& flow = Game().flow;
    const std::string where = watch.earlyReleaseWhere;
    watch.earlyReleaseWhere.clear();
    if (flow.screen != "in-game" || flow.runsStarted != watch.earlyReleaseRun) return;
    Warn(where, "VellReleaseSaveBlock: the save block was lifted during the match, and the "
                "game's next checkpoint save wrote the player's save (release it back at the "
                "main menu, after the quit's frame)");
}

int ScriptsEnded() {
    // No script code runs once the plug-in is stopped.
    DropScriptCallbacks();
    BeginEndChecks();
    const std::string& exitWhere = Watch().exitWhere;
    CheckSwapClosed(exitWhere.empty() ? "when the scripts end"
                                      : ("at os.exit (" + exitWhere + ")").c_str());
    CheckQuitRan();
    CheckCollectorRunning();
    return EndChecksStatus();
}

void SetScriptExit(void (*exit)(int status)) {
    scriptExit = exit;
}

void WatchScriptExit(lua_State* L) {
    lua_getglobal(L, "os");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, ScriptExit);
        lua_setfield(L, -2, "exit");
    }
    lua_pop(L, 1);
}

} // namespace sim
