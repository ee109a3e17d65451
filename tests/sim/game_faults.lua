-- A hooked game function that faults (Sim.FailNext): the game catches the
-- fault, and the hook works on the next call.
for _, name in ipairs({ "Idle", "Idle_P1", "HeroMove", "HeroMove_P1" }) do Sim.DefineAnimation(name) end
VellSetAnimationSwap(1, "Idle", "Idle_P1")
VellSetAnimationSwap(1, "HeroMove", "HeroMove_P1")
local skull = { VellOwnerPlayerId = 1 }

local cases = {
  { "Thing::SetAnimation", function() return Sim.Animate(0, "set", "Idle") end, "Idle_P1" },
  { "Unit::PlayMoveAnimation", function() return Sim.Animate(0, "move") end, "HeroMove_P1" },
  { "Unit::IsPlayingMoveAnimation", function() return Sim.Animate(0, "query") end, true },
  { "AnimationManager::GetNameSwap(HashGuid)", function() return Sim.NameSwap("Idle") end, "Idle_P1" },
  { "AnimationManager::GetNameSwap(AnimationData)", function() return Sim.NameSwapData("HeroMove") end,
    "HeroMove_P1" },
  { "MagnetismUpdate", function() return Sim.MagnetismUpdate({ table = skull }).main end, 0,
    "MagnetismSystem::UpdateThing" },
}

for _, c in ipairs(cases) do
  local what, call, expected, fault = c[1], c[2], c[3], c[4] or c[1]
  T.case(what, function()
    Sim.FailNext(fault)
    local ok, err = pcall(call)
    T.eq(ok, false, "the call faulted")
    T.truthy(tostring(err):find("the game crashed", 1, true), "caught by the game: " .. tostring(err))
    T.eq(call(), expected, "the next call runs with the plug-in's callbacks")
  end)
end

T.case("AnimationManager::Reset", function()
  local resets = Sim.State().animationResets
  Sim.FailNext("AnimationManager::Reset")
  T.eq(pcall(Sim.ResetAnimations), false, "the reset faulted")
  T.eq(Sim.EntryPatched("sgg::AnimationManager::Reset"), true, "its patch stays")
  Sim.ResetAnimations()
  T.eq(Sim.State().animationResets, resets + 1, "the next reset runs")
  T.eq(Sim.Animate(0, "set", "Idle"), "Idle", "with the plug-in's callback")
end)

T.finish()
