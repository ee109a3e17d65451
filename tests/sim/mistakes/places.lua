VellResumeGC()
pcall(VellGetPlayerGamepad, 4)
local get = VellGetPlayerGamepad
get(5)
local function ask(n) return VellGetPlayerGamepad(n) end
ask(6)
VellSetAnimationSwap(1, string.rep("x", 220000), "Idle")
