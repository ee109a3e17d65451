// Executable memory for trampolines, handed out in slots from blocks that
// lie within reach of a rel32 displacement from the function they serve.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

// A trampoline slot is this large: the relocated first instructions of a
// function (at most a few, each re-encoded in at most 15 bytes) and the
// 14-byte jump back.
constexpr std::size_t kTrampolineSlotSize = 128;

// A slot within ±2 GB of `anchor`, or 0 when no memory is free there. Slots
// are never given back: a thread may still be returning through one.
std::uint64_t AllocateTrampolineSlot(std::uint64_t anchor);

// Gives the slot unwind information for its first `codeLength` bytes: the
// unwind data written at `unwindData` inside the slot. Until then an
// exception that unwinds through the slot finds none.
void DescribeTrampolineSlot(std::uint64_t slot, std::uint32_t codeLength, std::uint64_t unwindData);

} // namespace Vell
