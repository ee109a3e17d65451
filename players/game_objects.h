// The game's player manager, player, input method and unit, as far as the
// plug-in reads and writes them. Only the named fields are ever touched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

struct Unit;

struct Player {
    std::uint8_t unknown0[3];
    std::uint8_t inputMethodIndex;
    std::uint8_t unknown4[4];
    std::uint64_t index;
    std::uint8_t unknown10[8];
    Unit* heroUnit;
};
static_assert(offsetof(Player, inputMethodIndex) == 0x03);
static_assert(offsetof(Player, index) == 0x08);
static_assert(offsetof(Player, heroUnit) == 0x18);
constexpr std::size_t kPlayerSize = 192;

struct InputMethod {
    std::uint8_t unknown0[0x0C];
    std::uint8_t gamepadIndex;
};
static_assert(offsetof(InputMethod, gamepadIndex) == 0x0C);

struct Unit {
    std::uint8_t unknown0[0x08];
    std::uint32_t kindTag;
    std::uint8_t unknown0c[0x48 - 0x0C];
    std::uint32_t id;
    std::uint8_t unknown4c[0x520 - 0x4C];
    void* spawnData;
    std::uint8_t unknown528[0x658 - 0x528];
    Player* ownerPlayer;
};
static_assert(offsetof(Unit, kindTag) == 0x08);
static_assert(offsetof(Unit, id) == 0x48);
static_assert(offsetof(Unit, spawnData) == 0x520);
static_assert(offsetof(Unit, ownerPlayer) == 0x658);

constexpr std::size_t kSpawnDataSize = 216;
constexpr std::size_t kSpawnDataIdOffset = 0x10;

// A growable array of pointers, as the game keeps it: begin and end.
template <class T> struct GameArray {
    T** begin;
    T** end;
    std::uint64_t length() const { return static_cast<std::uint64_t>(end - begin); }
};

struct PlayerManager {
    GameArray<InputMethod> inputMethods;
    std::uint8_t unknown10[8];
    GameArray<Player> players;
};
static_assert(offsetof(PlayerManager, inputMethods) == 0x00);
static_assert(offsetof(PlayerManager, players) == 0x18);

// The player manager, fetched afresh through the game-address table; null
// when the host's table has no such function.
PlayerManager* CurrentPlayerManager();

} // namespace Vell
