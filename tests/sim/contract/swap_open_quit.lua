-- A swap left open at the quit.
VellSetCurrentMainPlayer(1)
VellQuitToMenu()
