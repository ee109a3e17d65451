-- The player family over the game's lists, with GameSim's lists rebuilt for
-- each case.
local function fresh(setup) Sim.Setup(setup or {}) end

T.case("create the second player", function()
  fresh()
  T.eq(VellCreatePlayer(), 2, "first create")
  T.eq(VellCreatePlayer(), false, "second create")
  local p = Sim.Player(1)
  T.eq(p.id, 1, "constructed for slot 1")
  T.eq(p.index, 1, "index")
  T.eq(p.inputMethod, 1, "every created player starts on input method 1")
  T.eq(VellGetPlayersCount(), 2, "count")
end)

T.case("two empty slots: slot 1 is chosen", function()
  fresh({ players = { false, false }, mainHero = false })
  T.eq(VellCreatePlayer(), 2, "create")
  T.eq(Sim.Player(0), nil, "slot 0 still empty")
end)

T.case("a list of one slot is never grown", function()
  fresh({ players = { true } })
  T.eq(VellCreatePlayer(), false, "create")
  T.eq(Sim.Player(1), nil, "no slot 1")
end)

T.case("count skips empty slots", function()
  fresh({ players = { true, false, true } })
  T.eq(VellGetPlayersCount(), 2, "count")
  T.eq(VellHasPlayer(2), false, "slot 1 empty")
  T.eq(VellHasPlayer(3), true, "slot 2")
end)

T.case("input-method count includes null entries", function()
  fresh({ inputMethods = { 0, false, 3 } })
  T.eq(VellGetInputMethodsCount(), 3, "count")
  T.eq(VellGetInputMethodGamepad(1), -1, "null entry")
  T.eq(VellGetInputMethodGamepad(2), 3, "entry 2")
  T.eq(VellGetInputMethodGamepad(3), -1, "beyond the list")
end)

T.case("controller and gamepad of a new player", function()
  fresh()
  VellCreatePlayer()
  T.eq(VellSetPlayerController(2, 1), true, "set controller")
  T.eq(VellGetPlayerControllerIndex(2), 1, "controller")
  T.eq(VellGetPlayerGamepad(2), VellGetInputMethodGamepad(1), "gamepad follows the controller")
  T.eq(VellSetPlayerGamepad(2, 5), true, "set gamepad")
  T.eq(Sim.InputMethod(1), 5, "stored in the input method")
  T.eq(VellGetPlayerGamepad(1), 0, "main player's pad unchanged")
end)

T.case("the game declines an assignment", function()
  fresh()
  VellCreatePlayer()
  Sim.DeclineAssignments(true)
  local ok = VellSetPlayerController(2, 0)
  Sim.DeclineAssignments(false)
  T.eq(ok, false, "result")
  T.eq(Sim.Player(1).inputMethod, 1, "unchanged")
end)

T.case("controller beyond the list or on a null entry", function()
  fresh({ inputMethods = { 0, false } })
  VellCreatePlayer()
  T.eq(VellSetPlayerController(2, 1), false, "null entry")
  T.eq(VellSetPlayerController(2, 2), false, "beyond the list")
  T.eq(VellSetPlayerController(3, 0), false, "no such player")
end)

T.case("two players on one input method share its gamepad", function()
  fresh()
  VellCreatePlayer()
  VellSetPlayerController(2, 0)
  VellSetPlayerGamepad(2, 7)
  T.eq(VellGetPlayerGamepad(1), 7, "main player")
  T.eq(VellGetPlayerGamepad(2), 7, "second player")
end)

T.case("gamepad of a player whose input method is null", function()
  fresh({ inputMethods = { 0, false } })
  VellCreatePlayer()
  T.eq(VellGetPlayerGamepad(2), -1, "getter")
  T.eq(VellSetPlayerGamepad(2, 1), false, "setter")
end)

