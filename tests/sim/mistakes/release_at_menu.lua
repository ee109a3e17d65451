-- The block lifted back at the menu, as it should be: saves then are the
-- player's own.
VellResumeGC()
VellRequestSaveFreeBoot()
Sim.BuildProfileScreen()
VellQuitToMenu()
Sim.Frame()
VellReleaseSaveBlock()
Sim.Checkpoint()
assert(Sim.State().screen == "main-menu" and Sim.SavesWritten() == 1)
print("saved at the menu")
