-- A plug-in call whose argument error ends the scripts: the game's calls
-- after the plug-in stopped run under no plug-in call.
VellResumeGC()
Sim.CatchFaults(false)
Sim.FailNext("App::Update")
VellSetPlayerController(2, "second pad")
