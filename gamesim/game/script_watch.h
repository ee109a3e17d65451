// What the watch of the scripts' calls keeps for the checks that come later
// (a frame, a checkpoint save, the scripts' end): plain records of where the
// script did what.
#pragma once

#include <cstdint>
#include <string>

struct lua_State;

namespace sim {

struct ScriptWatch {
    lua_State* main = nullptr;
    // The thread that runs the scripts (game threads run saves too).
    unsigned long thread = 0;
    // The main-player swap as the scripts bracket it: its depth, and where
    // and to whom the outer one was opened.
    int swapDepth = 0;
    std::string swapWhere;
    std::string swapPlayer;
    // The thread whose stretch holds the outer swap open (only its own
    // yield leaves the swap open while it waits), and whether that yield
    // was said already.
    lua_State* swapThread = nullptr;
    bool swapYieldSaid = false;
    // A quit the plug-in armed, where, and the game's counts then: a run
    // that ends with no frame after it never ran the quit, and a quit's
    // frame that calls no menu leaves a black screen. A request made inside
    // a frame counts that frame already, so it waits for the next, as the
    // quit does.
    bool quitArmed = false;
    std::uint64_t framesAtQuit = 0;
    std::uint64_t menuCallsAtQuit = 0;
    std::string quitWhere;
    // A release of the save block while a blocked run still goes on, and
    // that run.
    std::string earlyReleaseWhere;
    std::uint64_t earlyReleaseRun = 0;
    // Where a script stopped the collector itself (collectgarbage("stop")),
    // if it did and did not restart it; where the scripts ended.
    std::string collectorStopWhere;
    std::string scriptsEndWhere;
    // Where a script called os.exit, which ended the scripts there.
    std::string exitWhere;
};

ScriptWatch& Watch();

// After each frame: the warning for a quit that ran and left no menu.
void CheckQuitOutcome();
// At the return of VellReleaseSaveBlock called at `where`.
void NoteSaveBlockReleased(const std::string& where);

} // namespace sim
