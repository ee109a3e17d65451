-- The collector resumed, then stopped again by the script itself.
VellResumeGC()
collectgarbage("stop")
print("loaded")
