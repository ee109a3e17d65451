/*
 * Owns the single GameState that the rest of the game reaches through Game(), builds its starting
 * values, and raises faults on request. A flag in failNext arms one fault; the function concerned
 * calls MaybeFault, which clears the flag, records the name and raises the exception.
 */
#include "game_state.h"

#include "game_entries.h"

#include <windows.h>

#include <cstring>

namespace sim {

GameState& Game() {
    static GameState state;
    return state;
}

namespace {

// Indexed by Fault, so the order must follow the enum. The assertion below checks only the count:
// two names swapped would still compile and report the wrong function.
const char* const kNames[] = {"World::Reset",
                              "ScreenManager::GoToMainMenu",
                              "RemoteProfileScreen::StartOrContinueGame",
                              "ProgressManager::SaveValidCheckpoint",
                              "RemoteProfileScreen::SetupProfiles",
                              "App::Update",
                              "Thing::SetAnimation",
                              "Unit::PlayMoveAnimation",
                              "Unit::IsPlayingMoveAnimation",
                              "AnimationManager::GetNameSwap(HashGuid)",
                              "AnimationManager::GetNameSwap(AnimationData)",
                              "AnimationManager::Reset",
                              "MagnetismSystem::UpdateThing",
                              "GetPlayerManager",
                              "AssignInputMethod",
                              "ConstructPlayer",
                              "DestroyUnit",
                              "SpawnUnit",
                              "HashGuidFromName",
                              "AnimationDataFromHashGuid"};
static_assert(sizeof kNames / sizeof *kNames == static_cast<int>(Fault::Count));

} // namespace

// Stays set after a planted fault has been handled, so a crash report must first establish that
// the current fault is a planted one.
const char* volatile faultRaised = nullptr;

bool FaultByName(const char* name, Fault* which) {
    for (int k = 0; k < static_cast<int>(Fault::Count); ++k) {
        if (std::strcmp(name, kNames[k]) != 0) continue;
        *which = static_cast<Fault>(k);
        return true;
    }
    return false;
}

void MaybeFault(Fault which) {
    bool& armed = Game().failNext[static_cast<int>(which)];
    if (!armed) return;
    // Cleared before raising, since control may never come back here; otherwise the next call
    // would fault again.
    armed = false;
    faultRaised = kNames[static_cast<int>(which)];
    // Raised with zero parameters, which is how the crash report tells it from a real access
    // violation.
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
}

void StartGame() {
    // The entry of UpdateThing loads this pointer, so it must be set before the first magnetism
    // update.
    simMagnetismState = &Game().magnetism;
    InitEntries();
    ResetPlayers({true, false}, {0, 1}, true);
    sgg::world = &Game().flow.worlds[0];
    sgg::LaunchScreen::SGG_SAVE_ON_LOAD = 1;
}

} // namespace sim
