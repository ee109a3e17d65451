VellResumeGC()
VellSetPlayerController(1, 9)
VellGetInputMethodGamepad(7)
Sim.Setup{ inputMethods = { 0, false } }
VellSetPlayerController(1, 257)
