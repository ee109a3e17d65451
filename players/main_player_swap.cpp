/*
 * Puts one player into slot 0 of the game's list and later restores the former one, keeping what
 * the reset needs in a single global record. Depth counts the open calls, so only the outermost
 * pair touches the list.
 */
#include "players/main_player_swap.h"

#include "players/game_objects.h"
#include "plugin/log.h"

#include <cstdio>

namespace Vell {

MainPlayerSwap CurrentSwap{};

void SetCurrentMainPlayer(std::uint64_t index) {
    if (CurrentSwap.depth++ != 0) {
        // Players by their Lua numbers, one more than their indices; the
        // line is longer than LogFormat keeps.
        char line[320];
        std::snprintf(line, sizeof line,
                      "SetCurrentMainPlayer: nested main-player swap refused \xE2\x80\x94 a "
                      "wrapped id-less native call ran inside another swap's extent (synchronous "
                      "no-yield contract violated); keeping the outer swap (holding player %llu, "
                      "refused player %llu)",
                      static_cast<unsigned long long>(CurrentSwap.heldIndex + 1),
                      static_cast<unsigned long long>(index + 1));
        LogLine(line);
        return;
    }
    CurrentSwap.heldIndex = index;
    CurrentSwap.savedMainPlayer = nullptr;
    CurrentSwap.swapped = false;
    PlayerManager* manager = CurrentPlayerManager();
    // Depth stays at 1 on these early returns; swapped is still false, so the matching reset
    // counts down and leaves the list alone.
    if (!manager || index >= manager->players.length()) return;
    Player* player = manager->players.begin[index];
    if (!player) return;
    CurrentSwap.savedMainPlayer = manager->players.begin[0];
    CurrentSwap.swapped = true;
    player->index = 0;
    // The player keeps its own slot too: index 2 turns [A, B, C] into [C, B, C].
    manager->players.begin[0] = player;
}

void ResetCurrentMainPlayer() {
    if (CurrentSwap.depth == 0) return;
    if (--CurrentSwap.depth > 0) return;
    if (!CurrentSwap.swapped) return;
    PlayerManager* manager = CurrentPlayerManager();
    if (manager && manager->players.length() > 0) {
        manager->players.begin[0] = CurrentSwap.savedMainPlayer;
        // The swapped-in player still has index 0; its own slot gives it back the right number.
        for (std::uint64_t k = 0; k < manager->players.length(); ++k)
            if (Player* player = manager->players.begin[k]) player->index = k;
    }
    CurrentSwap.savedMainPlayer = nullptr;
    CurrentSwap.swapped = false;
}

} // namespace Vell