T.case("hero units", function()
  fresh()
  T.eq(VellCreatePlayerUnit(1), false, "main player has a hero")
  VellCreatePlayer()
  local id = VellCreatePlayerUnit(2)
  T.eq(id, 39999, "id 40000 - index")
  T.eq(Sim.Player(1).hero, 39999, "linked to the player")
  T.eq(Sim.Unit(39999).owner, 1, "owned by the player")
  -- The game builds the unit from the spawn data it is given: a clone of the
  -- main hero's, whole.
  local hero, clone = Sim.Unit(1000), Sim.Unit(39999)
  for _, field in ipairs({ "kind", "health", "speed", "template", "moveAnimation" }) do
    T.eq(clone[field], hero[field], "the clone's " .. field)
  end
  T.eq(VellCreatePlayerUnit(2), false, "second unit")
end)

T.case("clear keeps the unit alive, remove destroys it", function()
  fresh()
  VellCreatePlayer()
  T.eq(VellClearPlayerUnit(2), false, "clear without a unit")
  T.eq(VellRemovePlayerUnit(2), false, "remove without a unit")
  VellCreatePlayerUnit(2)
  T.eq(VellClearPlayerUnit(2), true, "clear")
  T.eq(Sim.Player(1).hero, nil, "unlinked")
  T.eq(Sim.Unit(39999).alive, true, "unit lives on")
  T.eq(Sim.Unit(39999).owner, 1, "owner kept")
  T.eq(VellCreatePlayerUnit(2), 39999, "created again beside the cleared unit")
  T.eq(Sim.Player(1).hero, 39999, "linked to the new unit")
end)

T.case("a spawn the game refuses", function()
  fresh()
  VellCreatePlayer()
  Sim.DeclineSpawns(true)
  T.eq(VellCreatePlayerUnit(2), false, "spawn refused by the game")
  T.eq(Sim.Player(1).hero, nil, "still unlinked")
  Sim.DeclineSpawns(false)
  T.eq(VellCreatePlayerUnit(2), 39999, "the next spawn works")
end)

T.case("an allocation that fails changes nothing", function()
  fresh()
  Sim.FailAllocation(1)
  T.eq(VellCreatePlayer(), false, "the player's storage")
  T.eq(Sim.Player(1), nil, "slot 1 still empty")
  T.eq(VellCreatePlayer(), 2, "the next create works")
  Sim.FailAllocation(1)
  T.eq(VellCreatePlayerUnit(2), false, "the spawn data's copy")
  T.eq(Sim.Player(1).hero, nil, "no hero")
  T.truthy(not (Sim.Unit(39999) or {}).alive, "nothing spawned")
  T.eq(VellCreatePlayerUnit(2), 39999, "the next spawn works")
  T.eq(Sim.FailedAllocations() >= 2, true, "both allocations failed")
end)

-- Slot 0 empty and players whose index is not their slot: the registry goes
-- by slots.
T.case("slots, not indices", function()
  fresh({ players = { false, true }, indices = { 0, 5 }, mainHero = false })
  T.eq(VellHasPlayer(1), false, "slot 0 empty")
  T.eq(VellCreatePlayer(), 1, "slot 0 filled")
  T.eq(Sim.Player(0).index, 0, "constructed for slot 0")
  T.eq(Sim.Player(1).index, 5, "the other keeps its index")
  T.eq(VellCreatePlayerUnit(2), false, "no main hero")
end)

T.case("remove, then create again", function()
  fresh()
  VellCreatePlayer()
  VellCreatePlayerUnit(2)
  T.eq(VellRemovePlayerUnit(2), true, "remove")
  T.eq(Sim.Unit(39999).alive, false, "destroyed")
  T.eq(VellCreatePlayerUnit(2), 39999, "created again")
end)

T.case("no hero for the main player", function()
  fresh({ mainHero = false })
  VellCreatePlayer()
  T.eq(VellCreatePlayerUnit(2), false, "create")
end)

-- Player numbers as Lua passes them: one-based, truncated toward zero.
local playerNumbers = {
  { 1, true }, { 2, false }, { 0, false }, { -1, false }, { 0.5, false }, { 1.9, true },
  { 2.9, false }, { "1", true }, { " 1 ", true }, { "0x1", true }, { 0 / 0, false },
  { math.huge, false }, { -math.huge, false }, { 2 ^ 63, false }, { 2 ^ 64, false },
  { -2 ^ 63, false }, { 2 ^ 64 + 2 ^ 12, false }, { 1e300, false },
}
T.case("player number conversions", function()
  fresh({ players = { true, false, true } })
  for _, c in ipairs(playerNumbers) do
    T.eq(VellHasPlayer(c[1]), c[2], "VellHasPlayer(" .. tostring(c[1]) .. ")")
  end
  T.eq(VellHasPlayer(3.5), true, "3.5 is player 3")
end)

