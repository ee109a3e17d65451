-- A checkpoint save whose entry cannot be relocated runs in place: its patch
-- is taken off for the call and put back however the call leaves, each write
-- with the game's threads held. The animation reset has the same entry: a
-- hook record is never run in place, and it is not hooked. Run with
-- --game SimGame-checkpoint-in-place.dll. The cases build on each other.
local CHECKPOINT = "sgg::ProgressManager::SaveValidCheckpoint"
local RESET = "sgg::AnimationManager::Reset"

T.case("a hook record no form can move is not hooked, and says why", function()
  local log = T.log()
  T.truthy(T.contains(log, "hook engine: " .. RESET ..
    " cannot be relocated (a branch back into its first bytes); not hooked"), "the engine's line")
  T.truthy(T.contains(log, "animation swaps: could not patch " .. RESET), "the feature's line")
  T.truthy(T.contains(log, "animation swaps: one or more hooks missing; per-player swaps partial"),
    "the feature's outcome")
  T.eq(Sim.EntryPatched(RESET), false, "its bytes are the game's")
  Sim.DefineAnimation("Idle")
  Sim.DefineAnimation("Idle_P1")
  T.eq(VellSetAnimationSwap(1, "Idle", "Idle_P1"), true, "a swap")
  local resets = Sim.State().animationResets
  Sim.ResetAnimations()
  T.eq(Sim.State().animationResets, resets + 1, "the game's reset runs")
  T.eq(Sim.Animate(0, "set", "Idle"), "Idle_P1", "unhooked: the swaps stay")
  T.eq(VellRemoveAnimationSwap(1, "Idle"), true, "removed by the scripts instead")
end)
local SKIPPED = "hook engine: " .. CHECKPOINT .. " could not have its patch lifted; its call was skipped"

T.case("the save's entry is run in place", function()
  T.truthy(T.contains(T.log(), "hook engine: " .. CHECKPOINT ..
    " cannot be relocated (a branch back into its first bytes); its patch is lifted around each call"),
    "the start-up says how the save runs")
  T.eq(Sim.EntryPatched(CHECKPOINT), true, "armed at start-up")
end)

T.case("an unblocked save runs with its patch off, and the patch is back after it", function()
  local saves, patchedDuring = Sim.SavesWritten(), nil
  T.eq(Sim.Checkpoint({ force = true, result = 7, during = function()
    patchedDuring = Sim.EntryPatched(CHECKPOINT)
  end }), 7, "the game's result")
  T.eq(patchedDuring, false, "the game's own entry ran")
  T.eq(Sim.SavesWritten(), saves + 1, "saved once")
  T.eq(Sim.EntryPatched(CHECKPOINT), true, "patched again")
end)

T.case("a save that faults leaves the patch in place", function()
  Sim.FailNext("ProgressManager::SaveValidCheckpoint")
  local ok, err = pcall(Sim.Checkpoint)
  T.eq(ok, false, "the fault reaches the game's handler")
  T.truthy(tostring(err):find("(access violation) in ProgressManager::SaveValidCheckpoint", 1, true), err)
  T.eq(Sim.EntryPatched(CHECKPOINT), true, "patched again")
  T.eq(Sim.Checkpoint({ result = 2 }), 2, "the next save runs")
end)

T.case("a patch that cannot be taken off: the save is not made, and not re-entered", function()
  local mark, saves = T.mark(), Sim.SavesWritten()
  Sim.Unwritable(CHECKPOINT, true)
  T.eq(Sim.Checkpoint({ result = 5 }), 3, "the result of a save not made")
  T.eq(Sim.Checkpoint({ result = 5 }), 3, "again")
  Sim.Unwritable(CHECKPOINT, false)
  T.eq(Sim.SavesWritten(), saves, "nothing written")
  T.logged(mark, { SKIPPED }, "said once")
  T.eq(Sim.Checkpoint({ result = 5 }), 5, "writable again: the save runs")
end)

T.case("a boot while the patch is off puts it back before the run's first save", function()
  local saves = Sim.SavesWritten()
  -- The code becomes unwritable while the save runs: the patch cannot be put back.
  Sim.Checkpoint({ during = function() Sim.Unwritable(CHECKPOINT, true) end })
  Sim.Unwritable(CHECKPOINT, false)
  T.eq(Sim.EntryPatched(CHECKPOINT), false, "the patch is off")
  T.eq(Sim.SavesWritten(), saves + 1, "that save was made")
  local mark = T.mark()
  VellRequestSaveFreeBoot()
  T.eq(Sim.BuildProfileScreen({}).started, true, "the run started")
  T.eq(Sim.EntryPatched(CHECKPOINT), true, "armed again by the boot")
  T.eq(Sim.SavesWritten(), saves + 1, "the run's first save was blocked")
  T.truthy(T.contains(T.since(mark), FLOW.SUPPRESSED), "and logged as blocked")
  VellReleaseSaveBlock()
end)

T.case("another module's jump over the patch: the save is not made, nothing is written", function()
  local mark, saves = T.mark(), Sim.SavesWritten()
  Sim.OtherModuleHook(CHECKPOINT, "keeps")
  T.eq(Sim.Checkpoint({ result = 5 }), 3, "the result of a save not made")
  T.eq(Sim.Checkpoint({ result = 5 }), 3, "again")
  T.eq(Sim.SavesWritten(), saves, "nothing written")
  local calls, inPlace = Sim.OtherModuleCalls(CHECKPOINT)
  T.eq(calls, 2, "both reached the other module")
  T.eq(inPlace, true, "its jump is left as it is")
  T.logged(mark, { "hook engine: " .. CHECKPOINT .. " was changed by another module; left as it is" },
    "said once; the skip was said before")
end)

T.finish()
