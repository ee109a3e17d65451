#include "native/trampoline.h"

#include "native/code_block.h"
#include "native/inline_patch.h"
#include "native/trampoline_unwind.h"
#include "plugin/log.h"

#include <Zydis/Zydis.h>

#include <cstring>

namespace Vell {
namespace {

constexpr std::size_t kMaxCopied = 8; // instructions covering the patch
constexpr std::size_t kBodyScanLimit = 4096;
constexpr std::size_t kJumpBackSize = 14;

struct Decoded {
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    std::uint64_t address;
};

bool Decode(const ZydisDecoder& decoder, std::uint64_t address, Decoded& out) {
    out.address = address;
    return ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, reinterpret_cast<const void*>(address),
                                               ZYDIS_MAX_INSTRUCTION_LENGTH, &out.instruction,
                                               out.operands));
}

bool IsRelative(const Decoded& d) {
    return (d.instruction.attributes & ZYDIS_ATTRIB_IS_RELATIVE) != 0;
}

// The address a relative branch or RIP-relative operand refers to.
bool RelativeDestination(const Decoded& d, std::uint64_t* destination) {
    for (std::size_t k = 0; k < d.instruction.operand_count_visible; ++k) {
        const ZydisDecodedOperand& op = d.operands[k];
        const bool relativeImm = op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative;
        const bool ripMemory =
            op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.base == ZYDIS_REGISTER_RIP;
        if (relativeImm || ripMemory)
            return ZYAN_SUCCESS(
                ZydisCalcAbsoluteAddress(&d.instruction, &op, d.address, destination));
    }
    return false;
}

bool IsBranch(const Decoded& d) {
    const ZydisInstructionCategory c = d.instruction.meta.category;
    return c == ZYDIS_CATEGORY_COND_BR || c == ZYDIS_CATEGORY_UNCOND_BR;
}

// Where the function's flow cannot go on to the next instruction.
bool EndsFlow(const Decoded& d) {
    const ZydisInstructionCategory c = d.instruction.meta.category;
    return c == ZYDIS_CATEGORY_RET || c == ZYDIS_CATEGORY_UNCOND_BR ||
           d.instruction.mnemonic == ZYDIS_MNEMONIC_INT3 ||
           d.instruction.mnemonic == ZYDIS_MNEMONIC_UD2;
}

// Alignment padding between functions: int3 and nop instructions only.
bool IsPadding(const ZydisDecoder& decoder, std::uint64_t from, std::uint64_t to) {
    while (from < to) {
        Decoded d;
        if (!Decode(decoder, from, d)) return false;
        const ZydisMnemonic m = d.instruction.mnemonic;
        if (m != ZYDIS_MNEMONIC_NOP && m != ZYDIS_MNEMONIC_INT3) return false;
        from += d.instruction.length;
    }
    return true;
}

// Walks the rest of the function from `from`, as far as its last reachable
// instruction, looking for a branch into [head, patched): code there is
// about to be overwritten by the patch, and a branch to it would land inside
// the patch. The code at the furthest branch target is read too, even when
// it comes right after the end of a flow.
bool BodyBranchesInto(const ZydisDecoder& decoder, std::uint64_t head, std::uint64_t patched,
                      std::uint64_t from, std::uint64_t furthest) {
    std::uint64_t at = from;
    while (at < from + kBodyScanLimit) {
        Decoded d;
        if (!Decode(decoder, at, d)) return false; // data or padding: the walk ends
        std::uint64_t destination;
        if (IsBranch(d) && RelativeDestination(d, &destination)) {
            if (destination >= head && destination < patched) return true;
            if (destination > furthest) furthest = destination;
        }
        at += d.instruction.length;
        if (EndsFlow(d) && at > furthest) return false;
    }
    return false;
}

// Re-encodes one instruction for `runtime`, its relative operand pointing at
// the same absolute address as before; short branches widen as needed.
bool Reencode(const Decoded& d, std::uint64_t runtime, std::uint8_t* out, std::size_t* length) {
    if (!IsRelative(d)) {
        std::memcpy(out, reinterpret_cast<const void*>(d.address), d.instruction.length);
        *length = d.instruction.length;
        return true;
    }
    std::uint64_t destination;
    if (!RelativeDestination(d, &destination)) return false;
    ZydisEncoderRequest request;
    if (!ZYAN_SUCCESS(ZydisEncoderDecodedInstructionToEncoderRequest(
            &d.instruction, d.operands, d.instruction.operand_count_visible, &request)))
        return false;
    for (std::size_t k = 0; k < request.operand_count; ++k) {
        ZydisEncoderOperand& op = request.operands[k];
        if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && d.operands[k].imm.is_relative)
            op.imm.u = destination;
        else if (op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.base == ZYDIS_REGISTER_RIP)
            op.mem.displacement = static_cast<ZyanI64>(destination);
    }
    request.branch_type = ZYDIS_BRANCH_TYPE_NONE;
    request.branch_width = ZYDIS_BRANCH_WIDTH_NONE;
    ZyanUSize size = ZYDIS_MAX_INSTRUCTION_LENGTH;
    if (!ZYAN_SUCCESS(ZydisEncoderEncodeInstructionAbsolute(&request, out, &size, runtime)))
        return false;
    *length = size;
    return true;
}

