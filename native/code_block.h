// Executable memory for trampolines, handed out in slots from blocks that
// lie within reach of a rel32 displacement from the function they serve.
//
// A slot holds, in this order: the relocated first instructions of a
// function, the 14-byte jump back to the rest of it, the relay (the 12-byte
// jump to the detour that a 5-byte entry patch goes to), and the unwind data
// that describes the instructions to the system's unwinder. A function
// copied whole takes several slots side by side.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

// A trampoline slot is this large: the relocated first instructions of a
// function (at most a few, each re-encoded in at most 15 bytes) and the
// 14-byte jump back.
constexpr std::size_t kTrampolineSlotSize = 128;

enum class SlotReach {
    Near,     // within ±2 GB of every address of [low, high], for rel32 operands
    Anywhere, // for code without relative operands
};

// A slot within reach of every address from `low` to `high` (the function
// and the targets of the operands relocated into the slot), looked for on
// both sides; or 0 when no memory is free where it must be. `size` bytes
// take as many slots side by side (a whole function's copy). Slots in use
// are never given back: a thread may still be returning through one.
std::uint64_t AllocateTrampolineSlot(std::uint64_t low, std::uint64_t high, SlotReach reach,
                                     std::size_t size = kTrampolineSlotSize);
// Gives back a slot that no thread can have run, with the unwind entries
// it was given.
void ReleaseTrampolineSlot(std::uint64_t slot, std::size_t size = kTrampolineSlotSize);

// The base of the block holding `slot`: the system takes it as the image
// base of the slot's unwind entry, and every RVA in its unwind data is
// relative to it. 0 for an address in no block.
std::uint64_t TrampolineBlockBase(std::uint64_t slot);

// Gives the slot unwind information for its first `codeLength` bytes (which
// may run on into the slots after it): the
// unwind data written at `unwindData` inside the slot. Until then an
// exception that unwinds through the slot finds none.
void DescribeTrampolineSlot(std::uint64_t slot, std::uint32_t codeLength, std::uint64_t unwindData);

} // namespace Vell
