-- A plug-in call that ended in its argument error, caught: a later fault
-- is under no plug-in call.
VellResumeGC()
pcall(VellSetPlayerController, 2, "second pad")
Sim.CatchFaults(false)
Sim.FailNext("App::Update")
Sim.Frame()
