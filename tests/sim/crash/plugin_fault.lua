-- The game hands the hooked update a thing whose memory is gone: the
-- plug-in's callback faults reading it, and nobody handles it.
Sim.CatchFaults(false)
Sim.MagnetismUpdate({ gone = true })
print("not reached")
