-- A corrupt slot planted before a load the guard does not sweep (a mod's own
-- chunk name): the collector meets it, and the run ends with the fault line.
local t = { 1 }
Sim.CorruptSlot(t, 1, 8)
Sim.LoadChunk("MyModData", "return 1")
collectgarbage("collect")
print("survived")
