---@meta
-- Lua Language Server definitions of the functions VellGame.dll publishes.
-- Add this folder to "Lua.workspace.library" (the project's .luarc.json
-- does). Players count from 1, input methods from 0.

---A number as the functions read it: a Lua number or a numeric string
---("2" is 2), truncated toward zero.
---@alias VellNumber number|string

---Adds the second local player. Every new player starts on input method 1.
---@return integer|false player the new player's number, or false
function VellCreatePlayer() end

---Gives a player a hero cloned from player 1's hero.
---@param player VellNumber
---@return integer|false unitId the new hero's unit id, or false
function VellCreatePlayerUnit(player) end

---Unlinks a player's hero; the unit lives on.
---@param player VellNumber
---@return boolean
function VellClearPlayerUnit(player) end

---Sets the gamepad the player's input method reads (cut to a byte).
---@param player VellNumber
---@param gamepad VellNumber
---@return boolean
function VellSetPlayerGamepad(player, gamepad) end

---Puts the player on an input method (cut to a byte).
---@param player VellNumber
---@param inputMethod VellNumber zero-based
---@return boolean took whether the game took the assignment
function VellSetPlayerController(player, inputMethod) end

---Destroys a player's hero and unlinks it.
---@param player VellNumber
---@return boolean
function VellRemovePlayerUnit(player) end

---@return integer count occupied player slots
function VellGetPlayersCount() end

---@param player VellNumber
---@return boolean
function VellHasPlayer(player) end

---@return integer count length of the input-method list, empty entries included
function VellGetInputMethodsCount() end

---@param player VellNumber
---@return integer inputMethod zero-based, or -1
function VellGetPlayerControllerIndex(player) end

---@param player VellNumber
---@return integer gamepad 0 to 255, or -1
function VellGetPlayerGamepad(player) end

---@param inputMethod VellNumber zero-based
---@return integer gamepad 0 to 255, or -1
function VellGetInputMethodGamepad(inputMethod) end

---Makes the player the main player until VellResetCurrentMainPlayer. Always
---match it with one reset, around synchronous work only.
---@param player VellNumber
function VellSetCurrentMainPlayer(player) end

---Ends the swap begun by VellSetCurrentMainPlayer.
function VellResetCurrentMainPlayer() end

---@return boolean enabled whether Skull ammunition follows its owner (field VellOwnerPlayerId)
function VellMagnetismRetargetEnabled() end

---The Lua table of a game object the plug-in reads, as each Skull ammunition's:
---while the game updates its magnetism, its owner is the main player.
---@class VellOwnedObject
---@field VellOwnerPlayerId VellNumber? the owner's player number, a number or a numeric string ("2" retargets to player 2); absent, any other value, 0, negative or 1 leave the main player in place

---Makes the game use `to` wherever it would use `from`, for that player.
---@param player VellNumber 1 to 5
---@param from string|number animation name
---@param to string|number replacement animation name
---@return boolean
function VellSetAnimationSwap(player, from, to) end

---@param player VellNumber 1 to 5
---@param from string|number animation name
---@return boolean
function VellRemoveAnimationSwap(player, from) end

---Starts the next profile screen straight into a new game, with checkpoint saves blocked.
function VellRequestSaveFreeBoot() end

---@return boolean captured whether a save-free boot captured a profile screen
function VellHasProfileScreen() end

---Lifts the checkpoint-save block (call it back at the main menu).
function VellReleaseSaveBlock() end

---Returns to the main menu at the next frame, without saving.
---@return boolean armed false when the game's symbols were not found or App::Update could not be patched
function VellQuitToMenu() end

---Restarts the Lua collector once the mode's scripts are loaded.
function VellResumeGC() end
