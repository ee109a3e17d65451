-- An example Versus match, played by GameSim when it is given no script.
-- It takes the road of one match: the save-free boot from the profile
-- screen, the mode's bulk data load, a second player with its own
-- controller, gamepad and hero, per-player animation swaps, frames with
-- owned Skull ammunition, blocked checkpoint saves, and the quit back to the
-- main menu. It ends with one summary line, "passed" or "failed", and fails
-- unless the match reached the menu without a save written while saves were
-- blocked.

local function step(text) print("== " .. text) end
local function check(condition, text) if not condition then error("match: " .. text, 2) end end

local function Match()
  local stats = { swapsApplied = 0, savesBlocked = 0 }
  local savesAtStart = Sim.SavesWritten()

  -- 1. The save-free boot, asked for before the profile screen builds.
  step("requesting the save-free boot")
  VellRequestSaveFreeBoot()
  local screen = Sim.BuildProfileScreen({ continueFlag = 1, newGameFlag = 0 })
  check(screen.started and Sim.State().screen == "in-game", "the match did not start from the profile screen")
  check(VellHasProfileScreen(), "the profile screen was not captured")
  stats.savesBlocked = stats.savesBlocked + 1 -- the run's own first checkpoint

  -- 2. The mode's data scripts load in bulk while the collector is paused. One
  -- table of an earlier script still holds a stale value; the guard clears it.
  step("loading the Versus data scripts")
  check(not Sim.GcRunning(), "the collector runs during the bulk load")
  local leftovers = { "Tartarus", "Asphodel", "Elysium" }
  Sim.CorruptSlot(leftovers, 2, 0)
  local dataScripts = { "NarrativeData", "AudioData", "TradePresentation", "EnemyAILogic", "NPCData",
    "UIData", "HUDData", "EnemyData", "VersusArenaData" }
  for _, name in ipairs(dataScripts) do
    local status = Sim.LoadChunk("Content/Scripts/" .. name .. ".lua", "return { name = '" .. name .. "' }")
    check(status == 0, name .. " did not load")
  end
  check(leftovers[2] == nil and leftovers[1] == "Tartarus", "the stale value was not cleared")
  VellResumeGC()
  collectgarbage("collect")

  -- 3. The second player: its own controller (input method 1), gamepad and hero.
  step("adding player 2")
  local p2 = VellCreatePlayer()
  check(p2 == 2, "player 2 was not created")
  check(VellSetPlayerController(p2, 1), "player 2 did not take input method 1")
  check(VellSetPlayerGamepad(p2, 1), "player 2's gamepad was not set")
  check(VellGetPlayersCount() == 2 and VellHasPlayer(1) and VellHasPlayer(2), "two players expected")
  check(VellGetInputMethodsCount() == 2, "two input methods expected")
  check(VellGetPlayerControllerIndex(1) == 0 and VellGetPlayerControllerIndex(2) == 1, "controllers")
  check(VellGetPlayerGamepad(2) == VellGetInputMethodGamepad(1), "gamepads")

  -- 4. Each player's look: animation swaps per player.
  step("giving each player its animations")
  for _, name in ipairs({ "HeroIdle", "HeroAttack", "HeroMove", "HeroDash", "ZagreusIdle",
    "ZagreusAttack", "ThanatosIdle", "ThanatosAttack", "ThanatosMove", "ThanatosDash" }) do
    Sim.DefineAnimation(name)
  end
  local swaps = {
    { 1, "HeroIdle", "ZagreusIdle" }, { 1, "HeroAttack", "ZagreusAttack" },
    { 2, "HeroIdle", "ThanatosIdle" }, { 2, "HeroAttack", "ThanatosAttack" },
    { 2, "HeroMove", "ThanatosMove" }, { 2, "HeroDash", "ThanatosDash" },
  }
  for _, s in ipairs(swaps) do check(VellSetAnimationSwap(s[1], s[2], s[3]), "swap " .. s[2]) end
  -- Player 2 dashes like the base hero after all.
  check(VellRemoveAnimationSwap(2, "HeroDash"), "removing player 2's dash")
  check(VellMagnetismRetargetEnabled(), "the Skull magnetism retarget is not armed")

  local expectedLook = {
    [0] = { HeroIdle = "ZagreusIdle", HeroAttack = "ZagreusAttack", HeroDash = "HeroDash" },
    [1] = { HeroIdle = "ThanatosIdle", HeroAttack = "ThanatosAttack", HeroDash = "HeroDash" },
  }

  local function playRound(round, frames)
    step("round " .. round .. ": player 2's hero enters")
    local hero = VellCreatePlayerUnit(p2)
    check(hero == 39999, "player 2's hero was not spawned")
    for frame = 1, frames do
      Sim.Frame()
      for slot = 0, 1 do
        for from, to in pairs(expectedLook[slot]) do
          local applied = Sim.Animate(slot, "set", from)
          check(applied == to, string.format("player %d's %s showed %s", slot + 1, from, tostring(applied)))
          if applied ~= from then stats.swapsApplied = stats.swapsApplied + 1 end
        end
      end
      local move = Sim.Animate(1, "move")
      check(move == "ThanatosMove", "player 2 moves as " .. tostring(move))
      stats.swapsApplied = stats.swapsApplied + 1
      -- Skull ammunition: one piece of each player's.
      for owner = 1, 2 do
        local update = Sim.MagnetismUpdate({ table = { VellOwnerPlayerId = owner } })
        check(update.main == owner - 1, "a Skull of player " .. owner .. " pulled toward player " .. tostring(update.main))
      end
      -- The mode's own id-less call for player 2.
      VellSetCurrentMainPlayer(p2)
      check(Sim.Player(0).id == 1, "player 2 is not the main player inside the swap")
      VellResetCurrentMainPlayer()
      check(Sim.Player(0).id == 0, "the main player was not restored")
      if frame % 10 == 0 then
        check(Sim.Checkpoint() == 3, "a checkpoint save was not blocked")
        stats.savesBlocked = stats.savesBlocked + 1
      end
    end
  end

  -- 5. Two rounds. Player 2's hero is destroyed at the end of the first; at
  -- the end of the second it stays for the victory pose, unlinked.
  playRound(1, 30)
  check(VellRemovePlayerUnit(p2), "player 2's hero was not removed")
  playRound(2, 20)
  check(VellClearPlayerUnit(p2), "player 2's hero was not unlinked")
  check(Sim.Checkpoint() == 3, "the victory checkpoint was not blocked")
  stats.savesBlocked = stats.savesBlocked + 1

  -- 6. Back to the main menu without saving, then the block is lifted.
  step("quitting to the main menu")
  check(VellQuitToMenu(), "the quit to menu is unavailable")
  Sim.Frame()
  local state = Sim.State()
  check(state.screen == "main-menu", "the game is not at the main menu but at " .. state.screen)
  local writtenWhileBlocked = Sim.SavesWritten() - savesAtStart
  VellReleaseSaveBlock()

  check(writtenWhileBlocked == 0, "a save was written while saves were blocked")
  return string.format("players %d, animation swaps applied %d, saves blocked %d, saves written while blocked %d, final screen %s",
    VellGetPlayersCount(), stats.swapsApplied, stats.savesBlocked, writtenWhileBlocked, state.screen)
end

local ok, result = pcall(Match)
if not ok then
  print("== summary: failed: " .. tostring(result))
  error(result, 0)
end
print("== summary: passed: " .. result)
