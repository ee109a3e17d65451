local helpers = require("lib.helpers")
local versus = require("versus")
local player, unit = versus.addSecondPlayer()
helpers.expect(player == 2, "the second player is player 2")
helpers.expect(unit, "the second player has a hero")
print("passing: player 2's hero is unit " .. tostring(unit))
-- What a report must carry escaped: markup, and a byte that is no UTF-8.
print("passing: markup <&\"> and a stray byte \255")
