// Per-player animation swaps, answered inside the game's own name-swap
// lookup for the player whose hero was animated last.
#pragma once

#include <cstdint>
#include <unordered_map>

struct lua_State;

namespace Vell {

constexpr std::uint64_t kSwapPlayers = 5;
using AnimationSwapTable = std::unordered_map<std::uint32_t, std::uint32_t>;

extern AnimationSwapTable AnimationSwapTables[kSwapPlayers];
extern std::uint64_t currentSwapPlayer;

bool SetAnimationSwap(std::uint64_t index, const char* source, const char* replacement);
bool RemoveAnimationSwap(std::uint64_t index, const char* source);
// The current swap player's replacement for `name`, if it has one.
bool FindAnimationSwap(std::uint32_t name, std::uint32_t* replacement);
void RecordAnimatedOwner(void* object);
void ClearAnimationSwaps();

int LuaSetAnimationSwap(lua_State* L);
int LuaRemoveAnimationSwap(lua_State* L);

} // namespace Vell
