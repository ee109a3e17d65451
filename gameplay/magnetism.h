// Skull ammunition's magnetism serves the player who owns each piece: the
// owner is the main player for the duration of that piece's update.
#pragma once

#include <cstdint>

struct lua_State;

namespace Vell {

// Owner id of a handled thing from its Lua table's "VellOwnerPlayerId"; 0
// when it has none. Leaves the Lua stack as it found it.
std::int64_t ReadThingOwner(void* thing);

// Lua global VellMagnetismRetargetEnabled: whether the retarget is armed.
int LuaMagnetismRetargetEnabled(lua_State* L);

} // namespace Vell
