// Lua globals of the animation family. A Lua error long-jumps out of these
// functions: none of them holds an object with a destructor.
#include "gameplay/animation_swaps.h"
#include "players/lua_arguments.h"

#include <lua.hpp>

#include <cstring>

namespace Vell {
namespace {

// The name at `arg`, or null when it holds a zero byte: the game's names are
// C strings, so such a name can be none of them.
const char* NameArgument(lua_State* L, int arg) {
    std::size_t length = 0;
    const char* name = lua_tolstring(L, arg, &length);
    return name && std::strlen(name) == length ? name : nullptr;
}

} // namespace

int LuaSetAnimationSwap(lua_State* L) {
    CheckArguments(L, "VellSetAnimationSwap", "nss");
    const std::uint64_t index = PlayerIndexArgument(L, 1);
    const char* source = NameArgument(L, 2);
    const char* replacement = NameArgument(L, 3);
    lua_pushboolean(L, source && replacement && SetAnimationSwap(index, source, replacement));
    return 1;
}

int LuaRemoveAnimationSwap(lua_State* L) {
    CheckArguments(L, "VellRemoveAnimationSwap", "ns");
    const std::uint64_t index = PlayerIndexArgument(L, 1);
    const char* source = NameArgument(L, 2);
    lua_pushboolean(L, source && RemoveAnimationSwap(index, source));
    return 1;
}

} // namespace Vell
