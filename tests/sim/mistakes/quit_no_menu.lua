-- A quit with no save-free boot earlier: the world resets, no menu comes.
VellResumeGC()
VellQuitToMenu()
Sim.Frame()
