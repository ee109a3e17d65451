-- Start-up with every game symbol present: the installers' lines in their
-- order, then the loaded line, the Lua-ready line and the collector pause.
T.case("start-up lines in order", function()
  local lines = T.log()
  local expected = {
    "lua load guard: luaL_loadbufferx load-corruption guard installed",
    "profile-boot: armed - RemoteProfileScreen::SetupProfiles hooked, late StartOrContinueGame resolved (save-free Versus boot enabled)",
    "quit-to-menu: armed (symbols resolved; detour installs per request)",
    -- The game's move animation loops back into bytes 5 to 11, its
    -- animation reset into its first 5 (a copy of all of it runs).
    "hook engine: sgg::Unit::PlayMoveAnimation takes a 5-byte patch to a relay (for the 12-byte one: a branch back into its first bytes)",
    "hook engine: sgg::AnimationManager::Reset is copied whole, its entry patched to the copy (for the 12-byte patch alone: a branch back into its first bytes)",
    "animation swaps: per-player hooks installed",
    "magnetism: per-owner Skull ammo magnetism retarget installed",
    "HadesModInit - VELL native plugin loaded under Hell2Modding + mod-extension (coexistence spike)",
    "hook engine: the plug-in stays loaded until the game exits (its patches lead into it)",
    "HadesModLuaCreated - game Lua state ready; init.lua will register the Versus gamemode",
    "gc-guard: incremental GC stopped for the bulk script load",
    "HadesModStart",
  }
  T.logged(0, expected)
end)

T.case("the 22 globals exist as plain functions", function()
  local names = { "VellCreatePlayer", "VellCreatePlayerUnit", "VellClearPlayerUnit",
    "VellSetPlayerGamepad", "VellSetPlayerController", "VellRemovePlayerUnit",
    "VellGetPlayersCount", "VellHasPlayer", "VellGetInputMethodsCount",
    "VellGetPlayerControllerIndex", "VellGetPlayerGamepad", "VellGetInputMethodGamepad",
    "VellSetCurrentMainPlayer", "VellResetCurrentMainPlayer", "VellMagnetismRetargetEnabled",
    "VellSetAnimationSwap", "VellRemoveAnimationSwap", "VellRequestSaveFreeBoot",
    "VellHasProfileScreen", "VellReleaseSaveBlock", "VellQuitToMenu", "VellResumeGC" }
  for _, name in ipairs(names) do
    T.eq(type(_G[name]), "function", name)
    T.eq(debug.getupvalue(Sim.Registered(name), 1), nil, name .. " upvalue")
  end
end)

T.case("the collector is stopped after registration", function()
  T.eq(Sim.GcRunning(), false, "collector running")
end)

T.case("every hooked entry carries its patch", function()
  for _, name in ipairs({ "sgg::Thing::SetAnimation", "sgg::Unit::PlayMoveAnimation",
    "sgg::Unit::IsPlayingMoveAnimation", "sgg::AnimationManager::GetNameSwap(HashGuid)",
    "sgg::AnimationManager::GetNameSwap(AnimationData)", "sgg::AnimationManager::Reset",
    "luaL_loadbufferx", "sgg::MagnetismSystem::UpdateThing",
    "sgg::RemoteProfileScreen::SetupProfiles", "sgg::ProgressManager::SaveValidCheckpoint",
    "sgg::App::Update" }) do
    T.eq(Sim.EntryPatched(name), true, name)
  end
end)

-- With game threads inside the patched functions (BUSY), a hold that finds
-- one in bytes to be replaced, or about to return into them, is made again.
T.case("start-up held the game's threads once, for every patch", function()
  if BUSY then
    T.truthy(Sim.ThreadHolds() >= 1 and Sim.ThreadHolds() <= 50, "holds: " .. Sim.ThreadHolds())
  else
    T.eq(Sim.ThreadHolds(), 1, "holds")
  end
end)

T.finish()
