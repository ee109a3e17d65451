-- os.exit from a checkpoint save's `during`: the run ends once.
VellResumeGC()
Sim.Checkpoint{ during = function() os.exit(7) end }
print("not reached")
