-- Per-player animation swaps inside the game's own name-swap lookups.
for _, name in ipairs({ "Idle", "Idle_P1", "Idle_P2", "Idle_P3", "HeroMove", "HeroMove_P2",
  "Walk", "Run", "Sprint", "123" }) do
  Sim.DefineAnimation(name)
end
Sim.DefineAnimation("NoData", false)
local UNIT = 0x200111

-- Must run first: no hero has been animated yet.
T.case("player 1's swaps apply before any hero is animated", function()
  T.eq(VellSetAnimationSwap(1, "Idle", "Idle_P1"), true, "set")
  T.eq(Sim.NameSwap("Idle"), "Idle_P1", "by name id")
  T.eq(Sim.NameSwap("Walk"), "Walk", "no entry: the game's answer")
end)

Sim.Setup({})
VellCreatePlayer()
VellCreatePlayerUnit(2)

T.case("the animated hero's player picks the table", function()
  VellSetAnimationSwap(2, "Idle", "Idle_P2")
  T.eq(Sim.Animate(1, "set", "Idle"), "Idle_P2", "player 2's hero")
  T.eq(Sim.NameSwap("Idle"), "Idle_P2", "later lookups stay with player 2")
  T.eq(Sim.Animate(0, "set", "Idle"), "Idle_P1", "player 1's hero")
  T.eq(Sim.NameSwap("Idle"), "Idle_P1", "and back to player 1")
end)

-- The game sets the blend animation first, through SetAnimation's own entry,
-- while the outer call runs: that inner call runs unhooked.
T.case("a set that calls itself for its blend", function()
  VellSetAnimationSwap(2, "Walk", "Sprint")
  local applied, blend = Sim.Animate(1, "set", "Idle", "Walk")
  T.eq(applied, "Idle_P2", "the outer call with player 2's swap")
  T.eq(blend, "Sprint", "the inner call's look-up with the same player's")
  T.eq(Sim.Animate(0, "set", "Idle", "Walk"), "Idle_P1", "player 1's hero")
  T.eq(select(2, Sim.Animate(0, "set", "Idle", "Walk")), "Walk", "its blend: player 1 has no Walk swap")
  T.eq(VellRemoveAnimationSwap(2, "Walk"), true, "removed")
end)

T.case("objects that are not handled leave the current player", function()
  Sim.Animate(1, "set", "Idle")
  T.eq(Sim.AnimateObject({ kind = 7, owner = 0, name = "Idle" }), "Idle_P2", "other kind")
  T.eq(Sim.AnimateObject({ kind = UNIT, name = "Idle" }), "Idle_P2", "no owner")
  T.eq(Sim.AnimateObject({ kind = UNIT, owner = 0, name = "Idle" }), "Idle_P1", "handled object")
end)

T.case("play-move and its query use the by-data lookup", function()
  VellSetAnimationSwap(2, "HeroMove", "HeroMove_P2")
  T.eq(Sim.Animate(1, "move"), "HeroMove_P2", "move of player 2")
  T.eq(Sim.Animate(1, "query"), true, "query")
  T.eq(Sim.NameSwapData("HeroMove"), "HeroMove_P2", "by data")
  T.eq(Sim.Animate(0, "move"), "HeroMove", "move of player 1")
  T.eq(Sim.Animate(0, "query"), true, "query of player 1")
  T.eq(Sim.NameSwapData("Idle"), "Idle_P1", "by data, player 1")
end)

T.case("a replacement without animation data keeps the game's answer", function()
  Sim.Animate(1, "query")
  T.eq(VellSetAnimationSwap(2, "HeroMove", "NoData"), true, "set")
  T.eq(Sim.NameSwapData("HeroMove"), "HeroMove", "by data")
  T.eq(Sim.NameSwap("HeroMove"), "NoData", "by name id")
  T.eq(Sim.NameSwapData("NoData"), nil, "a name without data")
  VellSetAnimationSwap(2, "HeroMove", "HeroMove_P2")
end)

T.case("the table overrides the game's own swap", function()
  Sim.SetGameSwap("Walk", "Run")
  Sim.Animate(1, "set", "Idle")
  T.eq(Sim.NameSwap("Walk"), "Run", "the game's swap")
  T.eq(Sim.NameSwapData("Walk"), "Run", "the game's swap by data")
  VellSetAnimationSwap(2, "Walk", "Sprint")
  T.eq(Sim.NameSwap("Walk"), "Sprint", "by name id")
  T.eq(Sim.NameSwapData("Walk"), "Sprint", "by data")
end)

T.case("the second replacement wins; players keep their own", function()
  VellSetAnimationSwap(1, "Walk", "Idle_P1")
  VellSetAnimationSwap(2, "Walk", "Idle_P2")
  VellSetAnimationSwap(2, "Walk", "Idle_P3")
  T.eq(Sim.Animate(1, "set", "Walk"), "Idle_P3", "player 2")
  T.eq(Sim.Animate(0, "set", "Walk"), "Idle_P1", "player 1")
end)

T.case("a swapped-in main player animates as player index 0", function()
  VellSetCurrentMainPlayer(2)
  local applied = Sim.Animate(1, "set", "Idle")
  VellResetCurrentMainPlayer()
  T.eq(applied, "Idle_P1", "player 2's index reads 0 during the swap")
end)

