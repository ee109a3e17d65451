-- A player number that names no player.
print(string.format("returned %s", tostring(VellGetPlayerGamepad(4))))
