-- The game exits while one of its threads is inside a hooked function (the
-- animation reset, run from a copy of the whole function).
Sim.Spin("AnimationManager::Reset")
while Sim.SpinCalls() < 2000 do end
print("exiting")
Sim.Exit(7)
