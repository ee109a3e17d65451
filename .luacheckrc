-- luacheck settings for Versus scripts: the game's Lua 5.2, the 22 functions
-- VellGame.dll publishes, and GameSim's Sim table for scripts run there.
-- Run `luacheck your_scripts/` with this file in the folder you run it from
-- (or pass `--config path/to/.luacheckrc`): a misspelt VellGame function is
-- then an "accessing undefined variable" warning before any run.
std = "lua52"
-- The game's own scripts run long lines; their length says nothing of a fault.
max_line_length = false

local vell = {
  "VellCreatePlayer", "VellCreatePlayerUnit", "VellClearPlayerUnit", "VellSetPlayerGamepad",
  "VellSetPlayerController", "VellRemovePlayerUnit", "VellGetPlayersCount", "VellHasPlayer",
  "VellGetInputMethodsCount", "VellGetPlayerControllerIndex", "VellGetPlayerGamepad",
  "VellGetInputMethodGamepad", "VellSetCurrentMainPlayer", "VellResetCurrentMainPlayer",
  "VellMagnetismRetargetEnabled", "VellSetAnimationSwap", "VellRemoveAnimationSwap",
  "VellRequestSaveFreeBoot", "VellHasProfileScreen", "VellReleaseSaveBlock", "VellQuitToMenu",
  "VellResumeGC",
}

read_globals = { "Sim" }
for _, name in ipairs(vell) do read_globals[#read_globals + 1] = name end

-- The editor definitions declare the functions themselves, with empty bodies.
files["docs/library"] = { globals = read_globals, unused_args = false }
