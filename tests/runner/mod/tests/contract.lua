local versus = require("versus")
versus.addSecondPlayer()
VellSetCurrentMainPlayer(2)
Sim.Frame() -- the swap is still open at the end of this frame
