-- Interface version 0: one line, nothing installed, nothing patched; the Lua
-- functions are still there and fail as values.
T.case("only the refusal line before Lua start-up", function()
  T.logged(0, {
    "HadesModInit - mod-extension API version too old; aborting load",
    "HadesModLuaCreated - game Lua state ready; init.lua will register the Versus gamemode",
    "gc-guard: incremental GC stopped for the bulk script load",
    "HadesModStart",
  })
end)

T.case("no game function is patched", function()
  for _, name in ipairs({ "sgg::Thing::SetAnimation", "luaL_loadbufferx",
    "sgg::MagnetismSystem::UpdateThing", "sgg::RemoteProfileScreen::SetupProfiles",
    "sgg::ProgressManager::SaveValidCheckpoint", "sgg::App::Update" }) do
    T.eq(Sim.EntryPatched(name), false, name)
  end
end)

T.case("operations over the empty game-address table fail as values", function()
  T.eq(VellCreatePlayer(), false, "VellCreatePlayer")
  T.eq(VellGetPlayersCount(), 0, "VellGetPlayersCount")
  T.eq(VellHasPlayer(1), false, "VellHasPlayer")
  T.eq(VellGetInputMethodsCount(), 0, "VellGetInputMethodsCount")
  T.eq(VellGetPlayerGamepad(1), -1, "VellGetPlayerGamepad")
  T.eq(VellCreatePlayerUnit(2), false, "VellCreatePlayerUnit")
  T.eq(VellSetAnimationSwap(1, "A", "B"), false, "VellSetAnimationSwap")
  VellSetCurrentMainPlayer(2)
  VellResetCurrentMainPlayer()
  T.eq(Sim.Player(0).id, 0, "main player untouched")
  T.eq(VellMagnetismRetargetEnabled(), false, "magnetism")
  T.eq(VellQuitToMenu(), false, "VellQuitToMenu")
  T.eq(VellHasProfileScreen(), false, "VellHasProfileScreen")
end)

T.finish()
