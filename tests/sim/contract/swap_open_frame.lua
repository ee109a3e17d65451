-- A swap left open across a frame.
VellCreatePlayer()
VellSetCurrentMainPlayer(2)
Sim.Frame()
