#include "game_state.h"

#include "game_entries.h"

#include <windows.h>

namespace sim {

GameState& Game() {
    static GameState state;
    return state;
}

void MaybeFault(Fault which) {
    bool& armed = Game().failNext[static_cast<int>(which)];
    if (!armed) return;
    armed = false;
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
}

void StartGame() {
    magnetismState = &Game().magnetism;
    InitEntries();
    ResetPlayers({true, false}, {0, 1}, true);
    sgg::world = &Game().flow.world;
    sgg::LaunchScreen::SGG_SAVE_ON_LOAD = 1;
}

} // namespace sim
