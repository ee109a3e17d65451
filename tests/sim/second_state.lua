-- The host reports a second Lua state ready: the plug-in registers on it as
-- on the first, and the first keeps working.
T.case("registration on a second state", function()
  local mark = T.mark()
  T.eq(Sim.OtherState("return type(VellCreatePlayer)"), "function", "its own globals")
  T.logged(mark, {
    "HadesModLuaCreated - game Lua state ready; init.lua will register the Versus gamemode",
    "gc-guard: incremental GC stopped for the bulk script load",
  })
  T.eq(Sim.OtherState("return collectgarbage('isrunning')"), false, "its collector stopped")
  T.eq(Sim.GcRunning(), false, "the first state's as it was")
end)

T.case("both states reach the same game", function()
  T.eq(Sim.OtherState("return VellCreatePlayer()"), 2, "created from the second state")
  T.eq(VellHasPlayer(2), true, "seen from the first")
  T.eq(VellCreatePlayer(), false, "no slot left")
  T.eq(Sim.OtherState("VellResumeGC() return collectgarbage('isrunning')"), true, "resumed there")
  T.eq(Sim.GcRunning(), false, "not here")
end)

T.finish()
