/*
 * Checks a Lua call's arguments against a string of kind letters and turns the numbers into
 * integers. The converters do no checking of their own, so a binding calls CheckArguments first.
 */
#include "players/lua_arguments.h"

#include <lua.hpp>

#include <cmath>

namespace Vell {

void CheckArguments(lua_State* L, const char* global, const char* kinds) {
    for (int k = 1; kinds[k - 1]; ++k) {
        const bool number = kinds[k - 1] == 'n';
        const bool ok = number ? lua_isnumber(L, k) : lua_isstring(L, k);
        if (!ok)
            luaL_error(L, "%s: argument %d must be a %s", global, k, number ? "number" : "string");
    }
}

std::uint64_t TruncateToUnsigned64(double value) {
    constexpr double kTwo63 = 9223372036854775808.0;
    constexpr double kTwo64 = 18446744073709551616.0;
    constexpr std::uint64_t kIndefinite = 1ull << 63;
    if (std::isnan(value)) return kIndefinite;
    const double whole = std::trunc(value);
    // The range tests come before the casts because C++ leaves an out-of-range cast from double
    // undefined.
    if (whole >= kTwo64 || whole < -kTwo63) return kIndefinite;
    // Too large for the signed cast below, so 2^63 is taken off and added back as an integer: 2^63
    // + 2048 casts 2048.
    if (whole >= kTwo63) return static_cast<std::uint64_t>(whole - kTwo63) + kIndefinite;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(whole));
}

std::int32_t TruncateToSigned32(double value) {
    constexpr std::int32_t kIndefinite = INT32_MIN;
    if (std::isnan(value)) return kIndefinite;
    const double whole = std::trunc(value);
    if (whole > 2147483647.0 || whole < -2147483648.0) return kIndefinite;
    return static_cast<std::int32_t>(whole);
}

std::uint64_t PlayerIndexArgument(lua_State* L, int arg) {
    // A Lua 0 wraps to 2^64 - 1, which the length tests on the player list then refuse.
    return Unsigned64Argument(L, arg) - 1;
}

std::uint64_t Unsigned64Argument(lua_State* L, int arg) {
    return TruncateToUnsigned64(lua_tonumberx(L, arg, nullptr));
}

std::uint8_t ByteArgument(lua_State* L, int arg) {
    // 256 gives 0, -1 gives 255.
    return static_cast<std::uint8_t>(TruncateToSigned32(lua_tonumberx(L, arg, nullptr)));
}

} // namespace Vell
