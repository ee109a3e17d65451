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

// Appends the unwind data to `code` (the slot's bytes, `codeLength` of them
// instructions) at a 4-byte boundary and returns its offset in the slot; 0
// when the function has none that can be carried over (a leaf function, a
// chained or unknown form) or it does not fit in `capacity`.
std::size_t AppendSlotUnwind(std::uint64_t target, const RelocatedEnd* ends, std::size_t count,
                             std::size_t codeLength, std::uint8_t* code, std::size_t capacity);

} // namespace Vell
