-- The match flow with one game symbol missing (MODE): its installer says so,
-- arms the rest, and the flow works without that one piece.
local lines = T.log()
local BOOT_ARMED = "profile-boot: armed - RemoteProfileScreen::SetupProfiles hooked, late StartOrContinueGame resolved (save-free Versus boot enabled)"
local QUIT_ARMED = "quit-to-menu: armed (symbols resolved; detour installs per request)"

local function boot()
  VellRequestSaveFreeBoot()
  T.eq(Sim.BuildProfileScreen({}).started, true, "booted")
end

if MODE == "checkpoint" then
  T.case("the boot is armed without the save block", function()
    T.eq(lines[2], "profile-boot: could not resolve ProgressManager::SaveValidCheckpoint - native Profile*.v.sav writes will not be blocked", "line")
    T.eq(lines[3], BOOT_ARMED, "armed")
    T.eq(Sim.EntryPatched("sgg::ProgressManager::SaveValidCheckpoint"), false, "not patched")
  end)
  T.case("the boot runs, saves go through, the release reports 0", function()
    local saves, mark = Sim.SavesWritten(), T.mark()
    boot()
    T.eq(Sim.SavesWritten(), saves + 1, "the run's first save was written")
    T.eq(Sim.Checkpoint(), 0, "the game's own result")
    VellReleaseSaveBlock()
    local got = T.since(mark)
    T.eq(got[#got], FLOW.released(0), "release line")
  end)
elseif MODE == "save-on-load" then
  T.case("the quit is armed without SaveOnLoad", function()
    T.eq(lines[3], "quit-to-menu: LaunchScreen::SaveOnLoad unresolved - continuing without clearing it (the v.sav block still covers checkpoint writes)", "line")
    T.eq(lines[4], QUIT_ARMED, "armed")
  end)
  T.case("the quit returns to the menu and leaves SaveOnLoad", function()
    boot()
    local mark = T.mark()
    VellQuitToMenu()
    Sim.Frame()
    T.logged(mark, { FLOW.QUIT_ARMED, FLOW.QUIT_RETURNED })
    T.eq(Sim.State().saveOnLoad, 1, "not cleared")
    T.eq(Sim.State().screen, "main-menu", "at the menu")
    T.truthy(Sim.State().loadSaves > 0, "so the shell saved on load")
  end)
else
  T.case("the quit is armed without GoToMainMenu", function()
    T.eq(lines[3], "quit-to-menu: ScreenManager::GoToMainMenu unresolved - the world will reset but the menu won't come up (black screen)", "line")
    T.eq(lines[4], QUIT_ARMED, "armed")
  end)
  T.case("the quit resets the world, no menu", function()
    boot()
    local mark, resets = T.mark(), Sim.State().worldResets
    VellQuitToMenu()
    Sim.Frame()
    T.logged(mark, { FLOW.QUIT_ARMED, FLOW.QUIT_NO_MENU })
    T.eq(Sim.State().worldResets, resets + 1, "world reset")
    T.eq(Sim.State().screen, "in-game", "no menu")
    T.eq(Sim.State().saveOnLoad, 0, "SaveOnLoad cleared")
  end)
end

T.finish()
