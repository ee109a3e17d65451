// The game's players, input methods and units, and the game-address table
// functions that reach them. Each of those functions checks its arguments the
// way the real game depends on them and ends the run on a wrong call.
#include "game_state.h"
#include "wrong_call.h"

#include <cstring>

namespace sim {
namespace {

constexpr std::uint32_t kMainHeroId = 1000;

void SyncManager() {
    PlayersState& s = Game().players;
    s.manager.playersBegin = s.players.data();
    s.manager.playersEnd = s.players.data() + s.players.size();
    s.manager.inputMethodsBegin = s.inputMethods.data();
    s.manager.inputMethodsEnd = s.inputMethods.data() + s.inputMethods.size();
}

template <class T> void Poison(T* object) {
    std::memset(static_cast<void*>(object), kPoison, sizeof(T));
}

UnitRecord* RecordOf(const sgg::Unit* unit) {
    for (UnitRecord& record : Game().players.units)
        if (record.unit.get() == unit) return &record;
    return nullptr;
}

void Destroy(UnitRecord& record) {
    record.alive = false;
    Poison(static_cast<sgg::Thing*>(record.unit.get()));
}

// The hero's spawn data as the game builds it for the main player.
sgg::SpawnData* MainHeroSpawnData() {
    auto* data = new sgg::SpawnData{};
    data->tag = sgg::kSpawnDataTag;
    data->kind = sgg::kUnitKind;
    data->id = kMainHeroId;
    data->health = 50;
    std::strcpy(data->templateName, "PlayerUnit");
    std::strcpy(data->moveAnimation, "HeroMove");
    data->speed = 340;
    // The bytes the game does not name are not zero either: a copy that
    // skips them differs from the hero's own.
    for (std::size_t k = 0; k < sizeof data->unknown60; ++k)
        data->unknown60[k] = static_cast<std::uint8_t>(k * 7 + 1);
    return data;
}

} // namespace

// ConstructPlayer (storage, index, flag): a player for an empty slot of the
// list, on input method 0.
extern "C" void SimConstructPlayer(void* storage, std::uint64_t index, const std::uint8_t* flag) {
    const char* fn = "ConstructPlayer";
    MaybeFault(Fault::ConstructPlayer);
    const auto& players = Game().players.players;
    if (!storage) WrongCall(fn, "storage is null");
    if (reinterpret_cast<std::uintptr_t>(storage) % 8 != 0)
        WrongCall(fn, "storage %p is not aligned to 8", storage);
    if (!flag) WrongCall(fn, "the flag pointer is null, expected a byte holding 1");
    if (*flag != 1) WrongCall(fn, "the flag byte is %u, expected 1", *flag);
    if (index >= players.size())
        WrongCall(fn, "index %llu is beyond the player list of %zu slots",
                  static_cast<unsigned long long>(index), players.size());
    if (players[index])
        WrongCall(fn, "slot %llu is occupied", static_cast<unsigned long long>(index));
    auto* player = new (storage) sgg::Player{};
    player->index = index;
    player->constructedFor = index;
}

extern "C" sgg::PlayerManager* SimGetPlayerManager() {
    MaybeFault(Fault::GetPlayerManager);
    return &Game().players.manager;
}

extern "C" void SimAssignInputMethod(sgg::PlayerManager* manager, sgg::Player* player,
                                     std::uint8_t method) {
    const char* fn = "AssignInputMethod";
    PlayersState& s = Game().players;
    if (manager != &s.manager)
        WrongCall(fn, "manager is %p, expected the game's player manager %p",
                  static_cast<void*>(manager), static_cast<void*>(&s.manager));
    if (!player) WrongCall(fn, "player is null");
    bool listed = false;
    for (sgg::Player* p : s.players)
        listed = listed || p == player;
    if (!listed) WrongCall(fn, "player %p is not in the player list", static_cast<void*>(player));
    MaybeFault(Fault::AssignInputMethod);
    if (s.declineAssignments) return;
    player->inputMethodIndex = method;
}

extern "C" sgg::Unit* SimSpawnUnit(void* spawner, void* spawnData, std::uint8_t a, std::uint8_t b) {
    const char* fn = "SpawnUnit";
    PlayersState& s = Game().players;
    if (spawner != s.spawnerVariable)
        WrongCall(fn, "spawner is %p, expected the one SpawnerGlobal holds (%p)", spawner,
                  s.spawnerVariable);
    if (!spawnData) WrongCall(fn, "spawn data is null");
    if (reinterpret_cast<std::uintptr_t>(spawnData) % 4 != 0)
        WrongCall(fn, "spawn data %p is not aligned to 4", spawnData);
    if (a != 1 || b != 1) WrongCall(fn, "the two bytes are %u, %u, expected 1, 1", a, b);
    const auto* data = static_cast<const sgg::SpawnData*>(spawnData);
    if (data->tag != sgg::kSpawnDataTag)
        WrongCall(fn, "spawn data %p starts with 0x%08X, not the game's spawn-data tag 0x%08X",
                  spawnData, data->tag, sgg::kSpawnDataTag);
    MaybeFault(Fault::SpawnUnit);
    if (s.declineSpawns) return nullptr;
    return SpawnUnitFrom(data);
}

extern "C" void SimDestroyUnit(sgg::Unit* unit) {
    UnitRecord* record = RecordOf(unit);
    if (!record) WrongCall("DestroyUnit", "%p is not a unit of the game", static_cast<void*>(unit));
    if (!record->alive)
        WrongCall("DestroyUnit", "unit %p (id %u) is already destroyed", static_cast<void*>(unit),
                  record->id);
    MaybeFault(Fault::DestroyUnit);
    Destroy(*record);
}

// The newest unit with that id: a dead unit's id can be given again.
const UnitRecord* FindUnit(std::uint32_t id) {
    auto& units = Game().players.units;
    for (auto record = units.rbegin(); record != units.rend(); ++record)
        if (record->id == id) return &*record;
    return nullptr;
}

// Every field of the unit comes from its spawn data. A unit with the id of
// an earlier one, cleared from its player but alive, is a unit of its own;
// Sim.Unit(id) finds the newest.
sgg::Unit* SpawnUnitFrom(const sgg::SpawnData* data) {
    auto unit = std::make_unique<sgg::Unit>();
    std::memset(static_cast<sgg::Thing*>(unit.get()), 0, sizeof(sgg::Thing));
    unit->kind = data->kind;
    unit->id = data->id;
    unit->health = data->health;
    unit->speed = data->speed;
    std::memcpy(unit->templateName, data->templateName, sizeof unit->templateName);
    unit->templateName[sizeof unit->templateName - 1] = '\0';
    unit->moveAnimation = InternName(
        std::string(data->moveAnimation, strnlen(data->moveAnimation, sizeof data->moveAnimation)));
    unit->luaRef = -2;
    unit->spawnData = const_cast<sgg::SpawnData*>(data);
    sgg::Unit* made = unit.get();
    Game().players.units.push_back({std::move(unit), data->id, true});
    return made;
}

void DestroyAllUnits() {
    PlayersState& s = Game().players;
    for (sgg::Player* player : s.players)
        if (player) player->heroUnit = nullptr;
    for (UnitRecord& record : s.units)
        if (record.alive) Destroy(record);
}

void ResetPlayers(const std::vector<bool>& occupied, const std::vector<int>& gamepads,
                  bool mainHero, const std::vector<std::uint64_t>& indices) {
    PlayersState& s = Game().players;
    // A rebuilt game starts without the units, players and input methods of
    // the old one; what a dangling pointer would reach is poisoned.
    DestroyAllUnits();
    for (sgg::Player* player : s.players)
        if (player) Poison(player);
    for (sgg::InputMethod* method : s.inputMethods)
        if (method) Poison(method);
    s.players.assign(occupied.size(), nullptr);
    SyncManager();
    for (std::size_t k = 0; k < occupied.size(); ++k) {
        if (!occupied[k]) continue;
        void* storage = ::operator new(sizeof(sgg::Player));
        const std::uint8_t flag = 1;
        SimConstructPlayer(storage, k, &flag);
        auto* player = static_cast<sgg::Player*>(storage);
        if (k < indices.size()) player->index = player->constructedFor = indices[k];
        s.players[k] = player;
    }
    s.inputMethods.assign(gamepads.size(), nullptr);
    for (std::size_t k = 0; k < gamepads.size(); ++k) {
        if (gamepads[k] < 0) continue;
        s.inputMethods[k] = new sgg::InputMethod{};
        s.inputMethods[k]->gamepadIndex = static_cast<std::uint8_t>(gamepads[k]);
    }
    if (mainHero && !s.players.empty() && s.players[0]) {
        sgg::Unit* hero = SpawnUnitFrom(MainHeroSpawnData());
        hero->ownerPlayer = s.players[0];
        s.players[0]->heroUnit = hero;
    }
    SyncManager();
}

} // namespace sim
