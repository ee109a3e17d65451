// Lua globals of the animation family. A Lua error long-jumps out of these
// functions: none of them holds an object with a destructor.
#include "gameplay/animation_swaps.h"
#include "players/lua_arguments.h"

#include <lua.hpp>

namespace Vell {

int LuaSetAnimationSwap(lua_State* L) {
    CheckArguments(L, "VellSetAnimationSwap", "nss");
    const std::uint64_t index = PlayerIndexArgument(L, 1);
    const char* source = lua_tolstring(L, 2, nullptr);
    const char* replacement = lua_tolstring(L, 3, nullptr);
    lua_pushboolean(L, SetAnimationSwap(index, source, replacement));
    return 1;
}

int LuaRemoveAnimationSwap(lua_State* L) {
    CheckArguments(L, "VellRemoveAnimationSwap", "ns");
    const std::uint64_t index = PlayerIndexArgument(L, 1);
    const char* source = lua_tolstring(L, 2, nullptr);
    lua_pushboolean(L, RemoveAnimationSwap(index, source));
    return 1;
}

} // namespace Vell
