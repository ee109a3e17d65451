-- A swap inside another.
VellSetCurrentMainPlayer(1)
VellSetCurrentMainPlayer(1)
VellResetCurrentMainPlayer()
VellResetCurrentMainPlayer()
print("brackets closed")
