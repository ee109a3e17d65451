-- A game fault under a plug-in call: its line names the call's place whole.
VellResumeGC()
VellCreatePlayer()
Sim.FailNext("SpawnUnit")
VellCreatePlayerUnit(2)
