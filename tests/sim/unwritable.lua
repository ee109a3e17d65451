-- Game code that cannot be made writable while the game runs
-- (Sim.Unwritable): the quit's patch, written at start-up, needs no write
-- then; the patch lifted per call does.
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

-- The animation reset runs in place, its patch lifted for each call.
T.case("a patch that cannot be lifted skips the call", function()
  Sim.DefineAnimation("Idle")
  Sim.DefineAnimation("Idle_P1")
  T.eq(VellSetAnimationSwap(1, "Idle", "Idle_P1"), true, "a swap")
  local resets = Sim.State().animationResets
  Sim.Unwritable(RESET)
  local mark = T.mark()
  Sim.ResetAnimations()
  Sim.ResetAnimations()
  T.logged(mark, { "hook engine: sgg::AnimationManager::Reset could not have its patch lifted; its call was skipped" }, "logged once")
  T.eq(Sim.State().animationResets, resets, "the game's reset did not run")
  T.eq(Sim.Animate(0, "set", "Idle"), "Idle_P1", "nor did the plug-in's")
  T.eq(Sim.EntryPatched(RESET), true, "still hooked")
  Sim.Unwritable(RESET, false)
  Sim.ResetAnimations()
  T.eq(Sim.State().animationResets, resets + 1, "the next reset runs")
  T.eq(Sim.Animate(0, "set", "Idle"), "Idle", "with the plug-in's")
end)

T.finish()
