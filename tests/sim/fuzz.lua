-- Random calls of all 22 functions with random arguments, between random game
-- activity, checking after every step that the plug-in kept its promises.
-- SEED and CALLS come from the prelude; a failure names both, so that
-- scripts/fuzz.sh SEED CALLS replays it.
local seed, calls = SEED, CALLS
print(string.format("fuzz: seed %d, %d calls", seed, calls))

local state = seed
local function rand() state = (state * 16807) % 2147483647; return state end
local function below(n) return rand() % n end
local function pick(list) return list[below(#list) + 1] end

local NIL = {}
local values = { NIL, true, false, {}, { 1, 2 }, print, "", "abc", "1", "2", " 3 ", "0x2", "1e0",
  "-1", "NaN", "inf", 0, 1, 2, 3, 5, 6, 255, 256, -1, -3, 0.5, 1.9, 2.5, -0.5, 0 / 0, math.huge,
  -math.huge, 2 ^ 53, 2 ^ 63, 2 ^ 64, -2 ^ 63, 1e300, "Idle", "Walk", "HeroMove" }
for _, name in ipairs({ "Idle", "Walk", "Run", "HeroMove", "1", "2" }) do Sim.DefineAnimation(name) end
Sim.DefineAnimation("NoData", false)

-- Each function's argument kinds: n a number, s a string.
local kinds = {
  VellCreatePlayer = "", VellCreatePlayerUnit = "n", VellClearPlayerUnit = "n",
  VellSetPlayerGamepad = "nn", VellSetPlayerController = "nn", VellRemovePlayerUnit = "n",
  VellGetPlayersCount = "", VellHasPlayer = "n", VellGetInputMethodsCount = "",
  VellGetPlayerControllerIndex = "n", VellGetPlayerGamepad = "n", VellGetInputMethodGamepad = "n",
  VellResetCurrentMainPlayer = "", VellMagnetismRetargetEnabled = "", VellSetAnimationSwap = "nss",
  VellRemoveAnimationSwap = "ns", VellRequestSaveFreeBoot = "", VellHasProfileScreen = "",
  VellReleaseSaveBlock = "", VellQuitToMenu = "", VellResumeGC = "",
}
local names = {}
for name in pairs(kinds) do names[#names + 1] = name end
table.sort(names)

-- The error a call must raise, by the argument convention, or nil.
local function expectedError(name, kind, args, n)
  for k = 1, #kind do
    local v = k <= n and args[k] or nil
    local c = kind:sub(k, k)
    local ok
    if c == "n" then ok = type(v) == "number" or (type(v) == "string" and tonumber(v) ~= nil)
    else ok = type(v) == "string" or type(v) == "number" end
    if not ok then
      return string.format("%s: argument %d must be a %s", name, k, c == "n" and "number" or "string")
    end
  end
end

local HOOKED = { "sgg::Thing::SetAnimation", "sgg::Unit::PlayMoveAnimation",
  "sgg::Unit::IsPlayingMoveAnimation", "sgg::AnimationManager::GetNameSwap(HashGuid)",
  "sgg::AnimationManager::GetNameSwap(AnimationData)", "sgg::AnimationManager::Reset",
  "luaL_loadbufferx", "sgg::MagnetismSystem::UpdateThing", "sgg::RemoteProfileScreen::SetupProfiles",
  "sgg::ProgressManager::SaveValidCheckpoint" }
local GUARDED = { "NarrativeData", "AudioData", "TradePresentation", "EnemyAILogic", "NPCData",
  "UIData", "HUDData", "EnemyData" }

local model = { requested = false, blocked = false, savesAtBlock = 0, quitPending = false }
local step = 0
local function fail(text) error(string.format("fuzz seed %d, step %d: %s", seed, step, text), 0) end

local function callVell(name, nargs)
  local args, n = {}, nargs or below(5)
  for k = 1, n do local v = pick(values); if v ~= NIL then args[k] = v end end
  local expected = expectedError(name, kinds[name] or "n", args, n)
  local results = { pcall(_G[name], table.unpack(args, 1, n)) }
  if expected then
    if results[1] then fail(name .. " returned where it must raise " .. expected) end
    if results[2] ~= expected then fail(name .. " raised " .. tostring(results[2]) .. ", not " .. expected) end
    return
  end
  if not results[1] then fail(name .. " raised " .. tostring(results[2])) end
  if name == "VellRequestSaveFreeBoot" then model.requested = true end
  if name == "VellReleaseSaveBlock" then model.blocked = false end
  if name == "VellQuitToMenu" and results[2] then model.quitPending = true end
  if name == "VellResumeGC" and not Sim.GcRunning() then fail("VellResumeGC left the collector stopped") end
end

local function heroSlot()
  for slot = 0, 1 do local p = Sim.Player(slot); if p and p.hero then return slot end end
end

local function corruptThenLoad()
  -- Corrupt slots must never meet the collector: it is held off until the
  -- guarded load has cleared them.
  local running = Sim.GcRunning()
  local name = "Content/Scripts/" .. pick(GUARDED) .. ".lua"
  local t = { 1, 2, 3 }
  collectgarbage("stop")
  Sim.CorruptSlot(t, 2, below(0x10000))
  Sim.LoadChunk(name, "return 1")
  if t[2] ~= nil then fail("a corrupt slot survived the load of " .. name) end
  if running then collectgarbage("restart") end
end

local activities = {
  function() Sim.Frame(pick({ 1 / 64, 0.5, 0 })); model.quitPending = false end,
  function() local s = heroSlot(); if s then Sim.Animate(s, pick({ "set", "move", "query" }), pick({ "Idle", "Walk", "Nope" })) end end,
  function() Sim.AnimateObject({ kind = pick({ 0x200111, 7 }), owner = pick({ 0, 1, nil }) and (Sim.Player(1) and below(2) or 0), name = "Idle" }) end,
  function()
    local r = Sim.MagnetismUpdate({ kind = pick({ 145, 145, 7 }), table = { VellOwnerPlayerId = (function() local v = pick(values); return v ~= NIL and v or nil end)() } })
    if r.stackDelta ~= 0 then fail("a magnetism update changed the Lua stack") end
  end,
  function()
    local result = Sim.Checkpoint()
    if result ~= (model.blocked and 3 or 0) then fail("checkpoint returned " .. result) end
  end,
  function() Sim.LoadChunk(pick({ "Other", "EnemyData", "enemydata" }), pick({ "return 1", "return (" })) end,
  corruptThenLoad,
  function()
    local booting = model.requested
    Sim.BuildProfileScreen({ continueFlag = below(3), newGameFlag = below(3), faultManagerRead = below(4) == 0 })
    if booting then
      model.requested = false
      if not model.blocked then model.blocked, model.savesAtBlock = true, Sim.SavesWritten() end
    end
  end,
  function() Sim.ResetAnimations() end,
  function() if model.quitPending then Sim.FailNext(pick({ "World::Reset", "ScreenManager::GoToMainMenu" })) end end,
  function() Sim.Setup({ players = pick({ { true, false }, { true, true }, { true, false, true } }) }) end,
}

local function checkInvariants()
  for k = 0, 3 do
    local p = Sim.Player(k)
    if p and p.index ~= k then fail("slot " .. k .. " holds a player with index " .. p.index .. " outside a swap") end
  end
  local mark = T.mark()
  VellSetCurrentMainPlayer(1)
  VellResetCurrentMainPlayer()
  if #T.since(mark) > 0 then fail("the swap depth was not 0 after balanced calls: " .. T.since(mark)[1]) end
  for _, name in ipairs(HOOKED) do
    if not Sim.EntryPatched(name) then fail(name .. " lost its patch") end
  end
  if not Sim.EntryPatched("sgg::App::Update") then fail("sgg::App::Update lost its patch") end
  -- Nothing writes code during play.
  if Sim.ThreadHolds() ~= 1 then fail("the game's threads were held " .. Sim.ThreadHolds() .. " times") end
  if model.blocked and Sim.SavesWritten() ~= model.savesAtBlock then fail("a save was written while blocked") end
end

for n = 1, calls do
  step = n
  local r = below(10)
  if r < 5 then
    callVell(pick(names))
  elseif r < 8 then
    pick(activities)()
  else
    -- A swap bracket: other calls and game activity inside, maybe a nested swap.
    local arg = pick(values)
    if arg == NIL then arg = nil end
    local ok = pcall(VellSetCurrentMainPlayer, arg)
    for _ = 1, below(4) do
      if below(2) == 0 then callVell(pick({ "VellHasPlayer", "VellGetPlayerGamepad", "VellGetPlayersCount", "VellSetAnimationSwap" }))
      else pick({ activities[2], activities[3], activities[4] })() end
    end
    if below(4) == 0 then VellSetCurrentMainPlayer(2); VellResetCurrentMainPlayer() end
    if ok then VellResetCurrentMainPlayer() end
    if below(3) == 0 then VellResetCurrentMainPlayer() end -- unmatched: ignored
  end
  checkInvariants()
end
print(string.format("fuzz: seed %d, %d calls, all invariants held", seed, calls))
