-- The same two faults, caught by the game: the run goes on.
Sim.DefineAnimation("Idle")
Sim.FailNext("Thing::SetAnimation")
assert(not pcall(Sim.Animate, 0, "set", "Idle"))
assert(not pcall(Sim.MagnetismUpdate, { gone = true }))
print("both caught")
