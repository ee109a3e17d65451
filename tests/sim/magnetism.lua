-- The Skull ammunition's magnetism runs for the owner named by its Lua table.
Sim.Setup({ players = { true, true, true } })

local function update(spec)
  local r = Sim.MagnetismUpdate(spec)
  T.eq(r.stackDelta, 0, "Lua stack top after the update")
  return r
end

T.case("enabled", function()
  T.eq(VellMagnetismRetargetEnabled(), true, "enabled")
  T.eq(VellMagnetismRetargetEnabled(1, "x"), true, "arguments ignored")
  T.eq(select("#", VellMagnetismRetargetEnabled()), 1, "one result")
end)

T.case("an owner of 2 is the main player for exactly that update", function()
  local mark = T.mark()
  T.eq(update({ table = { VellOwnerPlayerId = 2 } }).main, 1, "main during the update")
  T.eq(Sim.Player(0).id, 0, "main player restored")
  T.eq(Sim.Player(1).index, 1, "renumbered")
  T.logged(mark, {}, "no lines")
end)

T.case("owners that swap nothing", function()
  local mark = T.mark()
  for _, owner in ipairs({ 1, 0, -3, "abc", "", true }) do
    T.eq(update({ table = { VellOwnerPlayerId = owner } }).main, 0, "owner " .. tostring(owner))
  end
  T.eq(update({ table = {} }).main, 0, "absent field")
  T.logged(mark, {}, "no lines")
end)

T.case("a numeric string counts as its number", function()
  T.eq(update({ table = { VellOwnerPlayerId = "3" } }).main, 2, "owner '3'")
  T.eq(update({ table = { VellOwnerPlayerId = " 0x2 " } }).main, 1, "owner ' 0x2 '")
end)

T.case("the owner field is an ordinary read", function()
  local t = setmetatable({}, { __index = function(_, k) return k == "VellOwnerPlayerId" and 3 or nil end })
  T.eq(update({ table = t }).main, 2, "owner from __index")
end)

T.case("an __index that raises means no owner, and the retarget goes on", function()
  local t = setmetatable({}, { __index = function() error("no owner here") end })
  local before = Sim.Player(0).id
  T.eq(update({ table = t }).main, before, "no swap for that update")
  T.eq(Sim.Player(0).id, before, "the main player as it was")
  T.eq(update({ table = { VellOwnerPlayerId = 2 } }).main, 1, "the next update swaps")
  T.eq(VellMagnetismRetargetEnabled(), true, "still enabled")
  local mark = T.mark()
  VellSetCurrentMainPlayer(2)
  VellResetCurrentMainPlayer()
  T.logged(mark, {}, "swap depth balanced")
end)

T.case("things without a usable table make no Lua call", function()
  local reads = 0
  local t = setmetatable({}, { __index = function() reads = reads + 1 end })
  update({ table = t })
  T.eq(reads, 1, "a handled thing reads its field")
  reads = 0
  for _, kind in ipairs({ 0, 144, 146, 0x200111 }) do
    T.eq(update({ kind = kind, table = t }).main, 0, "kind " .. kind)
  end
  T.eq(update({ kind = 7, table = { VellOwnerPlayerId = 2 } }).main, 0, "other kind with an owner")
  T.eq(update({ state = false, table = { VellOwnerPlayerId = 2 } }).main, 0, "no Lua state")
  T.eq(update({ ref = -1 }).main, 0, "reference to nil")
  T.eq(update({ ref = -2 }).main, 0, "no reference")
  T.eq(reads, 0, "no field read")
end)

T.case("a registry value that is not a table", function()
  T.eq(update({ table = "VellOwnerPlayerId" }).main, 0, "a string")
  T.eq(update({ table = 2 }).main, 0, "a number")
end)

T.case("the game's result reaches its caller", function()
  for _, result in ipairs({ 0, 1, 7, 255 }) do
    T.eq(update({ result = result, table = { VellOwnerPlayerId = 2 } }).result, result, "with a swap")
    T.eq(update({ result = result, kind = 3 }).result, result, "without")
  end
end)

T.case("an owner that names no player swaps nothing and stays balanced", function()
  local mark = T.mark()
  T.eq(update({ table = { VellOwnerPlayerId = 9 } }).main, 0, "owner 9")
  T.eq(update({ table = { VellOwnerPlayerId = 2 } }).main, 1, "next update swaps")
  T.logged(mark, {}, "no refusal")
end)

T.case("inside a script's swap the nested swap is refused", function()
  local mark = T.mark()
  VellSetCurrentMainPlayer(3)
  T.eq(update({ table = { VellOwnerPlayerId = 2 } }).main, 2, "the outer swap holds")
  T.eq(#T.since(mark), 1, "the refusal line")
  T.truthy(T.since(mark)[1]:find("^SetCurrentMainPlayer: nested main%-player swap refused"), "refusal")
  T.eq(Sim.Player(0).id, 2, "still swapped after the update")
  VellResetCurrentMainPlayer()
  T.eq(Sim.Player(0).id, 0, "restored by the script's reset")
end)

T.case("the patch is in place after every update", function()
  T.eq(Sim.EntryPatched("sgg::MagnetismSystem::UpdateThing"), true, "patched")
end)

T.finish()
