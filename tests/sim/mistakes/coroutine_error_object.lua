-- An error object raised in a coroutine, carried out through two functions
-- of coroutine.wrap's: placed where it was raised.
VellResumeGC()
local inner = coroutine.wrap(function()
  error({ code = 7 })
end)
local outer = coroutine.wrap(function() inner() end)
outer()
