-- A call whose coroutine holds no line of the script's is placed by the
-- line that resumed it, in the coroutine that did.
VellResumeGC()
local outer = coroutine.wrap(function()
  coroutine.wrap(VellGetPlayerGamepad)(4)
end)
outer()
local co = coroutine.create(function()
  coroutine.resume(coroutine.create(VellGetPlayerGamepad), 5)
end)
coroutine.resume(co)