Trampoline Refused(EntryShape shape, const char* reason) {
    Trampoline t;
    t.shape = shape;
    t.reason = reason;
    return t;
}

} // namespace

Trampoline BuildTrampoline(std::uint64_t target, std::size_t patchLength) {
    ZydisDecoder decoder;
    if (!ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64)))
        return Refused(EntryShape::NotRelocatable, "no decoder");

    Decoded copied[kMaxCopied];
    std::size_t count = 0;
    std::uint64_t end = target;
    bool flowEnded = false;
    while (end < target + patchLength) {
        if (count == kMaxCopied || !Decode(decoder, end, copied[count]))
            return Refused(EntryShape::NotRelocatable, "an instruction the decoder rejects");
        const Decoded& d = copied[count++];
        end += d.instruction.length;
        if (EndsFlow(d) && end < target + patchLength) {
            if (!IsPadding(decoder, end, target + patchLength))
                return Refused(EntryShape::TooShort,
                               "it ends inside the patched bytes, with other code after it");
            flowEnded = true;
            break;
        }
    }

    // Every byte the patch covers: the copied instructions, and the padding
    // after a flow that ended inside the patch.
    const std::uint64_t patched = end > target + patchLength ? end : target + patchLength;
    std::uint64_t furthest = end;
    for (std::size_t k = 0; k < count; ++k) {
        std::uint64_t destination;
        if (!IsBranch(copied[k]) || !RelativeDestination(copied[k], &destination)) continue;
        if (destination >= target && destination < patched)
            return Refused(EntryShape::NotRelocatable, "a branch into its own first bytes");
        if (destination > furthest) furthest = destination;
    }
    if (BodyBranchesInto(decoder, target, patched, end, furthest))
        return Refused(EntryShape::NotRelocatable, "a branch back into its first bytes");

    const std::uint64_t slot = AllocateTrampolineSlot(target);
    if (!slot) return Refused(EntryShape::NotRelocatable, "no memory free within its reach");
    std::uint8_t code[kTrampolineSlotSize];
    std::memset(code, 0xCC, sizeof code);
    std::size_t used = 0;
    RelocatedEnd ends[kMaxCopied];
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t length = 0;
        if (used + ZYDIS_MAX_INSTRUCTION_LENGTH + 1 + kJumpBackSize > sizeof code ||
            !Reencode(copied[k], slot + used, code + used, &length))
            return Refused(EntryShape::NotRelocatable, "an operand that cannot be re-targeted");
        used += length;
        // A relocated call returns to a nop: at the jump back, or at a copied
        // epilogue whose end lies past the slot, an unwinder would take the
        // frame for one already torn down.
        if (copied[k].instruction.meta.category == ZYDIS_CATEGORY_CALL) code[used++] = 0x90;
        ends[k] = {copied[k].address + copied[k].instruction.length - target, used};
    }
    if (!flowEnded) {
        // jmp [rip+0] ; the address of the first instruction not copied
        const std::uint8_t jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
        std::memcpy(code + used, jump, sizeof jump);
        std::memcpy(code + used + sizeof jump, &end, sizeof end);
        used += kJumpBackSize;
    }
    const std::size_t unwind = AppendSlotUnwind(target, ends, count, used, code, sizeof code);
    if (!WriteCodeBytes(slot, code, unwind ? sizeof code : used))
        return Refused(EntryShape::NotRelocatable, "its trampoline could not be written");
    if (unwind) DescribeTrampolineSlot(slot, static_cast<std::uint32_t>(used), slot + unwind);
    Trampoline t;
    t.shape = EntryShape::Relocated;
    t.entry = slot;
    return t;
}

void LogEntryShape(const char* name, const Trampoline& trampoline) {
    if (trampoline.shape == EntryShape::TooShort)
        LogFormat("hook engine: %s is too short to patch (%s); not hooked", name,
                  trampoline.reason);
    else if (trampoline.shape == EntryShape::NotRelocatable)
        LogFormat("hook engine: %s cannot be relocated (%s); its patch is lifted around each call",
                  name, trampoline.reason);
}

} // namespace Vell
