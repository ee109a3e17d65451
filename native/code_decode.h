// Decoding a function's instructions for the hook engine: every read stops
// at the end of committed, readable memory, and the questions the engine
// asks of an instruction (where it branches, whether its flow goes on) are
// answered in one place.
#pragma once

#include <Zydis/Zydis.h>

#include <cstddef>
#include <cstdint>

namespace Vell {

struct MemoryRooms;

// How far the engine reads a function whose extent no unwind entry gives.
constexpr std::size_t kBodyScanLimit = 4096;
// The address that follows a `jmp [rip+0]` as hooks write it.
constexpr std::size_t kAddressSize = 8;

// The decoder, and the readable memory around the last address it read.
// With `rooms` (a function's reading), memory is asked of the system only
// where they hold nothing, and not at all once they are sealed.
struct Reader {
    ZydisDecoder decoder;
    mutable std::uint64_t readableBegin = 0;
    mutable std::uint64_t readableEnd = 0;
    MemoryRooms* rooms = nullptr;
};

struct Decoded {
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    std::uint64_t address;
};

bool InitReader(Reader& reader);
bool Decode(const Reader& reader, std::uint64_t address, Decoded& out);

// The operand that names an address relative to the instruction: a
// relative branch's immediate, or a RIP- or EIP-relative memory operand.
const ZydisDecodedOperand* RelativeOperand(const Decoded& d);
// The address that operand refers to.
bool RelativeDestination(const Decoded& d, std::uint64_t* destination);

// An EIP-relative operand (the 67 prefix) names the low 32 bits of the
// next instruction's address plus its displacement, modulo 2^32: from an
// instruction ending at any `next`, the displacement below names the same.
bool IsEipRelative(const Decoded& d);
std::int32_t EipDisplacement(std::uint64_t destination, std::uint64_t next);

bool IsBranch(const Decoded& d); // a conditional or unconditional jump
bool IsCall(const Decoded& d);
bool HasRelativeImmediate(const Decoded& d);
// Where the function's flow cannot go on to the next instruction.
bool EndsFlow(const Decoded& d);
// jmp [rip+0] with the address it jumps through right after it, as hooks
// write it: the two move together.
bool JumpsThroughNextBytes(const Decoded& d);
// Branches with no rel32 form, which cannot be widened to reach from a slot.
bool HasNoWideForm(const Decoded& d);
// Alignment padding between functions: int3 and nop instructions only.
bool IsPadding(const Reader& reader, std::uint64_t from, std::uint64_t to);

} // namespace Vell
