-- The same, the call made in a checkpoint save's `during`, and the save
-- faulting after it returned.
VellResumeGC()
Sim.CatchFaults(false)
Sim.FailNext("ProgressManager::SaveValidCheckpoint")
Sim.Checkpoint{ during = function() VellSetPlayerController(2, "second pad") end }
