-- The collector is off for the bulk load until the scripts resume it.
local RESTART = "gc-guard: incremental GC restarted after the bulk script load"

T.case("stopped after registration, restarted by VellResumeGC", function()
  T.eq(Sim.GcRunning(), false, "stopped")
  local mark = T.mark()
  T.eq(select("#", VellResumeGC()), 0, "no results")
  T.eq(Sim.GcRunning(), true, "running")
  T.logged(mark, { RESTART })
end)

T.case("every call restarts and logs, arguments ignored", function()
  local mark = T.mark()
  VellResumeGC(1, "x", {})
  VellResumeGC()
  T.eq(Sim.GcRunning(), true, "running")
  T.logged(mark, { RESTART, RESTART })
end)

T.case("restart after the scripts stopped it themselves", function()
  collectgarbage("stop")
  VellResumeGC()
  T.eq(Sim.GcRunning(), true, "running")
end)

T.finish()
