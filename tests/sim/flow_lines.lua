-- The match-flow lines, shared by the match-flow test scripts.
FLOW = {
  REQUEST = "profile-boot: save-free boot requested - will start the active profile when the profile screen builds",
  REFUSED = "profile-boot: save-free boot requested but symbols are unresolved - the picker will be used",
  PENDING = "profile-boot: profiles set up with a pending Versus boot - forcing the native new-game pump branch",
  ISSUE = "profile-boot: issuing late StartOrContinueGame after profile setup (forcing native new-game gameplay pump)",
  SUPPRESSED = "profile-boot: suppressed native SaveValidCheckpoint (blocking Profile*.v.sav during Versus)",
  QUIT_ARMED = "quit-to-menu: armed for the next frame entry",
  QUIT_UNAVAILABLE = "quit-to-menu: requested but unavailable (symbols unresolved)",
  QUIT_RETURNED = "quit-to-menu: returned to the Shell save-free (SaveOnLoad=0, world->Reset(true), ScreenManager::GoToMainMenu())",
  QUIT_NO_MENU = "quit-to-menu: world reset but GoToMainMenu unavailable (no cached ScreenManager or unresolved symbol) - screen may be black; use r2modman relaunch",
  QUIT_FAULT = "quit-to-menu: FAULT during the transition (SEH-caught) - state unknown",
  BOOT_DISABLED = "profile-boot: could not resolve RemoteProfileScreen symbols (SetupProfiles or StartOrContinueGame) - save-free boot DISABLED, Versus will fall back to the profile picker",
  QUIT_DISABLED = "quit-to-menu: could not resolve App::Update / World::Reset / sgg::world - the save-free exit hop is DISABLED (victory screen will say so)",
}

function FLOW.flags(tag, continueFlag, newGameFlag)
  return string.format("profile-boot: %s flags continue(0x2A8)=%d new-game(0x2A9)=%d", tag, continueFlag, newGameFlag)
end

function FLOW.released(n)
  return string.format("profile-boot: v.sav write block released at the menu (suppressed %d write(s) during Versus)", n)
end

-- The lines of one boot from a screen built with those flags, the run's
-- first (blocked) checkpoint save included when `suppressedLine` is true.
function FLOW.boot(continueFlag, newGameFlag, suppressedLine)
  local lines = { FLOW.PENDING, FLOW.flags("before force", continueFlag, newGameFlag),
    FLOW.flags("after force", 0, 1), FLOW.ISSUE }
  if suppressedLine then lines[#lines + 1] = FLOW.SUPPRESSED end
  return lines
end
