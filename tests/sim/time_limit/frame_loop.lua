while true do
  Sim.Frame()
end
