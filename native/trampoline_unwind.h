// Unwind information for a trampoline slot: the hooked function's own, with
// its prologue offsets moved to where the relocated instructions lie. A call
// among the relocated instructions returns into the slot; an exception that
// unwinds through it there needs this to find the frames above.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

// Where one relocated instruction ends, from the function's entry and from
// the slot's start.
struct RelocatedEnd {
    std::size_t original;
    std::size_t slot;
};

// Appends the unwind data for the slot's first `codeLength` bytes (its
// instructions) to `code` at the first 4-byte boundary from `from`, and
// returns its offset in the slot. 0 when the function has none (a leaf
// function), or none that can be carried over: then `why` says why.
std::size_t AppendSlotUnwind(std::uint64_t target, const RelocatedEnd* ends, std::size_t count,
                             std::size_t codeLength, std::size_t from, std::uint8_t* code,
                             std::size_t capacity, const char** why);

} // namespace Vell
