-- Any interface version from 1 up is accepted.
T.case("accepted", function()
  local lines = T.log()
  T.eq(lines[#lines - 4], "HadesModInit - VELL native plugin loaded under Hell2Modding + mod-extension (coexistence spike)", "loaded line")
  T.eq(VellMagnetismRetargetEnabled(), true, "installers ran")
end)
T.finish()