T.case("remove", function()
  Sim.Animate(0, "set", "Idle")
  T.eq(VellRemoveAnimationSwap(1, "Walk"), true, "remove an entry")
  T.eq(Sim.NameSwap("Walk"), "Run", "the game's answer again")
  T.eq(VellRemoveAnimationSwap(1, "Walk"), true, "remove again: no entry")
  T.eq(VellRemoveAnimationSwap(1, "Unknown"), false, "unknown name")
  T.eq(VellRemoveAnimationSwap(0, "Idle"), false, "player 0")
end)

T.case("unknown names leave the table as it was", function()
  Sim.Animate(0, "set", "Idle")
  T.eq(VellSetAnimationSwap(1, "Idle", "Unknown"), false, "unknown replacement")
  T.eq(VellSetAnimationSwap(1, "Unknown", "Idle"), false, "unknown source")
  T.eq(Sim.NameSwap("Idle"), "Idle_P1", "entry kept")
end)

T.case("a name with a zero byte is no name of the game's", function()
  Sim.DefineAnimation("Run")
  for _, args in ipairs({ { "Idle\0junk", "Run" }, { "Idle", "Run\0" } }) do
    T.eq(VellSetAnimationSwap(1, args[1], args[2]), false, args[1] .. " -> " .. args[2])
    T.eq(Sim.NameSwap("Idle"), "Idle_P1", "the entry is left as it was")
  end
  T.eq(VellRemoveAnimationSwap(1, "Idle\0junk"), false, "remove")
  T.eq(Sim.NameSwap("Idle"), "Idle_P1", "still there")
end)

T.case("player numbers", function()
  for _, n in ipairs({ 0, -1, 6, 7.5, 0.5, 0 / 0, math.huge, -math.huge, 2 ^ 64 }) do
    T.eq(VellSetAnimationSwap(n, "Idle", "Idle_P3"), false, "player " .. tostring(n))
    T.eq(VellRemoveAnimationSwap(n, "Idle"), false, "remove for " .. tostring(n))
  end
  T.eq(VellSetAnimationSwap(5, "Idle", "Idle_P3"), true, "player 5 is index 4")
  Sim.Animate(0, "set", "Idle")
  T.eq(VellSetAnimationSwap(1.9, "Run", "Idle_P3"), true, "1.9 is player 1")
  T.eq(Sim.NameSwap("Run"), "Idle_P3", "applied to player 1")
  T.eq(VellSetAnimationSwap("1", 123, "Idle_P2"), true, "numbers as strings")
  T.eq(Sim.NameSwap("123"), "Idle_P2", "the number's string form")
end)

T.case("argument errors", function()
  local set, remove = VellSetAnimationSwap, VellRemoveAnimationSwap
  T.raises("VellSetAnimationSwap: argument 1 must be a number", set)
  T.raises("VellSetAnimationSwap: argument 1 must be a number", set, "one", "Idle", "Idle_P1")
  T.raises("VellSetAnimationSwap: argument 1 must be a number", set, nil, {}, {})
  T.raises("VellSetAnimationSwap: argument 2 must be a string", set, 1, nil, "Idle_P1")
  T.raises("VellSetAnimationSwap: argument 2 must be a string", set, 1, {}, "Idle_P1")
  T.raises("VellSetAnimationSwap: argument 3 must be a string", set, 1, "Idle")
  T.raises("VellSetAnimationSwap: argument 3 must be a string", set, 1, "Idle", true)
  T.raises("VellRemoveAnimationSwap: argument 1 must be a number", remove, "x", "Idle")
  T.raises("VellRemoveAnimationSwap: argument 1 must be a number", remove)
  T.raises("VellRemoveAnimationSwap: argument 2 must be a string", remove, 1)
  T.raises("VellRemoveAnimationSwap: argument 2 must be a string", remove, 1, print)
  Sim.Animate(0, "set", "Idle")
  T.eq(Sim.NameSwap("Idle"), "Idle_P1", "nothing changed")
end)

T.case("the game's reset empties every table", function()
  local resets = Sim.State().animationResets
  Sim.ResetAnimations()
  T.eq(Sim.State().animationResets, resets + 1, "the game's own reset ran")
  T.eq(Sim.Animate(0, "set", "Idle"), "Idle", "player 1")
  T.eq(Sim.Animate(1, "set", "Idle"), "Idle", "player 2")
  T.eq(Sim.Animate(1, "move"), "HeroMove", "player 2 by data")
  T.eq(Sim.NameSwap("Walk"), "Run", "the game's own swap stays")
  T.eq(VellSetAnimationSwap(2, "Idle", "Idle_P2"), true, "set again")
  T.eq(Sim.NameSwap("Idle"), "Idle_P2", "applies again")
end)

T.case("an owner at index 5 or more leaves the current player", function()
  Sim.Setup({ players = { true, true, false, false, false, true } })
  VellSetAnimationSwap(2, "Idle", "Idle_P2")
  T.eq(Sim.AnimateObject({ kind = UNIT, owner = 1, name = "Idle" }), "Idle_P2", "slot 1")
  T.eq(Sim.AnimateObject({ kind = UNIT, owner = 5, name = "Idle" }), "Idle_P2", "slot 5")
end)

T.case("every hooked entry carries its patch again", function()
  for _, name in ipairs({ "sgg::Thing::SetAnimation", "sgg::Unit::PlayMoveAnimation",
    "sgg::Unit::IsPlayingMoveAnimation", "sgg::AnimationManager::GetNameSwap(HashGuid)",
    "sgg::AnimationManager::GetNameSwap(AnimationData)", "sgg::AnimationManager::Reset" }) do
    T.eq(Sim.EntryPatched(name), true, name)
  end
end)

T.finish()
