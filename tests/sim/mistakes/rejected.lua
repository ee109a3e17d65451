-- A call the plug-in rejects with its argument error, caught by the
-- script: that error is all, so the run goes on even when strict.
VellResumeGC()
local ok, err = pcall(VellSetPlayerController, 2, "second pad")
assert(not ok and err:find("VellSetPlayerController: argument 2 must be a number", 1, true))
print("caught: " .. err)
