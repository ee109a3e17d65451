/*
 * Reads and changes the game's player and input method lists in place, through pointers and
 * functions from the game-address table. Each operation fetches the manager anew, looks entries up
 * through bounds-checked helpers and gives up before its first write when something is missing. A
 * player's heroUnit pointer decides whether a unit may be spawned, cleared or removed.
 */
#include "players/registry.h"

#include "players/game_objects.h"
#include "plugin/game_address_table.h"

#include <cstdlib>
#include <cstring>

namespace Vell {
namespace {

using GetPlayerManagerFn = PlayerManager* (*)();
using AssignInputMethodFn = void (*)(PlayerManager*, Player*, std::uint8_t);
using ConstructPlayerFn = void (*)(void* storage, std::uint64_t index, const std::uint8_t* flag);
using DestroyUnitFn = void (*)(Unit*);
using SpawnUnitFn = Unit* (*)(void* spawner, void* spawnData, std::uint8_t, std::uint8_t);

// Only slots 0 and 1 are ever filled by CreatePlayer.
constexpr std::uint64_t kCreatablePlayerSlots = 2;
constexpr std::uint32_t kHeroIdBase = 40000;

// Null stands for no manager, an index past the end and an empty entry alike, so callers test one
// pointer.
InputMethod* InputMethodAt(PlayerManager* manager, std::uint64_t index) {
    if (!manager || index >= manager->inputMethods.length()) return nullptr;
    return manager->inputMethods.begin[index];
}

Player* PlayerIn(PlayerManager* manager, std::uint64_t index) {
    if (!manager || index >= manager->players.length()) return nullptr;
    return manager->players.begin[index];
}

Player* CreatePlayerInSlot(PlayerManager* manager, std::uint64_t index) {
    auto construct = GameSlotAs<ConstructPlayerFn>(GameSlot::ConstructPlayer);
    auto assign = GameSlotAs<AssignInputMethodFn>(GameSlot::AssignInputMethod);
    // Both game functions are looked up before anything is allocated, so a missing one leaves the
    // list as it was.
    if (!manager || !construct || !assign) return nullptr;
    // The list is never grown here: the slot must already exist and hold null.
    if (index >= kCreatablePlayerSlots || index >= manager->players.length()) return nullptr;
    if (manager->players.begin[index]) return nullptr;
    // The game owns the player from here on; it is never freed by the plug-in.
    void* storage = std::calloc(1, kPlayerSize);
    if (!storage) return nullptr;
    const std::uint8_t flag = 1;
    construct(storage, index, &flag);
    auto* player = static_cast<Player*>(storage);
    manager->players.begin[index] = player;
    // Input methods count from zero, so the second one is asked for.
    assign(manager, player, 1);
    return player;
}

} // namespace

PlayerManager* CurrentPlayerManager() {
    auto get = GameSlotAs<GetPlayerManagerFn>(GameSlot::GetPlayerManager);
    return get ? get() : nullptr;
}

Player* PlayerAt(std::uint64_t index) {
    return PlayerIn(CurrentPlayerManager(), index);
}

bool HasPlayer(std::uint64_t index) {
    return PlayerAt(index) != nullptr;
}

std::int64_t CreatePlayer() {
    PlayerManager* manager = CurrentPlayerManager();
    std::int64_t chosen = -1;
    // The loop runs on past the first gap: with both slots empty, slot 1 is taken.
    for (std::uint64_t slot = 0; slot < kCreatablePlayerSlots; ++slot)
        if (!HasPlayer(slot)) chosen = static_cast<std::int64_t>(slot);
    if (chosen < 0) return -1;
    return CreatePlayerInSlot(manager, static_cast<std::uint64_t>(chosen)) ? chosen : -1;
}

std::uint64_t GetPlayersCount() {
    PlayerManager* manager = CurrentPlayerManager();
    if (!manager) return 0;
    std::uint64_t count = 0;
    // Empty slots don't count: a list of four with two players gives 2, whereas
    // GetInputMethodsCount gives the full length of its list.
    for (Player** slot = manager->players.begin; slot != manager->players.end; ++slot)
        if (*slot) ++count;
    return count;
}

std::uint64_t GetInputMethodsCount() {
    PlayerManager* manager = CurrentPlayerManager();
    return manager ? manager->inputMethods.length() : 0;
}

std::int32_t GetPlayerControllerIndex(std::uint64_t index) {
    Player* player = PlayerAt(index);
    return player ? player->inputMethodIndex : -1;
}

bool SetPlayerController(std::uint64_t index, std::uint8_t inputMethod) {
    PlayerManager* manager = CurrentPlayerManager();
    Player* player = PlayerIn(manager, index);
    if (!player || !InputMethodAt(manager, inputMethod)) return false;
    auto assign = GameSlotAs<AssignInputMethodFn>(GameSlot::AssignInputMethod);
    if (!assign) return false;
    assign(manager, player, inputMethod);
    // The game may decline; report whether the assignment took.
    return player->inputMethodIndex == inputMethod;
}

std::int32_t GetPlayerGamepad(std::uint64_t index) {
    PlayerManager* manager = CurrentPlayerManager();
    Player* player = PlayerIn(manager, index);
    if (!player) return -1;
    InputMethod* method = InputMethodAt(manager, player->inputMethodIndex);
    return method ? method->gamepadIndex : -1;
}

bool SetPlayerGamepad(std::uint64_t index, std::uint8_t gamepad) {
    PlayerManager* manager = CurrentPlayerManager();
    Player* player = PlayerIn(manager, index);
    if (!player) return false;
    InputMethod* method = InputMethodAt(manager, player->inputMethodIndex);
    if (!method) return false;
    // The number is kept on the input method, so every player assigned to the same one sees the
    // change.
    method->gamepadIndex = gamepad;
    return true;
}

std::int32_t GetInputMethodGamepad(std::uint64_t inputMethod) {
    InputMethod* method = InputMethodAt(CurrentPlayerManager(), inputMethod);
    return method ? method->gamepadIndex : -1;
}

std::int64_t CreatePlayerUnit(std::uint64_t index) {
    PlayerManager* manager = CurrentPlayerManager();
    Player* main = PlayerIn(manager, 0);
    Player* target = PlayerIn(manager, index);
    // The main player's unit is the pattern for the new one. Index 0 therefore always fails: it
    // would need a unit to copy and no unit at once.
    if (!main || !target || !main->heroUnit || target->heroUnit) return -1;
    auto spawn = GameSlotAs<SpawnUnitFn>(GameSlot::SpawnUnit);
    auto spawnerGlobal = GameSlotAs<void**>(GameSlot::SpawnerGlobal);
    if (!spawn || !spawnerGlobal) return -1;

    void* spawnData = std::malloc(kSpawnDataSize);
    if (!spawnData) return -1;
    std::memcpy(spawnData, main->heroUnit->spawnData, kSpawnDataSize);
    // Ids count down from the base, one per player: index 1 gets 39999, index 2 gets 39998.
    const std::uint32_t id = kHeroIdBase - static_cast<std::uint32_t>(index);
    // Must follow the copy of the whole block, which would otherwise overwrite the new id.
    std::memcpy(static_cast<std::uint8_t*>(spawnData) + kSpawnDataIdOffset, &id, sizeof id);

    // The table slot holds the address of the spawner pointer, so the pointer itself is read at
    // each spawn.
    Unit* unit = spawn(*spawnerGlobal, spawnData, 1, 1);
    if (!unit) {
        // The game took nothing: keeping the copy would leak on every failure.
        std::free(spawnData);
        return -1;
    }
    // A unit that was spawned keeps its spawn data; the game owns both.
    unit->ownerPlayer = target;
    target->heroUnit = unit;
    return static_cast<std::int64_t>(unit->id);
}

bool ClearPlayerUnit(std::uint64_t index) {
    Player* player = PlayerAt(index);
    if (!player || !player->heroUnit) return false;
    // Only the link is cut: the unit isn't destroyed, and CreatePlayerUnit will accept this player
    // again.
    player->heroUnit = nullptr;
    return true;
}

bool RemovePlayerUnit(std::uint64_t index) {
    Player* player = PlayerAt(index);
    if (!player || !player->heroUnit) return false;
    auto destroy = GameSlotAs<DestroyUnitFn>(GameSlot::DestroyUnit);
    if (!destroy) return false;
    destroy(player->heroUnit);
    // Left in place, the pointer would outlive its unit and CreatePlayerUnit would refuse this
    // player.
    player->heroUnit = nullptr;
    return true;
}

} // namespace Vell
