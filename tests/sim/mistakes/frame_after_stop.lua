-- A frame callback still set when the scripts end: no script code runs
-- after the plug-in is stopped (here a nested swap, which the plug-in logs).
VellResumeGC()
Sim.OnFrame(function()
  for _, line in ipairs(Sim.LogLines()) do
    if line:find("HadesModStop", 1, true) then
      VellSetCurrentMainPlayer(1)
      VellSetCurrentMainPlayer(1)
    end
  end
end)
Sim.Frame()
print("scripts end")
