-- The match flow with the game's symbols unresolved: MODE is "none" (the
-- debug-help handler knows nothing) or "exports" (decorated names only).
T.case("installer lines", function()
  local lines = T.log()
  if MODE == "none" then
    T.eq(lines[2], FLOW.BOOT_DISABLED, "profile boot")
  else
    T.eq(lines[2], "profile-boot: armed - RemoteProfileScreen::SetupProfiles hooked, late StartOrContinueGame resolved (save-free Versus boot enabled)", "profile boot from decorated names")
  end
  T.eq(lines[3], FLOW.QUIT_DISABLED, "quit: the two globals have no decorated form")
end)

T.case("the quit is refused and patches nothing", function()
  local mark = T.mark()
  T.eq(VellQuitToMenu(), false, "request")
  T.logged(mark, { FLOW.QUIT_UNAVAILABLE })
  T.eq(Sim.EntryPatched("sgg::App::Update"), false, "not patched")
  Sim.Frame()
  T.eq(Sim.State().worldResets, 0, "no transition")
end)

if MODE == "none" then
  T.case("the boot is refused and patches nothing", function()
    local mark, saves = T.mark(), Sim.SavesWritten()
    VellRequestSaveFreeBoot()
    T.logged(mark, { FLOW.REFUSED })
    T.eq(Sim.BuildProfileScreen({}).started, false, "the picker is shown")
    T.logged(mark, { FLOW.REFUSED }, "nothing more")
    T.eq(VellHasProfileScreen(), false, "no screen")
    T.eq(Sim.EntryPatched("sgg::RemoteProfileScreen::SetupProfiles"), false, "set-up not patched")
    T.eq(Sim.EntryPatched("sgg::ProgressManager::SaveValidCheckpoint"), false, "checkpoint not patched")
    T.eq(Sim.Checkpoint(), 0, "saves reach the game")
    T.eq(Sim.SavesWritten(), saves + 1, "written")
  end)
else
  T.case("the boot works through the decorated names", function()
    local mark, saves = T.mark(), Sim.SavesWritten()
    VellRequestSaveFreeBoot()
    T.eq(Sim.BuildProfileScreen({}).started, true, "booted")
    T.eq(Sim.Checkpoint(), 3, "blocked")
    T.eq(Sim.SavesWritten(), saves, "nothing written")
    VellReleaseSaveBlock()
    local lines = T.since(mark)
    T.eq(lines[#lines], FLOW.released(2), "released")
  end)
end

T.finish()
