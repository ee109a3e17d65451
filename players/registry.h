// Local players and input methods, over the game's own lists. Indices are
// zero-based; every failure is -1 or false and changes nothing.
#pragma once

#include <cstdint>

namespace Vell {

struct Player;

Player* PlayerAt(std::uint64_t index);

std::int64_t CreatePlayer();
bool HasPlayer(std::uint64_t index);
std::uint64_t GetPlayersCount();
std::uint64_t GetInputMethodsCount();
std::int32_t GetPlayerControllerIndex(std::uint64_t index);
bool SetPlayerController(std::uint64_t index, std::uint8_t inputMethod);
std::int32_t GetPlayerGamepad(std::uint64_t index);
bool SetPlayerGamepad(std::uint64_t index, std::uint8_t gamepad);
std::int32_t GetInputMethodGamepad(std::uint64_t inputMethod);
std::int64_t CreatePlayerUnit(std::uint64_t index);
bool ClearPlayerUnit(std::uint64_t index);
bool RemovePlayerUnit(std::uint64_t index);

} // namespace Vell
