-- The plug-in's own code faults during a call (a plug-in built to).
VellResumeGC()
