/*
 * Turns bytes at an address into a Zydis instruction and answers what the flow walk asks about it.
 * A Reader must pass through InitReader before Decode uses it; Decode then fills a Decoded, and
 * the predicates work from that alone. Most questions about targets rest on RelativeOperand, which
 * finds the one operand tied to the instruction's own place.
 */
#include "native/code_decode.h"

#include "native/readable_code.h"

namespace Vell {
namespace {

// The bytes from `address` that can be read, up to an instruction's length.
std::size_t ReadableAt(const Reader& reader, std::uint64_t address) {
    const std::size_t most = ZYDIS_MAX_INSTRUCTION_LENGTH;
    // The window is kept in the Reader's mutable fields, so one Reader serves one thread at a
    // time. It is asked for anew when fewer than 15 bytes remain: with an end of 0x2000, 0x1FF1 is
    // still served from it and 0x1FF2 is not.
    if (address < reader.readableBegin || address + most > reader.readableEnd) {
        reader.readableBegin = address;
        reader.readableEnd = address + ReadableCodeBytes(reader.rooms, address, 4 * kBodyScanLimit);
    }
    const std::uint64_t left = reader.readableEnd - address;
    return left < most ? static_cast<std::size_t>(left) : most;
}

} // namespace

bool InitReader(Reader& reader) {
    return ZYAN_SUCCESS(
        ZydisDecoderInit(&reader.decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64));
}

bool Decode(const Reader& reader, std::uint64_t address, Decoded& out) {
    // RelativeDestination computes from this address, so it must be where the bytes were read.
    out.address = address;
    if (readCounts) ++readCounts->decodes;
    const std::size_t readable = ReadableAt(reader, address);
    return readable && ZYAN_SUCCESS(ZydisDecoderDecodeFull(
                           &reader.decoder, reinterpret_cast<const void*>(address), readable,
                           &out.instruction, out.operands));
}

const ZydisDecodedOperand* RelativeOperand(const Decoded& d) {
    for (std::size_t k = 0; k < d.instruction.operand_count_visible; ++k) {
        const ZydisDecodedOperand& op = d.operands[k];
        if ((op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative) ||
            (op.type == ZYDIS_OPERAND_TYPE_MEMORY &&
             (op.mem.base == ZYDIS_REGISTER_RIP || op.mem.base == ZYDIS_REGISTER_EIP)))
            return &op;
    }
    return nullptr;
}

bool RelativeDestination(const Decoded& d, std::uint64_t* destination) {
    const ZydisDecodedOperand* op = RelativeOperand(d);
    return op && ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&d.instruction, op, d.address, destination));
}

bool IsEipRelative(const Decoded& d) {
    const ZydisDecodedOperand* op = RelativeOperand(d);
    return op && op->type == ZYDIS_OPERAND_TYPE_MEMORY && op->mem.base == ZYDIS_REGISTER_EIP;
}

// Unsigned subtraction wraps, and the low 32 bits are kept: destination 0x1000 with next
// 0x140002000 gives 0xBFFFF000, which added to 0x40002000 modulo 2^32 is 0x1000 again.
std::int32_t EipDisplacement(std::uint64_t destination, std::uint64_t next) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(destination - next));
}

bool IsBranch(const Decoded& d) {
    const ZydisInstructionCategory c = d.instruction.meta.category;
    return c == ZYDIS_CATEGORY_COND_BR || c == ZYDIS_CATEGORY_UNCOND_BR;
}

bool IsCall(const Decoded& d) {
    return d.instruction.meta.category == ZYDIS_CATEGORY_CALL;
}

// Tells a direct branch from jmp [rip+x], whose relative operand locates the stored pointer and
// not the code jumped to.
bool HasRelativeImmediate(const Decoded& d) {
    const ZydisDecodedOperand* op = RelativeOperand(d);
    return op && op->type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
}

// Calls and conditional jumps are absent because execution can continue after them; indirect jumps
// count as unconditional ones.
bool EndsFlow(const Decoded& d) {
    const ZydisInstructionCategory c = d.instruction.meta.category;
    return c == ZYDIS_CATEGORY_RET || c == ZYDIS_CATEGORY_UNCOND_BR ||
           d.instruction.mnemonic == ZYDIS_MNEMONIC_INT3 ||
           d.instruction.mnemonic == ZYDIS_MNEMONIC_UD2;
}

bool JumpsThroughNextBytes(const Decoded& d) {
    const ZydisDecodedOperand* op = RelativeOperand(d);
    return d.instruction.mnemonic == ZYDIS_MNEMONIC_JMP && op &&
           op->type == ZYDIS_OPERAND_TYPE_MEMORY && op->mem.base == ZYDIS_REGISTER_RIP &&
           op->mem.disp.value == 0;
}

bool HasNoWideForm(const Decoded& d) {
    switch (d.instruction.mnemonic) {
    case ZYDIS_MNEMONIC_JRCXZ:
    case ZYDIS_MNEMONIC_JECXZ:
    case ZYDIS_MNEMONIC_JCXZ:
    case ZYDIS_MNEMONIC_LOOP:
    case ZYDIS_MNEMONIC_LOOPE:
    case ZYDIS_MNEMONIC_LOOPNE:
    case ZYDIS_MNEMONIC_XBEGIN:
        return true;
    default:
        return false;
    }
}

// An empty range counts as padding, and a byte that does not decode does not. Steps go by whole
// instructions, so multi-byte nops are taken in one.
bool IsPadding(const Reader& reader, std::uint64_t from, std::uint64_t to) {
    while (from < to) {
        Decoded d;
        if (!Decode(reader, from, d)) return false;
        const ZydisMnemonic m = d.instruction.mnemonic;
        if (m != ZYDIS_MNEMONIC_NOP && m != ZYDIS_MNEMONIC_INT3) return false;
        from += d.instruction.length;
    }
    return true;
}

} // namespace Vell
