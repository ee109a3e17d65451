-- A script with a misspelt VellGame function and a misspelt Sim field, for
-- the luacheck test.
local p2 = VellCreatePlayr()
if p2 then VellSetPlayerController(p2, 1) end
Sim.Frmae()
Sim.Frame()
