// How much of the memory at an address can be read: the engine reads a
// function's bytes only up to the end of committed, readable memory, since
// what lies past it is no code of the function's and reading it faults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

// How many of the `want` bytes from `address` lie in committed memory that
// can be read, counted from `address` without a gap; 0 when none.
std::size_t ReadableCodeBytes(std::uint64_t address, std::size_t want);

} // namespace Vell
