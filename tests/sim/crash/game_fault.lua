-- A game function faults during its hooked call and nobody handles it.
Sim.DefineAnimation("Idle")
Sim.CatchFaults(false)
Sim.FailNext("Thing::SetAnimation")
Sim.Animate(0, "set", "Idle")
print("not reached")
