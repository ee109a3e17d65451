---@meta
-- Lua Language Server definitions of GameSim's Sim table, which test and
-- example scripts use to act as the game (docs/gamesim.md). Add this folder
-- to "Lua.workspace.library" beside VellGame.lua.

---@class SimPlayer
---@field id integer the slot the player was constructed for, 0-based as the game counts (not the 1-based player number the plug-in's functions take)
---@field index integer the index field the game reads (0 while it is main)
---@field inputMethod integer|nil its input method's number
---@field hero integer|nil its hero unit's id

---@class SimUnit
---@field alive boolean
---@field owner integer|nil the owning player's id
---@field kind integer
---@field health number
---@field speed number
---@field template string
---@field moveAnimation string

---@class SimState
---@field screen "main-menu"|"profile"|"in-game" where the game is
---@field frames integer frames run
---@field worldResets integer
---@field lastResetFull boolean
---@field loadSaves integer profile saves made by a full world reset or the menu while SaveOnLoad was set
---@field saveOnLoad integer
---@field lastDt number
---@field lastAppMatched boolean whether the last frame's `this` was the game's App
---@field menuCalls integer
---@field runsStarted integer
---@field lastRun "new-game"|"continue"|nil
---@field animationResets integer

---@class SimScreen
---@field started boolean whether a run started from this set-up
---@field continueFlag integer|nil
---@field newGameFlag integer|nil
---@field otherBytesIntact boolean|nil no byte of the screen but the two flags was written

---@class SimMagnetism
---@field main integer|nil the index the player in slot 0 was made for, during the update (0-based; nil for an empty slot 0)
---@field result integer what the update returned to the game
---@field stackDelta integer how the Lua stack's height changed across it (0 when the plug-in is right)

Sim = {}

---@return string[] lines the plug-in's log so far, each with its "[VELL] " prefix
function Sim.LogLines() end

---@param options {players: boolean[]?, inputMethods: (integer|false)[]?, mainHero: boolean?, indices: integer[]?}
function Sim.Setup(options) end
---@param slot integer 0-based
---@return SimPlayer|nil
function Sim.Player(slot) end
---@param n integer 0-based
---@return integer|nil gamepad
function Sim.InputMethod(n) end
---@param flag boolean
function Sim.DeclineAssignments(flag) end
---@param flag boolean
function Sim.DeclineSpawns(flag) end
---@param id integer
---@return SimUnit|{alive: false}|nil
function Sim.Unit(id) end

---@param name string
---@param hasData boolean?
function Sim.DefineAnimation(name, hasData) end
---@param from string
---@param to string
function Sim.SetGameSwap(from, to) end
---@param slot integer 0-based player slot
---@param how "set"|"move"|"query"
---@param name string?
---@param blend string?
---@return string|boolean|nil applied, string|nil blendApplied
function Sim.Animate(slot, how, name, blend) end
---@param options {kind: integer?, owner: integer?, name: string?}
---@return string|nil applied
function Sim.AnimateObject(options) end
---@param name string
---@return string|nil
function Sim.NameSwap(name) end
---@param name string
---@return string|nil
function Sim.NameSwapData(name) end
function Sim.ResetAnimations() end
---@param options {kind: integer?, table: table?, ref: integer?, state: boolean?, result: integer?, gone: boolean?}
---@return SimMagnetism
function Sim.MagnetismUpdate(options) end

---@param name string
---@param source string
---@return integer status of luaL_loadbufferx
function Sim.LoadChunk(name, source) end
---@param t table
---@param i integer
---@param address integer
function Sim.CorruptSlot(t, i, address) end
---@param t table
---@param i integer
---@return number value, integer tag
function Sim.SlotRaw(t, i) end
---@return boolean
function Sim.GcRunning() end

---@param options {continueFlag: integer?, newGameFlag: integer?, faultManagerRead: boolean?, during: function?, screen: boolean?}?
---@return SimScreen
function Sim.BuildProfileScreen(options) end
---@param options {force: boolean?, result: integer?, during: function?}?
---@return integer result the game's caller received
function Sim.Checkpoint(options) end
---@return integer
function Sim.SavesWritten() end
---@param dt number?
function Sim.Frame(dt) end
---@param fn function|nil
function Sim.OnFrame(fn) end
---@return SimState
function Sim.State() end
---@param flag boolean
function Sim.SetWorld(flag) end
---@param n integer
function Sim.SetSaveOnLoad(n) end
---@param name string a patched game function by its full name, as Sim.EntryPatched names it ("sgg::Thing::SetAnimation", "luaL_loadbufferx", ...)
---@param n integer
function Sim.Repeat(name, n) end

---@param name string a game function, e.g. "ProgressManager::SaveValidCheckpoint" (docs/gamesim.md)
function Sim.FailNext(name) end
---@param on boolean false: a fault in a game call is left to the last-chance filter (a crash to desktop)
function Sim.CatchFaults(on) end
---@param n integer?
function Sim.FailAllocation(n) end
---@return integer
function Sim.FailedAllocations() end
---@param name string a patchable function's full name, e.g. "sgg::App::Update"
---@param on boolean?
function Sim.Unwritable(name, on) end
---@param source string
---@return any first result
function Sim.OtherState(source) end
---@param name string a patchable function's full name, e.g. "sgg::App::Update"
---@return boolean
function Sim.EntryPatched(name) end

---@param name "sgg::App::Update"|"sgg::ProgressManager::SaveValidCheckpoint"
---@param kind "lifting"|"keeps"|"short"|nil
function Sim.OtherModuleHook(name, kind) end
---@param name string
---@return integer calls, boolean patchInPlace
function Sim.OtherModuleCalls(name) end
---@param name "AnimationManager::Reset"|"AnimationManager::GetNameSwap(HashGuid)"|"ProgressManager::SaveValidCheckpoint"
function Sim.Spin(name) end
---@return integer calls
function Sim.SpinCalls() end
---@return integer calls
function Sim.StopSpinning() end
---@return integer holds how many times the plug-in has held the game's threads
function Sim.ThreadHolds() end
---@return string[] warnings the script warnings so far, each "where what"
function Sim.ScriptWarnings() end
---@param status integer
function Sim.Exit(status) end
---@param name string one of the plug-in's globals
---@return function|nil registered the function the plug-in registered, before GameSim wrapped it
function Sim.Registered(name) end
