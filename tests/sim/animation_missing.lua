-- Start-up with one hook symbol hidden (MISSING names its log name, or "all"
-- for no resolver at all): its line, then the partial line; the rest works.
local missing = MISSING
local order = { "sgg::Thing::SetAnimation", "sgg::Unit::PlayMoveAnimation",
  "sgg::Unit::IsPlayingMoveAnimation", "sgg::AnimationManager::GetNameSwap(HashGuid)",
  "sgg::AnimationManager::GetNameSwap(AnimationData)", "sgg::AnimationManager::Reset" }

T.case("missing-symbol lines, then the partial line", function()
  local expected = {}
  for _, name in ipairs(order) do
    if missing == "all" or missing == name then
      expected[#expected + 1] = "animation swaps: missing symbol " .. name
    end
  end
  expected[#expected + 1] = "animation swaps: one or more hooks missing; per-player swaps partial"
  local lines, got = T.log(), {}
  for _, line in ipairs(lines) do
    if line:find("^animation swaps: ") then got[#got + 1] = line end
  end
  for i = 1, math.max(#got, #expected) do T.eq(got[i], expected[i], "line " .. i) end
end)

T.case("the hidden hook is absent, the others work", function()
  for _, name in ipairs({ "Idle", "Idle_P2", "HeroMove", "HeroMove_P2" }) do Sim.DefineAnimation(name) end
  VellCreatePlayer()
  VellCreatePlayerUnit(2)
  VellSetAnimationSwap(2, "Idle", "Idle_P2")
  VellSetAnimationSwap(2, "HeroMove", "HeroMove_P2")
  for _, name in ipairs(order) do
    local patched = Sim.EntryPatched(name)
    T.eq(patched, missing ~= "all" and missing ~= name, name .. " patched")
  end
  local set = Sim.Animate(1, "set", "Idle")
  local move = Sim.Animate(1, "move")
  if missing == "all" or missing == order[4] then
    T.eq(set, "Idle", "set without the by-id hook")
  elseif missing == order[1] then
    T.eq(set, "Idle", "set records no owner: player 1's table is used")
  else
    T.eq(set, "Idle_P2", "set")
  end
  if missing == "all" or missing == order[5] then
    T.eq(move, "HeroMove", "move without the by-data hook")
  else
    T.eq(move, "HeroMove_P2", "move")
  end
  Sim.ResetAnimations()
  local afterReset = Sim.NameSwap("Idle")
  if missing == order[6] then
    T.eq(afterReset, "Idle_P2", "tables are never emptied without the reset hook")
  elseif missing ~= "all" and missing ~= order[4] then
    T.eq(afterReset, "Idle", "emptied by the reset")
  end
end)

T.finish()
