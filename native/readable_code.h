// How much of the memory at an address can be read: the engine reads a
// function's bytes only up to the end of committed, readable memory, since
// what lies past it is no code of the function's and reading it faults.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace Vell {

// The regions of memory one reading of a function met, each asked of the
// system once: its later reads there are answered from here. Once `sealed`
// nothing more is asked: an address in no region kept counts as no memory,
// so that what is built from the reading reads only what the reading found.
struct MemoryRooms {
    static constexpr std::size_t kMax = 16;
    struct Room {
        std::uint64_t begin, end, allocationBase;
        DWORD state, protect, type;
    };
    Room rooms[kMax];
    std::size_t count = 0;
    bool sealed = false;
    // More regions met than kept: those past the last are asked each time,
    // sealed or not, as without rooms.
    bool full = false;
};

// How many of the `want` bytes from `address` lie in committed memory that
// can be read, counted from `address` without a gap; 0 when none. With
// `rooms`, the regions are looked up there first and kept there.
std::size_t ReadableCodeBytes(std::uint64_t address, std::size_t want);
std::size_t ReadableCodeBytes(MemoryRooms* rooms, std::uint64_t address, std::size_t want);

// The system's description of the region holding `address` (VirtualQuery);
// false when it gives none. Every query the engine makes of code and tables
// goes through here; with `rooms`, as ReadableCodeBytes.
bool QueryMemory(std::uint64_t address, MEMORY_BASIC_INFORMATION& region);
bool QueryMemory(MemoryRooms* rooms, std::uint64_t address, MEMORY_BASIC_INFORMATION& region);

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
