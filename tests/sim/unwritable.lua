-- Game code that cannot be made writable while the game runs
-- (Sim.Unwritable): the patches, written at start-up, need no write then.
local UPDATE, RESET = "sgg::App::Update", "sgg::AnimationManager::Reset"

T.case("a quit needs no write into the frame update", function()
  Sim.Unwritable(UPDATE)
  local mark = T.mark()
  T.eq(VellQuitToMenu(), true, "armed")
  T.logged(mark, { "quit-to-menu: armed for the next frame entry" })
  local before = Sim.State()
  Sim.Frame()
  T.eq(Sim.State().worldResets, before.worldResets + 1, "and the quit runs")
  Sim.Unwritable(UPDATE, false)
  Sim.Setup({})
end)

-- The animation reset, whose first bytes no patch can leave in place, runs
-- from a copy of the whole function: its calls write nothing either.
T.case("a hooked call needs no write into its function", function()
  Sim.DefineAnimation("Idle")
  Sim.DefineAnimation("Idle_P1")
  T.eq(VellSetAnimationSwap(1, "Idle", "Idle_P1"), true, "a swap")
  local resets, holds = Sim.State().animationResets, Sim.ThreadHolds()
  Sim.Unwritable(RESET)
  local mark = T.mark()
  Sim.ResetAnimations()
  T.eq(#T.since(mark), 0, "nothing logged")
  T.eq(Sim.State().animationResets, resets + 1, "the game's reset ran")
  T.eq(Sim.Animate(0, "set", "Idle"), "Idle", "and the plug-in's, which emptied the swaps")
  T.eq(Sim.EntryPatched(RESET), true, "still hooked")
  T.eq(Sim.ThreadHolds(), holds, "no thread held")
  Sim.Unwritable(RESET, false)
end)

T.finish()
