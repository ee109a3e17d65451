-- The game exits while one of its threads is inside a hooked function run
-- in place (its patch lifted around each call, under the code-write lock).
Sim.Spin("AnimationManager::Reset")
while Sim.SpinCalls() < 2000 do end
print("exiting")
Sim.Exit(7)
