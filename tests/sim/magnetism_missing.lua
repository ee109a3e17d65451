-- Without UpdateThing (EXPECTED is the installer's line) the retarget is off.
T.case("the installer's line", function()
  local found = false
  for _, line in ipairs(T.log()) do
    if line:find("^magnetism: ") then
      T.eq(line, EXPECTED, "line")
      found = true
    end
  end
  T.truthy(found, "a magnetism line")
end)

T.case("off", function()
  T.eq(VellMagnetismRetargetEnabled(), false, "enabled")
  T.eq(Sim.EntryPatched("sgg::MagnetismSystem::UpdateThing"), false, "patched")
  VellCreatePlayer()
  T.eq(Sim.MagnetismUpdate({ table = { VellOwnerPlayerId = 2 } }).main, 0, "no swap")
end)

T.finish()
