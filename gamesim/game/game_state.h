// The simulated game's own state, beside the sgg objects it owns.
#pragma once

#include "sgg.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

// A unit of the game and the game's own record of it, kept apart from the
// unit's memory: a destroyed unit's memory is poisoned.
struct UnitRecord {
    std::unique_ptr<sgg::Unit> unit;
    std::uint32_t id;
    bool alive;
};

struct PlayersState {
    sgg::PlayerManager manager{};
    std::vector<sgg::Player*> players;
    std::vector<sgg::InputMethod*> inputMethods;
    bool declineAssignments = false;
    bool declineSpawns = false;    // SpawnUnit returns null
    std::vector<UnitRecord> units; // every unit ever spawned, by spawn order
    sgg::UnitSpawner spawner{0x53504E52};
    void* spawnerVariable = &spawner; // what SpawnerGlobal points at
};

struct AnimationState {
    std::unordered_map<std::string, std::uint32_t> ids;
    std::unordered_map<std::uint32_t, std::string> names;
    std::unordered_map<std::uint32_t, std::unique_ptr<sgg::AnimationData>> data;
    std::unordered_map<std::uint32_t, std::uint32_t> gameSwaps;
    sgg::AnimationManager manager{};
    std::unordered_map<std::string, std::unique_ptr<sgg::Animation>> animations;
};

struct MagnetismState {
    sgg::MagnetismSystem system{};
    std::uint64_t mainDuringUpdate = 0;
    bool mainPresent = false;
    std::uint8_t nextResult = 1;
};

// A script's function that game code calls while it runs, as game code that
// runs Lua does; none when `state` is null. An error it raised is kept for
// the Sim call that gave it, to raise once the game call is over.
struct ScriptCallback {
    lua_State* state = nullptr;
    int ref = -2;
    std::string error;
};

struct FlowState {
    std::string screen = "main-menu";
    std::uint64_t frames = 0;
    double lastDt = 0;
    bool lastAppMatched = false;
    sgg::App app{};
    // Sim.SetWorld(true) moves sgg::world to the other World each time, so
    // that a World pointer read before the moment it is used shows.
    sgg::World worlds[2]{};
    int currentWorld = 0;
    std::uint64_t worldResets = 0;
    bool lastResetFull = false;
    sgg::ScreenManager screenManager{};
    sgg::ProgressManager progress{};
    std::uint64_t savesWritten = 0;
    // Profile saves that the shell's load makes while SaveOnLoad is set.
    std::uint64_t loadSaves = 0;
    // What the game's caller of the checkpoint save passed, for the save to
    // check, and what the game's own save returns.
    bool checkpointForce = false;
    std::int32_t checkpointResult = 0;
    std::uint64_t runsStarted = 0;
    // Checkpoint saves of the current run that never reached the game's
    // own save (a block held them).
    std::uint64_t blockedSavesThisRun = 0;
    std::string lastRun;
    std::string saveFolder;
    ScriptCallback setupCallback;      // called by the profile set-up
    ScriptCallback frameCallback;      // called by each frame's update
    ScriptCallback checkpointCallback; // called by a checkpoint save that is made
};

// Game functions that can be told to raise an access violation once: every
// function the plug-in hooks or calls.
enum class Fault {
    WorldReset,
    GoToMainMenu,
    StartOrContinueGame,
    SaveValidCheckpoint,
    SetupProfiles,
    AppUpdate,
    SetAnimation,
    PlayMoveAnimation,
    IsPlayingMoveAnimation,
    NameSwapById,
    NameSwapByData,
    AnimationReset,
    UpdateThing,
    GetPlayerManager,
    AssignInputMethod,
    ConstructPlayer,
    DestroyUnit,
    SpawnUnit,
    HashGuidFromName,
    AnimationDataFromHashGuid,
    Count
};

// The name Sim.FailNext takes for it; false for an unknown name.
bool FaultByName(const char* name, Fault* which);

struct GameState {
    PlayersState players;
    AnimationState animation;
    MagnetismState magnetism;
    FlowState flow;
    bool failNext[static_cast<int>(Fault::Count)] = {};
    // False after Sim.CatchFaults(false): a fault in a game call is left to
    // the process's last-chance filter, as a crash to desktop.
    bool catchFaults = true;
    // The plug-in's HadesModLuaCreated, for a Lua state the game makes later.
    void (*luaCreated)(lua_State*) = nullptr;
};

GameState& Game();

// What the magnetism update's entry loads; set at start.
extern "C" MagnetismState* simMagnetismState;

// Raises an access violation when the function was told to fail next, and
// keeps its name in `faultRaised` for the line a crash gets.
void MaybeFault(Fault which);
extern const char* volatile faultRaised;

// Calls the script's function, if one is set, keeping an error it raises.
void RunScriptCallback(ScriptCallback& callback);
// The scripts are over: game code calls none of their functions any more
// (the frame's callback, a save's or a set-up's `during`).
void DropScriptCallbacks();

// Writes a profile file of that name in the simulated profile folder.
void WriteProfileFile(const char* name, std::uint64_t count);

// Builds the game as it is at start: two player slots, two gamepads.
// `indices[k]` is the index slot k's player is constructed for (its slot
// when empty).
void ResetPlayers(const std::vector<bool>& occupied, const std::vector<int>& gamepads,
                  bool mainHero, const std::vector<std::uint64_t>& indices = {});
void StartGame();

sgg::Unit* SpawnUnitFrom(const sgg::SpawnData* spawnData);
const UnitRecord* FindUnit(std::uint32_t id);
// Destroys every unit: its memory is overwritten with a pattern that any
// later use of a pointer read from it trips over.
void DestroyAllUnits();

// The byte that poisoned game memory is filled with.
constexpr unsigned char kPoison = 0xDD;

std::uint32_t DefineAnimation(const std::string& name, bool hasData);
std::uint32_t AnimationId(const std::string& name); // 0 when unknown
// A copy of the name that lives as long as the game: for a thing's
// animation field.
const char* InternName(const std::string& name);
const char* AnimationName(std::uint32_t id); // null when unknown
sgg::AnimationData* AnimationDataOf(std::uint32_t id);

} // namespace sim
