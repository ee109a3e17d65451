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
T.finish()
