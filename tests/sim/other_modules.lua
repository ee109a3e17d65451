-- Another mod hooking the functions the plug-in patches (CASE names which):
-- its hook runs before and after the plug-in's work, and the plug-in never
-- writes over code that is not its own.
local UPDATE = "sgg::App::Update"
local CHECKPOINT = "sgg::ProgressManager::SaveValidCheckpoint"
local CHANGED = "hook engine: sgg::App::Update was changed by another module; left as it is"

local function frames(n) for _ = 1, n do Sim.Frame() end end
local function callsOf(name) return (Sim.OtherModuleCalls(name)) end

if CASE == "update" then
  T.case("a quit leaves another module's frame hook running", function()
    Sim.OtherModuleHook(UPDATE, "lifting")
    frames(3)
    T.eq(callsOf(UPDATE), 3, "3 of 3 frames before")
    VellRequestSaveFreeBoot(); Sim.BuildProfileScreen({})
    T.eq(VellQuitToMenu(), true, "the quit is armed over the other hook")
    frames(1)
    T.eq(Sim.State().screen, "main-menu", "the quit ran")
    T.eq(callsOf(UPDATE), 4, "and so did the other hook")
    frames(4)
    T.eq(callsOf(UPDATE), 8, "4 of 4 frames after")
    local _, inPlace = Sim.OtherModuleCalls(UPDATE)
    T.eq(inPlace, true, "its patch is back at the entry")
    T.eq(VellQuitToMenu(), true, "a second quit")
    frames(2)
    T.eq(callsOf(UPDATE), 10, "still running")
    T.eq(Sim.State().worldResets, 2, "both quits ran")
    T.truthy(not T.contains(T.log(), CHANGED), "nothing was changed under the plug-in")
    VellReleaseSaveBlock()
  end)
elseif CASE == "checkpoint" then
  T.case("saves leave another module's checkpoint hook running", function()
    Sim.OtherModuleHook(CHECKPOINT, "lifting")
    local saves = Sim.SavesWritten()
    T.eq(Sim.Checkpoint({ result = 4 }), 4, "an unblocked save")
    T.eq(Sim.SavesWritten(), saves + 1, "written")
    VellRequestSaveFreeBoot(); Sim.BuildProfileScreen({})
    T.eq(Sim.Checkpoint(), 3, "blocked during Versus")
    T.eq(Sim.SavesWritten(), saves + 1, "not written")
    VellReleaseSaveBlock()
    T.eq(Sim.Checkpoint({ result = 4 }), 4, "unblocked again")
    T.eq(callsOf(CHECKPOINT), 4, "the other hook ran for each save, the run's first included")
    local _, inPlace = Sim.OtherModuleCalls(CHECKPOINT)
    T.eq(inPlace, true, "its patch is at the entry")
  end)
elseif CASE == "over ours" then
  T.case("a module that writes over the armed quit: a line, no write, the quit runs", function()
    VellRequestSaveFreeBoot(); Sim.BuildProfileScreen({})
    T.eq(VellQuitToMenu(), true, "armed")
    Sim.OtherModuleHook(UPDATE, "keeps")
    local mark = T.mark()
    frames(1)
    T.eq(Sim.State().screen, "main-menu", "the quit ran through the other module")
    T.truthy(T.contains(T.since(mark), CHANGED), "said so")
    local calls, inPlace = Sim.OtherModuleCalls(UPDATE)
    T.eq(inPlace, true, "its patch is left as it is")
    frames(3)
    T.eq(callsOf(UPDATE), calls + 3, "frames go on through it")
    T.eq(Sim.State().frames, 4, "and run the game's update")
    mark = T.mark()
    T.eq(VellQuitToMenu(), true, "a second quit, reached through the other module")
    frames(1)
    T.eq(Sim.State().worldResets, 2, "it ran")
    T.eq(#T.since(mark), 2, "the armed and returned lines only: the change was said once")
    VellReleaseSaveBlock()
  end)
elseif CASE == "short" then
  T.case("a 5-byte jump the quit cannot go over: the quit says no", function()
    Sim.OtherModuleHook(UPDATE, "short")
    local mark = T.mark()
    T.eq(VellQuitToMenu(), false, "not armed")
    local lines = T.since(mark)
    T.truthy(T.contains(lines, CHANGED), "said so")
    T.truthy(T.contains(lines, "quit-to-menu: could not patch App::Update - the quit is not armed"), "the quit's line")
    local _, inPlace = Sim.OtherModuleCalls(UPDATE)
    T.eq(inPlace, true, "its jump is left as it is")
    frames(2)
    T.eq(callsOf(UPDATE), 2, "and runs")
    T.eq(Sim.State().frames, 2, "the game's update too")
  end)
end

T.finish()
