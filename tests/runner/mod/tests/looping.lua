-- Waits for a run that never starts: nothing here builds the profile screen.
while Sim.State().screen ~= "in-game" do
  Sim.Frame()
end
