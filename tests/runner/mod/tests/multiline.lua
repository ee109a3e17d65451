-- An error whose message runs over lines: its first line names the place.
local function expectAll(failures)
  if #failures > 0 then error(table.concat(failures, "\n"), 2) end
end
expectAll({ "the second player has no hero", "player 2 has no gamepad" })
