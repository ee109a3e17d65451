-- The mod's own code, found through --lua-path: a second player with a hero.
local versus = {}

function versus.addSecondPlayer()
  local player = VellCreatePlayer()
  if not player then return nil end
  return player, VellCreatePlayerUnit(player)
end

return versus
