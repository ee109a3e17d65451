-- The same, the call made in a coroutine that the error ended.
VellResumeGC()
pcall(coroutine.wrap(function() VellSetPlayerController(2, "second pad") end))
Sim.CatchFaults(false)
Sim.FailNext("App::Update")
Sim.Frame()