-- Byte arguments: signed 32-bit truncation, then the low 8 bits.
local bytes = {
  { 0, 0 }, { 1, 1 }, { 3.7, 3 }, { -1, 255 }, { 256, 0 }, { 257, 1 }, { -0.5, 0 },
  { "7", 7 }, { 2 ^ 31, 0 }, { -2 ^ 31, 0 }, { 2 ^ 31 - 1, 255 }, { 0 / 0, 0 },
  { math.huge, 0 }, { 511.9, 255 },
}
T.case("gamepad byte conversions", function()
  fresh()
  VellCreatePlayer()
  for _, c in ipairs(bytes) do
    T.eq(VellSetPlayerGamepad(2, c[1]), true, "set " .. tostring(c[1]))
    T.eq(VellGetPlayerGamepad(2), c[2], "gamepad for " .. tostring(c[1]))
  end
end)

T.case("input-method byte conversions", function()
  fresh({ inputMethods = { 10, 11, 12, 13 } })
  VellCreatePlayer()
  for _, c in ipairs({ { 256, 0 }, { 3.7, 3 }, { 257, 1 }, { -254, 2 } }) do
    T.eq(VellSetPlayerController(2, c[1]), true, "set " .. tostring(c[1]))
    T.eq(VellGetPlayerControllerIndex(2), c[2], "controller for " .. tostring(c[1]))
  end
  T.eq(VellSetPlayerController(2, -1), false, "255 is beyond the list")
end)

T.case("input-method numbers are zero-based", function()
  fresh({ inputMethods = { 4, 5 } })
  T.eq(VellGetInputMethodGamepad(0), 4, "0")
  T.eq(VellGetInputMethodGamepad(1.9), 5, "1.9")
  T.eq(VellGetInputMethodGamepad(-1), -1, "-1")
  T.eq(VellGetInputMethodGamepad(0 / 0), -1, "NaN")
  T.eq(VellGetInputMethodGamepad("1"), 5, "numeric string")
end)

local errors = {
  { "VellCreatePlayerUnit", 1 }, { "VellClearPlayerUnit", 1 }, { "VellSetPlayerGamepad", 2 },
  { "VellSetPlayerController", 2 }, { "VellRemovePlayerUnit", 1 }, { "VellHasPlayer", 1 },
  { "VellGetPlayerControllerIndex", 1 }, { "VellGetPlayerGamepad", 1 },
  { "VellGetInputMethodGamepad", 1 }, { "VellSetCurrentMainPlayer", 1 },
}
T.case("argument errors", function()
  fresh()
  VellCreatePlayer()
  for _, e in ipairs(errors) do
    local name, count = e[1], e[2]
    local fn = _G[name]
    T.raises(name .. ": argument 1 must be a number", fn)
    T.raises(name .. ": argument 1 must be a number", fn, "x", 1)
    T.raises(name .. ": argument 1 must be a number", fn, {}, 1)
    T.raises(name .. ": argument 1 must be a number", fn, true, 1)
    if count == 2 then
      T.raises(name .. ": argument 2 must be a number", fn, 2)
      T.raises(name .. ": argument 2 must be a number", fn, 2, "pad")
      T.raises(name .. ": argument 1 must be a number", fn, nil, nil)
    end
  end
  T.eq(Sim.Player(1).inputMethod, 1, "nothing changed")
  T.eq(VellGetPlayerGamepad(2), 1, "nothing changed")
end)

T.case("extra arguments are ignored, results counted", function()
  fresh()
  T.eq(select("#", VellGetPlayersCount(5, "x")), 1, "one result")
  T.eq(VellGetPlayersCount(5, "x"), 1, "count")
  T.eq(VellHasPlayer(1, "extra"), true, "extra argument")
  T.eq(select("#", VellSetCurrentMainPlayer(1)), 0, "no results")
  T.eq(select("#", VellResetCurrentMainPlayer()), 0, "no results")
end)

T.finish()
