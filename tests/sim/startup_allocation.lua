-- Start-up with one of the plug-in's allocations failing (GameSim's
-- --fail-allocation): start-up goes on, the log holds only lines it may
-- hold, and the plug-in works afterwards.
local known = {
  ["lua load guard: luaL_loadbufferx load-corruption guard installed"] = true,
  ["profile-boot: armed - RemoteProfileScreen::SetupProfiles hooked, late StartOrContinueGame resolved (save-free Versus boot enabled)"] = true,
  ["quit-to-menu: armed (symbols resolved; detour installs per request)"] = true,
  ["hook engine: sgg::Unit::PlayMoveAnimation takes a 5-byte patch to a relay (for the 12-byte one: a branch back into its first bytes)"] = true,
  ["hook engine: sgg::AnimationManager::Reset is copied whole, its entry patched to the copy (for the 12-byte patch alone: a branch back into its first bytes)"] = true,
  ["animation swaps: per-player hooks installed"] = true,
  ["magnetism: per-owner Skull ammo magnetism retarget installed"] = true,
  ["HadesModInit - VELL native plugin loaded under Hell2Modding + mod-extension (coexistence spike)"] = true,
  ["hook engine: the plug-in stays loaded until the game exits (its patches lead into it)"] = true,
  ["HadesModLuaCreated - game Lua state ready; init.lua will register the Versus gamemode"] = true,
  ["gc-guard: incremental GC stopped for the bulk script load"] = true,
  ["HadesModStart"] = true,
}
local installers = { "InstallLuaLoadCorruptionGuard", "InstallProfileBootHook",
  "InstallQuitToMenuHook", "InstallAnimationSwapHooks", "InstallMagnetismHook" }
for _, name in ipairs(installers) do
  known["HadesModInit - out of memory in " .. name .. "; that feature is left as it stood"] = true
end

local failed = Sim.FailedAllocations()
if failed == 1 then
  T.case("only start-up's own lines", function()
    for _, line in ipairs(T.log()) do T.truthy(known[line], "known line: " .. line) end
  end)
  T.case("the players work afterwards", function()
    T.eq(VellCreatePlayer(), 2, "second player")
    T.eq(VellCreatePlayerUnit(2), 39999, "its hero")
    T.eq(Sim.Unit(39999).template, Sim.Unit(1000).template, "cloned")
  end)
  T.finish()
end
print("failed allocations: " .. failed)
