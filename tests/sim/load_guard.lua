-- Corrupt table slots in the real Lua heap are cleared before a guarded
-- chunk loads. The collector is still stopped here, as in the bulk load:
-- a corrupt slot must never meet it.
local GUARDED = { "NarrativeData", "AudioData", "TradePresentation", "EnemyAILogic",
  "NPCData", "UIData", "HUDData", "EnemyData" }
local COLLECTABLE_TABLE = 0x45

local function fixLine(n, name)
  return string.format("gc-fix: neutralized %d corrupt collectable value(s) before '%s'", n, name)
end

T.case("the collector is stopped", function() T.eq(Sim.GcRunning(), false, "running") end)

T.case("corrupt slots are cleared, the value stays in memory", function()
  local t = { 10, 20, 30, 40 }
  Sim.CorruptSlot(t, 1, 0)
  Sim.CorruptSlot(t, 2, 0xFFFF)
  Sim.CorruptSlot(t, 3, 0x10000)
  local mark = T.mark()
  T.eq(Sim.LoadChunk("EnemyData", "return 1"), 0, "load status")
  T.logged(mark, { fixLine(2, "EnemyData") })
  T.eq(t[1], nil, "slot 1 reads as nil")
  T.eq(t[2], nil, "slot 2 reads as nil")
  local value, tag = Sim.SlotRaw(t, 2)
  T.eq(value, 0xFFFF, "old value kept"); T.eq(tag, 0, "tag nil")
  value, tag = Sim.SlotRaw(t, 3)
  T.eq(value, 0x10000, "0x10000 kept"); T.eq(tag, COLLECTABLE_TABLE, "0x10000 is left alone")
  T.eq(t[4], 40, "other slots untouched")
  t[3] = 30 -- overwrite the one the guard rightly left, before anything reads it
end)

T.case("slots that are not collectable are left alone", function()
  local t = { 0, false, 0.0, true, 1 }
  local before = {}
  for i = 1, 5 do before[i] = { Sim.SlotRaw(t, i) } end
  local mark = T.mark()
  Sim.LoadChunk("UIData", "return 1")
  T.logged(mark, {}, "nothing to fix, no line")
  for i = 1, 5 do
    local value, tag = Sim.SlotRaw(t, i)
    T.eq(value, before[i][1], "value " .. i); T.eq(tag, before[i][2], "tag " .. i)
  end
end)

T.case("each guarded name sweeps", function()
  for _, name in ipairs(GUARDED) do
    local t = { 1, 2 }
    Sim.CorruptSlot(t, 2, 8)
    local chunk = "Content/Scripts/" .. name .. ".lua"
    local mark = T.mark()
    Sim.LoadChunk(chunk, "return 1")
    T.logged(mark, { fixLine(1, chunk) }, name)
    T.eq(t[2], nil, name .. " slot")
  end
end)

T.case("names that sweep nothing", function()
  local t = { 1, 2 }
  Sim.CorruptSlot(t, 1, 16)
  local mark = T.mark()
  for _, name in ipairs({ "enemydata", "ENEMYDATA", "EnemyDat", "Other.lua", "", "Enemy Data" }) do
    Sim.LoadChunk(name, "return 1")
  end
  Sim.LoadChunk(nil, "return 1")
  T.logged(mark, {}, "no lines")
  local _, tag = Sim.SlotRaw(t, 1)
  T.eq(tag, COLLECTABLE_TABLE, "still corrupt")
  Sim.LoadChunk("HUDData", "return 1")
  T.eq(t[1], nil, "cleared by a guarded name")
end)

T.case("a name with two guarded names sweeps once", function()
  local t = { 1 }
  Sim.CorruptSlot(t, 1, 0)
  local mark = T.mark()
  Sim.LoadChunk("NPCData+EnemyData", "return 1")
  T.logged(mark, { fixLine(1, "NPCData+EnemyData") })
end)

T.case("the loader's status reaches the caller", function()
  local t = { 1 }
  Sim.CorruptSlot(t, 1, 0)
  local mark = T.mark()
  T.eq(Sim.LoadChunk("NarrativeData", "this is not Lua"), 3, "syntax error status")
  T.logged(mark, { fixLine(1, "NarrativeData") }, "swept before the failed load")
  T.eq(Sim.LoadChunk("NarrativeData", "return 2"), 0, "good chunk")
  T.eq(Sim.LoadChunk("Other", "return ("), 3, "unguarded syntax error")
end)

T.case("the patch is back after every load", function()
  T.eq(Sim.EntryPatched("luaL_loadbufferx"), true, "patched")
end)

T.case("after the load the collector can run", function()
  VellResumeGC()
  collectgarbage("collect")
  T.eq(Sim.GcRunning(), true, "running")
end)

T.finish()
