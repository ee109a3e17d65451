// Lets id-less game code act for any player: the player is put into slot 0
// for one synchronous stretch of work and the list is restored afterwards.
#pragma once

#include <cstdint>

namespace Vell {

struct Player;

struct MainPlayerSwap {
    Player* savedMainPlayer;
    std::int32_t depth;
};

extern MainPlayerSwap CurrentSwap;

// Every call, whether it swapped or not, is matched by one reset.
void SetCurrentMainPlayer(std::uint64_t index);
void ResetCurrentMainPlayer();

} // namespace Vell
