-- The plug-in in a game whose Lua library is stock 5.2.4, whose tables are
-- laid out differently from the game's: the load guard must not sweep such
-- a heap (it would write outside the tables' array parts), and says so once.
T.case("a guarded load on a foreign heap is not swept", function()
  local mark = T.mark()
  local keep = {}
  for i = 1, 200 do keep[i] = { i, { i } } end -- tables of every size on the heap
  T.eq(Sim.LoadChunk("EnemyData.lua", "return 1"), 0, "the chunk loads")
  T.eq(Sim.LoadChunk("NPCData.lua", "return 2"), 0, "and the next")
  T.logged(mark, { "gc-fix: Lua heap layout not recognised; load-corruption sweep disabled" })
  T.eq(#keep, 200, "the heap is intact")
  collectgarbage("collect")
end)
T.case("GameSim's own table functions refuse the foreign layout", function()
  for _, call in ipairs({ function() Sim.CorruptSlot({ 1 }, 1, 0) end, function() Sim.SlotRaw({ 1 }, 1) end }) do
    local ok, err = pcall(call)
    T.eq(ok, false, "refused")
    T.truthy(err:find("does not lay out tables as the game's does", 1, true), err)
  end
end)
T.finish()
