// The game's players, input methods and units, and the game-address table
// functions that reach them.
#include "game_state.h"

#include <cstring>

namespace sim {
namespace {

constexpr std::uint32_t kMainHeroId = 1000;
constexpr std::size_t kSpawnDataIdOffset = 0x10;

void SyncManager() {
    PlayersState& s = Game().players;
    s.manager.playersBegin = s.players.data();
    s.manager.playersEnd = s.players.data() + s.players.size();
    s.manager.inputMethodsBegin = s.inputMethods.data();
    s.manager.inputMethodsEnd = s.inputMethods.data() + s.inputMethods.size();
}

} // namespace

// ConstructPlayer (storage, index, flag): a player for that slot on input 0.
extern "C" void SimConstructPlayer(void* storage, std::uint64_t index, const std::uint8_t*) {
    auto* player = new (storage) sgg::Player{};
    player->index = index;
    player->constructedFor = index;
}

extern "C" sgg::PlayerManager* SimGetPlayerManager() {
    return &Game().players.manager;
}

extern "C" void SimAssignInputMethod(sgg::PlayerManager*, sgg::Player* player,
                                     std::uint8_t method) {
    if (Game().players.declineAssignments) return;
    player->inputMethodIndex = method;
}

extern "C" sgg::Unit* SimSpawnUnit(void*, void* spawnData, std::uint8_t, std::uint8_t) {
    if (Game().players.declineSpawns) return nullptr;
    return SpawnUnitFrom(spawnData);
}

extern "C" void SimDestroyUnit(sgg::Unit* unit) {
    if (unit) unit->alive = 0;
}

// The newest unit with that id: a dead unit's id can be given again.
sgg::Unit* FindUnit(std::uint32_t id) {
    auto& units = Game().players.units;
    for (auto unit = units.rbegin(); unit != units.rend(); ++unit)
        if ((*unit)->id == id) return unit->get();
    return nullptr;
}

// A unit with the id of an earlier one, cleared from its player but alive,
// is a unit of its own; Sim.Unit(id) finds the newest.
sgg::Unit* SpawnUnitFrom(const void* spawnData) {
    std::uint32_t id;
    std::memcpy(&id, static_cast<const char*>(spawnData) + kSpawnDataIdOffset, sizeof id);
    auto unit = std::make_unique<sgg::Unit>();
    std::memset(static_cast<sgg::Thing*>(unit.get()), 0, sizeof(sgg::Thing));
    unit->kind = sgg::kUnitKind;
    unit->alive = 1;
    unit->id = id;
    unit->luaRef = -2;
    unit->spawnData = const_cast<void*>(spawnData);
    unit->moveAnimation = "HeroMove";
    Game().players.units.push_back(std::move(unit));
    return Game().players.units.back().get();
}

void ResetPlayers(const std::vector<bool>& occupied, const std::vector<int>& gamepads,
                  bool mainHero) {
    PlayersState& s = Game().players;
    // A rebuilt game starts without the units of the old one.
    for (auto& unit : s.units)
        unit->alive = 0;
    s.players.assign(occupied.size(), nullptr);
    for (std::size_t k = 0; k < occupied.size(); ++k) {
        if (!occupied[k]) continue;
        void* storage = ::operator new(sizeof(sgg::Player));
        const std::uint8_t flag = 1;
        SimConstructPlayer(storage, k, &flag);
        s.players[k] = static_cast<sgg::Player*>(storage);
    }
    s.inputMethods.assign(gamepads.size(), nullptr);
    for (std::size_t k = 0; k < gamepads.size(); ++k) {
        if (gamepads[k] < 0) continue;
        s.inputMethods[k] = new sgg::InputMethod{};
        s.inputMethods[k]->gamepadIndex = static_cast<std::uint8_t>(gamepads[k]);
    }
    if (mainHero && !s.players.empty() && s.players[0]) {
        auto* spawnData = new std::uint8_t[sgg::kSpawnDataSize]{};
        std::memcpy(spawnData + kSpawnDataIdOffset, &kMainHeroId, sizeof kMainHeroId);
        sgg::Unit* hero = SpawnUnitFrom(spawnData);
        hero->ownerPlayer = s.players[0];
        s.players[0]->heroUnit = hero;
    }
    SyncManager();
}

} // namespace sim
