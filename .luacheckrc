-- luacheck settings for Versus scripts: the game's Lua 5.2, the 22 functions
-- VellGame.dll publishes, and GameSim's Sim table (its functions) for
-- scripts run there.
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

-- GameSim's Sim table, field by field, so that a misspelt one (Sim.Frmae)
-- is an "accessing undefined field" warning too.
local sim = {
  "Animate", "AnimateObject", "BuildProfileScreen", "CatchFaults", "Checkpoint", "CorruptSlot",
  "DeclineAssignments", "DeclineSpawns", "DefineAnimation", "EntryPatched", "Exit",
  "FailAllocation", "FailNext", "FailedAllocations", "Frame", "GcRunning", "InputMethod",
  "LoadChunk", "LogLines", "MagnetismUpdate", "NameSwap", "NameSwapData", "OnFrame",
  "OtherModuleCalls", "OtherModuleHook", "OtherState", "Player", "Registered", "Repeat",
  "ResetAnimations", "SavesWritten", "ScriptWarnings", "SetGameSwap", "SetSaveOnLoad", "SetWorld",
  "Setup", "SlotRaw", "Spin", "SpinCalls", "State", "StopSpinning", "ThreadHolds", "Unit",
  "Unwritable",
}

read_globals = { Sim = { fields = sim } }
for _, name in ipairs(vell) do read_globals[#read_globals + 1] = name end

-- The editor definitions declare the functions themselves, with empty bodies.
files["docs/library"] = { globals = read_globals, unused_args = false }
