-- A coroutine's own hook is out of the watcher's reach: the run still ends.
coroutine.wrap(function()
  while true do end
end)()
