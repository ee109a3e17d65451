-- A script with a misspelt VellGame function, for the luacheck test.
local p2 = VellCreatePlayr()
if p2 then VellSetPlayerController(p2, 1) end
