// The simulated game's own state, beside the sgg objects it owns.
#pragma once

#include "sgg.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

struct PlayersState {
    sgg::PlayerManager manager{};
    std::vector<sgg::Player*> players;
    std::vector<sgg::InputMethod*> inputMethods;
    bool declineAssignments = false;
    bool declineSpawns = false;                    // SpawnUnit returns null
    std::vector<std::unique_ptr<sgg::Unit>> units; // every unit ever spawned, by spawn order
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

struct FlowState {
    std::string screen = "main-menu";
    std::uint64_t frames = 0;
    double lastDt = 0;
    bool lastAppMatched = false;
    sgg::App app{};
    sgg::World world{};
    sgg::ScreenManager screenManager{};
    sgg::ProgressManager progress{};
    std::uint64_t savesWritten = 0;
    std::uint64_t runsStarted = 0;
    std::string lastRun;
    std::string saveFolder;
    // A script's function that the profile set-up calls, as game code that
    // runs Lua does; LUA_NOREF when none. An error it raised is kept here.
    lua_State* setupCallbackState = nullptr;
    int setupCallbackRef = -2;
    std::string setupCallbackError;
};

// Game functions that can be told to raise an access violation once.
enum class Fault {
    WorldReset,
    GoToMainMenu,
    StartOrContinueGame,
    SaveValidCheckpoint,
    SetupProfiles,
    Count
};

struct GameState {
    PlayersState players;
    AnimationState animation;
    MagnetismState magnetism;
    FlowState flow;
    bool failNext[static_cast<int>(Fault::Count)] = {};
};

GameState& Game();

// What the magnetism update's entry loads; set at start.
extern MagnetismState* magnetismState;

// Raises an access violation when the function was told to fail next.
void MaybeFault(Fault which);

// Builds the game as it is at start: two player slots, two gamepads.
void ResetPlayers(const std::vector<bool>& occupied, const std::vector<int>& gamepads,
                  bool mainHero);
void StartGame();

sgg::Unit* SpawnUnitFrom(const void* spawnData);
sgg::Unit* FindUnit(std::uint32_t id);

std::uint32_t DefineAnimation(const std::string& name, bool hasData);
std::uint32_t AnimationId(const std::string& name); // 0 when unknown
const char* AnimationName(std::uint32_t id);        // null when unknown
sgg::AnimationData* AnimationDataOf(std::uint32_t id);

} // namespace sim
