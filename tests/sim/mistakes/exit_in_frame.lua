-- os.exit from a frame's callback: the run ends once, with its status.
VellResumeGC()
Sim.OnFrame(function() os.exit(7) end)
Sim.Frame()
print("not reached")
