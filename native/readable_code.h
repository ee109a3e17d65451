// How much of the memory at an address can be read: the engine reads a
// function's bytes only up to the end of committed, readable memory, since
// what lies past it is no code of the function's and reading it faults.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace Vell {

// How many of the `want` bytes from `address` lie in committed memory that
// can be read, counted from `address` without a gap; 0 when none.
std::size_t ReadableCodeBytes(std::uint64_t address, std::size_t want);

// The system's description of the region holding `address` (VirtualQuery);
// false when it gives none. Every query the engine makes of code and tables
// goes through here.
bool QueryMemory(std::uint64_t address, MEMORY_BASIC_INFORMATION& region);

// Whether the region can be read: committed, neither guarded nor closed.
bool IsReadableRegion(const MEMORY_BASIC_INFORMATION& region);

// What reading functions asks of the system and of the decoder, counted
// only while a measurement points this at its counts; null otherwise.
struct ReadCounts {
    std::uint64_t queries = 0;
    std::uint64_t decodes = 0;
};
extern ReadCounts* readCounts;

} // namespace Vell
