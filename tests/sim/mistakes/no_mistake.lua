-- What looks near the mistakes but is none: a swap closed before the yield,
-- a generator's yields inside a swap,
-- the collector stopped by the script and resumed, a quit with no boot that
-- was never asked for, an input method of the list, the list's empty entries
-- asked for.
local co = coroutine.wrap(function()
  VellSetCurrentMainPlayer(1)
  VellResetCurrentMainPlayer()
  coroutine.yield()
end)
co()
co()
-- A generator inside a swap: its yields return to the stretch, which resets
-- the swap before anything waits. A yield of the main thread only fails.
local function each(list)
  return coroutine.wrap(function()
    for _, v in ipairs(list) do coroutine.yield(v) end
  end)
end
VellSetCurrentMainPlayer(1)
local sum = 0
for v in each({ 1, 2, 3 }) do sum = sum + v end
assert(not pcall(coroutine.yield))
VellResetCurrentMainPlayer()
assert(sum == 6)
collectgarbage("stop")
VellResumeGC()
VellSetPlayerController(1, 1)
VellGetInputMethodGamepad("0")
Sim.Frame()
-- The input methods listed as the reference lists them: the count takes
-- in the empty entries, whose gamepad is -1.
Sim.Setup{ inputMethods = { 0, false, 1 } }
local gamepads = {}
for m = 0, VellGetInputMethodsCount() - 1 do
  gamepads[#gamepads + 1] = VellGetInputMethodGamepad(m)
end
assert(table.concat(gamepads, " ") == "0 -1 1", table.concat(gamepads, " "))
print("no mistake")
