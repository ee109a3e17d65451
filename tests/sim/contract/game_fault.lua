-- A game function that faults under a plug-in call, with no handler.
VellCreatePlayer()
Sim.FailNext("SpawnUnit")
VellCreatePlayerUnit(2)
