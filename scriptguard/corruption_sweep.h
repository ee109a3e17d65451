// Clears table-array slots that claim a collectable value at an address no
// object can have, walking the Lua heap directly.
#pragma once

#include <cstdint>

struct lua_State;

namespace Vell {

// Objects examined at most, so that a cyclic or corrupt list cannot hold the
// sweep: the next one after the limit is not looked at.
constexpr std::uint32_t kSweepObjectLimit = 4000000;
// Array parts are examined only with 1 to this many slots.
constexpr std::uint32_t kSweepMaxArraySize = 999999;
// Collectable values below this address are corrupt.
constexpr std::uint64_t kLowestObjectAddress = 0x10000;

// Turns each corrupt slot into nil (its tag only) and returns how many.
std::int32_t NeutralizeCorruptCollectables(lua_State* L);

// Sweeps and logs the count, naming the chunk about to load.
void GcFixBeforeLoad(lua_State* L, const char* chunkName);

} // namespace Vell
