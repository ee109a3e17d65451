-- The quit to the main menu at the next frame. The cases build on each
-- other: the quit's state is process-wide.
local UPDATE = "sgg::App::Update"

local function frame(dt)
  local before = Sim.State()
  Sim.Frame(dt)
  local after = Sim.State()
  T.eq(after.frames, before.frames + 1, "the game's update ran this frame")
  T.eq(after.lastDt, dt, "with the same float")
  T.eq(after.lastAppMatched, true, "on the same application object")
  return before, after
end

-- A full world reset destroys the units and resets the animation manager;
-- the shell saves on load if SaveOnLoad is still set when the world resets
-- or the menu comes up.
local function fullyReset(before, after)
  T.eq(after.worldResets, before.worldResets + 1, "world reset")
  T.eq(after.lastResetFull, true, "a full reset")
  T.eq(after.animationResets, before.animationResets + 1, "animation manager reset")
  T.eq(Sim.Unit(1000).alive, false, "the hero destroyed")
  T.eq(after.loadSaves, before.loadSaves, "no profile save on the way")
  -- The next case's game has its hero again.
  Sim.Setup({})
end

T.case("without a boot earlier: the world resets, no menu", function()
  T.eq(Sim.EntryPatched(UPDATE), true, "patched at start-up")
  local holds = Sim.ThreadHolds()
  T.eq(Sim.State().saveOnLoad, 1, "SaveOnLoad set at start")
  local mark = T.mark()
  T.eq(VellQuitToMenu(), true, "first request")
  T.eq(Sim.EntryPatched(UPDATE), true, "patched")
  T.eq(VellQuitToMenu(1, 2), true, "second request")
  T.logged(mark, { FLOW.QUIT_ARMED }, "armed once")
  local before, after = frame(0.5)
  T.logged(mark, { FLOW.QUIT_ARMED, FLOW.QUIT_NO_MENU })
  fullyReset(before, after)
  T.eq(after.saveOnLoad, 0, "SaveOnLoad cleared")
  T.eq(after.menuCalls, before.menuCalls, "menu not called")
  T.eq(Sim.EntryPatched(UPDATE), true, "still patched after the transition")
  T.eq(Sim.ThreadHolds(), holds, "the requests and the frames wrote no code")
  frame(0.25)
  T.logged(mark, { FLOW.QUIT_ARMED, FLOW.QUIT_NO_MENU }, "one transition")
end)

T.case("after a boot: back to the menu, the block stays", function()
  VellRequestSaveFreeBoot()
  Sim.BuildProfileScreen({})
  T.eq(Sim.State().screen, "in-game", "in the match")
  Sim.SetSaveOnLoad(-1)
  local mark = T.mark()
  T.eq(VellQuitToMenu(), true, "request")
  local before, after = frame(1 / 64)
  T.logged(mark, { FLOW.QUIT_ARMED, FLOW.QUIT_RETURNED })
  T.eq(after.screen, "main-menu", "at the menu")
  T.eq(after.menuCalls, before.menuCalls + 1, "menu called once")
  fullyReset(before, after)
  T.eq(after.saveOnLoad, 0, "all four bytes of SaveOnLoad cleared")
  T.eq(Sim.Checkpoint(), 3, "saves still blocked")
  VellReleaseSaveBlock()
  T.eq(Sim.Checkpoint(), 0, "released at the menu")
end)

T.case("the World is read at the quit, not before", function()
  -- The game moves sgg::world to another World; the quit resets that one.
  Sim.SetWorld(true)
  Sim.SetSaveOnLoad(1)
  local mark = T.mark()
  VellQuitToMenu()
  local before, after = frame(0.5)
  T.logged(mark, { FLOW.QUIT_ARMED, FLOW.QUIT_RETURNED })
  fullyReset(before, after)
end)

T.case("a request made inside a frame runs at the next frame", function()
  local mark = T.mark()
  local answer
  Sim.OnFrame(function() answer = VellQuitToMenu() end)
  local before, after = frame(0.25)
  Sim.OnFrame(nil)
  T.eq(answer, true, "armed from inside the update")
  T.logged(mark, { FLOW.QUIT_ARMED }, "nothing ran yet")
  T.eq(after.worldResets, before.worldResets, "no reset in that frame")
  before, after = frame(0.5)
  T.logged(mark, { FLOW.QUIT_ARMED, FLOW.QUIT_RETURNED }, "the next frame's entry")
  fullyReset(before, after)
end)

T.case("a null world skips the reset", function()
  Sim.SetWorld(false)
  local mark = T.mark()
  VellQuitToMenu()
  local before, after = frame(0.125)
  Sim.SetWorld(true)
  T.logged(mark, { FLOW.QUIT_ARMED, FLOW.QUIT_RETURNED })
  T.eq(after.worldResets, before.worldResets, "no reset")
end)

local faults = {
  { "World::Reset", 0, 0 },
  { "ScreenManager::GoToMainMenu", 1, 0 },
}
T.case("a fault during the transition", function()
  for _, f in ipairs(faults) do
    Sim.FailNext(f[1])
    local mark = T.mark()
    T.eq(VellQuitToMenu(), true, "request")
    local before, after = frame(0.75)
    T.logged(mark, { FLOW.QUIT_ARMED, FLOW.QUIT_FAULT }, f[1])
    T.eq(after.worldResets, before.worldResets + f[2], f[1] .. " world resets")
    T.eq(after.menuCalls, before.menuCalls + f[3], f[1] .. " menu calls")
    T.eq(Sim.EntryPatched(UPDATE), true, f[1] .. " still patched")
    mark = T.mark()
    T.eq(VellQuitToMenu(), true, "the next request")
    T.logged(mark, { FLOW.QUIT_ARMED }, "patches again")
    frame(0.5)
    T.logged(mark, { FLOW.QUIT_ARMED, FLOW.QUIT_RETURNED }, "and returns")
  end
end)

T.case("a faulting ScreenManager read leaves no manager for the quit", function()
  local mark = T.mark()
  VellRequestSaveFreeBoot()
  local screen = Sim.BuildProfileScreen({ faultManagerRead = true })
  T.eq(screen.started, true, "the boot goes on")
  T.eq(VellHasProfileScreen(), true, "screen captured")
  VellQuitToMenu()
  frame(0.5)
  local lines = T.since(mark)
  T.eq(lines[#lines], FLOW.QUIT_NO_MENU, "outcome 2")
  VellReleaseSaveBlock()
end)

T.finish()
