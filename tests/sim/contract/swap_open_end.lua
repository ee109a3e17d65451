-- A swap left open when the scripts end.
VellSetCurrentMainPlayer(1)
