-- The save block lifted mid-match: the next checkpoint writes the save.
VellResumeGC()
VellRequestSaveFreeBoot()
Sim.BuildProfileScreen()
VellReleaseSaveBlock()
Sim.Checkpoint()
