-- A million calls through one hooked game function (FUNCTION, from the
-- prelude); afterwards its patch is in place and the plug-in still works.
-- GameSim's check after unload shows the saved bytes are the game's own.
VellCreatePlayer()
Sim.Repeat(FUNCTION, CALLS)

T.case("patched and working after the soak", function()
  T.eq(Sim.EntryPatched(FUNCTION), true, "patched")
  Sim.DefineAnimation("Idle")
  Sim.DefineAnimation("Idle_P1")
  T.eq(VellSetAnimationSwap(1, "Idle", "Idle_P1"), true, "set")
  T.eq(Sim.Animate(0, "set", "Idle"), "Idle_P1", "swap applies")
  T.eq(Sim.MagnetismUpdate({ table = { VellOwnerPlayerId = 2 } }).main, 1, "retarget applies")
  T.eq(Sim.Player(0).id, 0, "main player restored")
  local mark = T.mark()
  VellSetCurrentMainPlayer(2)
  VellResetCurrentMainPlayer()
  T.logged(mark, {}, "swap depth balanced over the soak")
end)

T.finish()
