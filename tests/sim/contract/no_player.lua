-- A player number that names no player.
print(string.format("returned %s", tostring(VellSetAnimationSwap(4, "Idle", "Walk"))))
