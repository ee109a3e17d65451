-- Start-up where installers cannot arm: EXPECTED holds, in order, the lines
-- of the installers that are to fail; UNPATCHED lists what must stay unpatched.
T.case("the installers' lines", function()
  local lines, at = T.log(), 1
  for _, expected in ipairs(EXPECTED) do
    while lines[at] and lines[at] ~= expected do at = at + 1 end
    T.truthy(lines[at], "line " .. expected)
  end
  T.truthy(T.contains(lines, "HadesModInit - VELL native plugin loaded under Hell2Modding + mod-extension (coexistence spike)"), "start-up completed")
end)

-- LACKING: lines that would claim what the installers could not do.
T.case("no line claims what failed", function()
  local lines = T.log()
  for _, line in ipairs(LACKING or {}) do T.truthy(not T.contains(lines, line), "no line " .. line) end
end)

T.case("nothing of theirs is patched", function()
  for _, name in ipairs(UNPATCHED) do T.eq(Sim.EntryPatched(name), false, name) end
end)

-- REQUEST: the line a save-free boot request gets.
if REQUEST then
  T.case("a boot request says why it is refused", function()
    local mark = T.mark()
    VellRequestSaveFreeBoot()
    T.logged(mark, { REQUEST })
  end)
end

-- QUIT: the line a quit request gets.
if QUIT then
  T.case("a quit request says why it is refused", function()
    local mark = T.mark()
    T.eq(VellQuitToMenu(), false, "not armed")
    T.logged(mark, { QUIT })
  end)
end

if GUARD_OFF then
  T.case("the load guard is off", function()
    local t = { 1 }
    Sim.CorruptSlot(t, 1, 0)
    local mark = T.mark()
    Sim.LoadChunk("EnemyData", "return 1")
    T.logged(mark, {}, "no sweep")
    t[1] = 1
  end)
end

T.finish()
