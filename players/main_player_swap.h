// Lets id-less game code act for any player: the player is put into slot 0
// for one synchronous stretch of work and the list is restored afterwards.
#pragma once

#include <cstdint>

namespace Vell {

struct Player;

struct MainPlayerSwap {
    Player* savedMainPlayer;
    std::int32_t depth;
    // The index the outer swap was asked for, for the log of a nested one.
    std::uint64_t heldIndex;
    // The swap in force changed slot 0; savedMainPlayer may be null (an
    // empty slot 0), and the reset still puts it back.
    bool swapped;
};

extern MainPlayerSwap CurrentSwap;

// Every call, whether it swapped or not, is matched by one reset.
void SetCurrentMainPlayer(std::uint64_t index);
void ResetCurrentMainPlayer();

} // namespace Vell
