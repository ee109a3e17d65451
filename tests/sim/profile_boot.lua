-- The save-free boot from the profile screen and the block on checkpoint
-- saves. The cases build on each other: the boot's state is process-wide.
local CHECKPOINT = "sgg::ProgressManager::SaveValidCheckpoint"

T.case("before any boot", function()
  local mark, saves = T.mark(), Sim.SavesWritten()
  T.eq(VellHasProfileScreen(), false, "no screen yet")
  T.eq(Sim.State().lastRun, nil, "no run yet")
  local screen = Sim.BuildProfileScreen({})
  T.eq(screen.started, false, "the picker is shown")
  T.eq(screen.continueFlag, 1, "continue flag"); T.eq(screen.newGameFlag, 0, "new-game flag")
  T.eq(VellHasProfileScreen(), false, "a set-up without a request is not captured")
  T.eq(Sim.Checkpoint(), 0, "the game's result")
  T.eq(Sim.SavesWritten(), saves + 1, "the save reached the game once")
  T.eq(Sim.EntryPatched(CHECKPOINT), true, "patched again")
  VellReleaseSaveBlock()
  T.logged(mark, {}, "no lines")
end)

-- The game's save checks the progress manager and the flag it receives; the
-- caller gets the save's own result.
T.case("unblocked saves pass their arguments and result through", function()
  for _, c in ipairs({ { false, 0 }, { true, 0 }, { false, 7 }, { true, -2 } }) do
    local what = string.format("force %s, result %d", tostring(c[1]), c[2])
    local saves = Sim.SavesWritten()
    T.eq(Sim.Checkpoint({ force = c[1], result = c[2] }), c[2], what)
    T.eq(Sim.SavesWritten(), saves + 1, what .. ": saved once")
  end
end)

T.case("request and boot", function()
  local mark, saves = T.mark(), Sim.SavesWritten()
  T.eq(select("#", VellRequestSaveFreeBoot()), 0, "no results")
  local screen = Sim.BuildProfileScreen({ continueFlag = 1, newGameFlag = 0 })
  T.eq(screen.started, true, "started from the set-up")
  T.eq(screen.continueFlag, 0, "continue flag forced"); T.eq(screen.newGameFlag, 1, "new-game flag forced")
  T.eq(screen.otherBytesIntact, true, "no other byte of the screen written")
  local expected = { FLOW.REQUEST }
  for _, line in ipairs(FLOW.boot(1, 0, true)) do expected[#expected + 1] = line end
  T.logged(mark, expected)
  T.eq(Sim.State().screen, "in-game", "screen"); T.eq(Sim.State().lastRun, "new-game", "run")
  T.eq(Sim.SavesWritten(), saves, "the run's first save was blocked")
  T.eq(VellHasProfileScreen(), true, "screen captured")
end)

T.case("blocked saves: lines on the 1st and every 20th", function()
  local mark, saves = T.mark(), Sim.SavesWritten()
  -- The run's first save was number 1; these are 2 to 41.
  local lines = {}
  for n = 2, 41 do
    T.eq(Sim.Checkpoint(), 3, "blocked save " .. n)
    if n % 20 == 0 then lines[#lines + 1] = FLOW.SUPPRESSED end
  end
  T.logged(mark, lines)
  T.eq(Sim.SavesWritten(), saves, "nothing written")
  T.eq(Sim.EntryPatched(CHECKPOINT), true, "patch stays")
end)

T.case("release", function()
  local mark, saves = T.mark(), Sim.SavesWritten()
  T.eq(select("#", VellReleaseSaveBlock("extra")), 0, "no results")
  VellReleaseSaveBlock()
  T.logged(mark, { FLOW.released(41) }, "one line, with the count")
  T.eq(Sim.Checkpoint(), 0, "saves reach the game")
  T.eq(Sim.Checkpoint(), 0, "saves reach the game")
  T.eq(Sim.SavesWritten(), saves + 2, "each once")
  T.eq(Sim.EntryPatched(CHECKPOINT), true, "patched again")
end)

T.case("two requests, one boot, flags forced whatever they held", function()
  local mark, runs = T.mark(), Sim.State().runsStarted
  VellRequestSaveFreeBoot()
  VellRequestSaveFreeBoot()
  local screen = Sim.BuildProfileScreen({ continueFlag = 7, newGameFlag = 200 })
  T.eq(screen.continueFlag, 0, "continue"); T.eq(screen.newGameFlag, 1, "new game")
  local expected = { FLOW.REQUEST, FLOW.REQUEST }
  for _, line in ipairs(FLOW.boot(7, 200, true)) do expected[#expected + 1] = line end
  T.logged(mark, expected)
  T.eq(Sim.State().runsStarted, runs + 1, "one run")
  T.eq(Sim.BuildProfileScreen({}).started, false, "the request was used up")
end)

T.case("a request while blocked boots again, the count goes on", function()
  local mark = T.mark()
  VellRequestSaveFreeBoot()
  Sim.BuildProfileScreen({ continueFlag = 0, newGameFlag = 0 })
  local expected = { FLOW.REQUEST }
  for _, line in ipairs(FLOW.boot(0, 0, false)) do expected[#expected + 1] = line end
  T.logged(mark, expected, "second boot: its first save is number 2")
  VellReleaseSaveBlock()
  T.eq(T.since(mark)[#T.since(mark)], FLOW.released(2), "count of both boots")
end)

T.case("after a release the first blocked save logs again", function()
  local mark = T.mark()
  VellRequestSaveFreeBoot()
  Sim.BuildProfileScreen({})
  T.eq(T.since(mark)[6], FLOW.SUPPRESSED, "save 1 of the new block")
  VellReleaseSaveBlock()
  T.eq(T.since(mark)[7], FLOW.released(1), "count restarted")
end)

T.finish()
