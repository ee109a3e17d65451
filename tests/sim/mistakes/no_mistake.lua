-- What looks near the mistakes but is none: a swap closed before the yield,
-- the collector stopped by the script and resumed, a quit with no boot that
-- was never asked for, an input method of the list.
local co = coroutine.wrap(function()
  VellSetCurrentMainPlayer(1)
  VellResetCurrentMainPlayer()
  coroutine.yield()
end)
co()
co()
collectgarbage("stop")
VellResumeGC()
VellSetPlayerController(1, 1)
VellGetInputMethodGamepad("0")
Sim.Frame()
print("no mistake")
