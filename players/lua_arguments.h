// The Lua functions' shared argument convention: every argument is checked,
// in order, before any is converted; numbers convert as the x86 truncating
// conversions do, with a defined result for every input.
#pragma once

#include <cstdint>

struct lua_State;

namespace Vell {

// `kinds` has one letter per argument: 'n' a number (or numeric string),
// 's' a string (or number). Raises "<global>: argument <k> must be a number"
// (or "... a string") for the first that fails; returns only when all pass.
void CheckArguments(lua_State* L, const char* global, const char* kinds);

// Truncated toward zero to unsigned 64 bits: [2^63, 2^64) as unsigned,
// negative values wrapped, NaN and values outside the 64-bit range 2^63.
std::uint64_t TruncateToUnsigned64(double value);

// Truncated toward zero to signed 32 bits; NaN and out of range INT32_MIN.
std::int32_t TruncateToSigned32(double value);

// Lua player number (one-based) at `arg` to a zero-based player index.
std::uint64_t PlayerIndexArgument(lua_State* L, int arg);
// Unsigned 64-bit number at `arg`, without the one-based shift.
std::uint64_t Unsigned64Argument(lua_State* L, int arg);
// A byte argument: signed 32-bit truncation cut to its low 8 bits.
std::uint8_t ByteArgument(lua_State* L, int arg);

} // namespace Vell
