-- A main-player swap held across a yield.
VellResumeGC()
local co = coroutine.wrap(function()
  VellSetCurrentMainPlayer(1)
  coroutine.yield()
  VellResetCurrentMainPlayer()
end)
co()
co()
