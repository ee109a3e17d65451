-- Where GameSim warns that a call names no player: exactly where the
-- plug-in's own conversion (numbers and numeric strings, truncated toward
-- zero) finds none, and, for the swap tables, outside players 1 to 5.
Sim.DefineAnimation("Idle")
Sim.DefineAnimation("Walk")
-- Players 1 and 3; slot 1 (player 2) is empty.
Sim.Setup({ players = { true, false, true } })

local NAN = 0 / 0
-- value, names a player of the list, has a swap table
local values = {
  { 1, true, true }, { 1.9, true, true }, { "1", true, true }, { " 3 ", true, true },
  { 3.5, true, true }, { 2, false, true }, { 4, false, true }, { 5, false, true },
  { 6, false, false }, { 0, false, false }, { 0.5, false, false }, { -0.5, false, false },
  { -1, false, false }, { NAN, false, false }, { 1e300, false, false }, { "0x3", true, true },
}

local function warnsAt(call)
  local before = #Sim.ScriptWarnings()
  pcall(call)
  local after = Sim.ScriptWarnings()
  return #after > before, after[#after]
end

local players = {
  VellCreatePlayerUnit = function(p) return VellCreatePlayerUnit(p) end,
  VellClearPlayerUnit = function(p) return VellClearPlayerUnit(p) end,
  VellRemovePlayerUnit = function(p) return VellRemovePlayerUnit(p) end,
  VellSetPlayerController = function(p) return VellSetPlayerController(p, 1) end,
  VellSetPlayerGamepad = function(p) return VellSetPlayerGamepad(p, 1) end,
  VellGetPlayerControllerIndex = function(p) return VellGetPlayerControllerIndex(p) end,
  VellGetPlayerGamepad = function(p) return VellGetPlayerGamepad(p) end,
  VellSetCurrentMainPlayer = function(p) VellSetCurrentMainPlayer(p); VellResetCurrentMainPlayer() end,
  VellHasPlayer = function(p) return VellHasPlayer(p) end,
}
local tables = {
  VellSetAnimationSwap = function(p) return VellSetAnimationSwap(p, "Idle", "Walk") end,
  VellRemoveAnimationSwap = function(p) return VellRemoveAnimationSwap(p, "Idle") end,
}

for name, call in pairs(players) do
  T.case(name .. " warns where no player is named", function()
    for _, v in ipairs(values) do
      local expected = name ~= "VellHasPlayer" and not v[2]
      T.eq(warnsAt(function() return call(v[1]) end), expected, name .. "(" .. tostring(v[1]) .. ")")
    end
  end)
end

for name, call in pairs(tables) do
  T.case(name .. " warns outside players 1 to 5 only", function()
    for _, v in ipairs(values) do
      T.eq(warnsAt(function() return call(v[1]) end), not v[3], name .. "(" .. tostring(v[1]) .. ")")
    end
  end)
end

T.case("an argument of the wrong type is the plug-in's error, not a warning", function()
  local warned = warnsAt(function() return VellGetPlayerGamepad("two") end)
  T.eq(warned, false, "no warning")
  local ok, err = pcall(function() return VellGetPlayerGamepad("two") end)
  T.eq(ok, false, "an error")
  T.truthy(err:find("contract_values.lua:%d+: VellGetPlayerGamepad: argument 1 must be a number"),
    "at the script's line: " .. err)
end)

T.case("an animation the game does not define is named with its line", function()
  local warned, line = warnsAt(function() return VellSetAnimationSwap(1, "Idle", "Nope") end)
  T.eq(warned, true, "warned")
  T.truthy(line:find("contract_values.lua:%d+: VellSetAnimationSwap: the game defines no animation \"Nope\""), line)
  T.eq(warnsAt(function() return VellRemoveAnimationSwap(1, "Gone") end), true, "remove")
end)

T.case("the plug-in's globals are its own", function()
  local info = debug.getinfo(VellGetPlayerGamepad, "Su")
  T.eq(info.what, "C", "a C function")
  T.eq(info.nups, 0, "with no upvalue of GameSim's")
  T.eq(Sim.Registered("VellGetPlayerGamepad"), VellGetPlayerGamepad, "the one registered")
  local ok, trace = xpcall(function() return VellSetPlayerController(1) end, debug.traceback)
  T.eq(ok, false, "an argument error")
  T.truthy(not trace:find("GameSim", 1, true), "no frame of GameSim's in the traceback")
end)

T.finish()
