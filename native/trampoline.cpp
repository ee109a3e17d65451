#include "native/trampoline.h"

#include "native/code_block.h"
#include "native/code_decode.h"
#include "native/code_flow.h"
#include "native/function_copy.h"
#include "native/function_extent.h"
#include "native/function_reading.h"
#include "native/inline_patch.h"
#include "plugin/log.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace Vell {
namespace {

constexpr std::size_t kJumpBackSize = 14;

// The instructions the patch covers and what the relocation needs of them.
struct Plan {
    Decoded copied[kMaxCopied];
    bool throughNext[kMaxCopied];
    std::size_t count = 0;
    std::uint64_t end = 0;      // the first byte not copied
    std::uint64_t patched = 0;  // the first byte the patch leaves as it is
    std::uint64_t furthest = 0; // the furthest branch target of the copy
    bool relative = false;      // an operand that needs the slot within reach
    Refusal reason = Refusal::None;
    std::uint64_t at = 0;
};

Refusal Refuse(Plan& plan, Refusal reason, std::uint64_t at) {
    plan.reason = reason;
    plan.at = at;
    return reason;
}

// A 5-byte jmp at the entry itself: a thunk's, or another module's hook,
// whose code may come back to the bytes after it however near or far it
// lies. Its destination never counts as the function's own code, so that
// the bytes after it are patched over only when they are padding.
bool IsJumpAtEntry(const Decoded& d, std::uint64_t target) {
    return d.address == target && d.instruction.mnemonic == ZYDIS_MNEMONIC_JMP &&
           d.instruction.length == 5 && HasRelativeImmediate(d);
}

// Decodes whole instructions covering `cover` bytes, going on past an early
// return or jump for as long as the function does. A branch counts only
// into the function's own code (`own`): a jump out of it (a thunk's, or
// another module's hook) says nothing of the bytes after it, which may be
// another function's or a hook's leftovers.
Refusal DecodeHead(const Reader& decoder, std::uint64_t target, std::size_t cover,
                   const FunctionExtent& extent, const OwnCode& own, Plan& plan) {
    plan.end = plan.furthest = target;
    while (plan.end < target + cover) {
        if (plan.count == kMaxCopied) return Refuse(plan, Refusal::Undecodable, plan.end);
        Decoded& d = plan.copied[plan.count];
        if (!Decode(decoder, plan.end, d)) return Refuse(plan, Refusal::Undecodable, plan.end);
        plan.throughNext[plan.count++] = JumpsThroughNextBytes(d);
        plan.end += d.instruction.length + (plan.throughNext[plan.count - 1] ? kAddressSize : 0);
        std::uint64_t destination;
        if (IsBranch(d) && !IsJumpAtEntry(d, target) && RelativeDestination(d, &destination) &&
            IsOwnCode(extent, own, destination) && destination > plan.furthest)
            plan.furthest = destination;
        if (!EndsFlow(d) || plan.end >= target + cover) continue;
        // Past an early return or jump the copy goes on only into code that a
        // branch of the function reaches: the bytes there are still its own.
        if (plan.furthest >= plan.end) continue;
        if (!IsPadding(decoder, plan.end, target + cover))
            return Refuse(plan, Refusal::EndsInsidePatch, d.address);
        break;
    }
    plan.patched = plan.end > target + cover ? plan.end : target + cover;
    if (plan.furthest < plan.end) plan.furthest = plan.end;
    return Refusal::None;
}

bool IsCopiedStart(const Plan& plan, std::uint64_t address) {
    for (std::size_t k = 0; k < plan.count; ++k)
        if (plan.copied[k].address == address) return true;
    return false;
}

// ---- Checking ----

// Whether the instruction can raise a fault: a call (a fault below it), a
// memory access other than the frame's own stack (one through rsp with an
// index reaches any address; a string instruction's, which no operand
// shows, counts too), a division, a trap (`int3`, `ud2`), a privileged or
// port instruction.
bool CanFault(const Decoded& d) {
    if (IsCall(d)) return true;
    switch (d.instruction.mnemonic) {
    case ZYDIS_MNEMONIC_LEA:
    case ZYDIS_MNEMONIC_NOP:
        return false;
    case ZYDIS_MNEMONIC_DIV:
    case ZYDIS_MNEMONIC_IDIV:
    case ZYDIS_MNEMONIC_UD0:
    case ZYDIS_MNEMONIC_UD1:
    case ZYDIS_MNEMONIC_UD2:
        return true;
    default:
        break;
    }
    switch (d.instruction.meta.category) {
    case ZYDIS_CATEGORY_INTERRUPT:
    case ZYDIS_CATEGORY_SYSTEM:
    case ZYDIS_CATEGORY_IO:
    case ZYDIS_CATEGORY_IOSTRINGOP:
        return true;
    default:
        break;
    }
    for (std::size_t k = 0; k < d.instruction.operand_count; ++k) {
        const ZydisDecodedOperand& op = d.operands[k];
        // Through rsp with an index, the address is anywhere.
        if (op.type == ZYDIS_OPERAND_TYPE_MEMORY &&
            (op.mem.base != ZYDIS_REGISTER_RSP || op.mem.index != ZYDIS_REGISTER_NONE))
            return true;
    }
    return false;
}

// Whether the function's own handler may be there for a fault of the
// instruction, which moved into a slot would leave the handler's ranges and
// reach the caller's instead. Only an instruction that can fault, past the
// prologue (the system calls no handler of a frame whose RIP lies inside
// it), inside a range the handler's tables guard (anywhere, for a handler
// whose tables are not read). A call counts at its return address too,
// where its frame stands while its callee runs.
bool UnderOwnHandler(const FunctionExtent& extent, const Decoded& d) {
    if (!extent.handler || !CanFault(d)) return false;
    const std::uint64_t last = d.address + d.instruction.length - (IsCall(d) ? 0 : 1);
    if (last < extent.prologueEnd) return false;
    for (std::uint64_t at = d.address; at <= last; ++at)
        if (GuardsByte(extent.guard, at)) return true;
    return false;
}

// Each copied instruction can run from the slot: its branches into the copy
// land on a copied instruction, none lands in padding the patch covers, and
// none that the function's own handler guards moves out of its reach.
Refusal CheckCopied(std::uint64_t target, const FunctionExtent& extent, Plan& plan) {
    for (std::size_t k = 0; k < plan.count; ++k) {
        const Decoded& d = plan.copied[k];
        if (UnderOwnHandler(extent, d))
            return Refuse(plan,
                          extent.guard.kind == HandlerKind::Unread ? Refusal::HandlerCall
                                                                   : Refusal::HandlerGuarded,
                          d.address);
        if (plan.throughNext[k]) continue;
        std::uint64_t destination;
        if (!RelativeDestination(d, &destination)) continue;
        const bool inside = destination >= target && destination < plan.patched;
        if (HasNoWideForm(d)) return Refuse(plan, Refusal::NotRetargetable, d.address);
        if ((IsBranch(d) || IsCall(d)) && HasRelativeImmediate(d)) {
            if (inside && !IsCopiedStart(plan, destination))
                return Refuse(plan, Refusal::BranchIntoHead, d.address);
            if (!inside) plan.relative = true;
            continue;
        }
        // Data read or written RIP-relative keeps its address, even inside the
        // bytes the patch covers (it then sees the patch, as in place). An
        // EIP-relative one (the 67 prefix) wraps at 4 GB: any slot reaches it.
        if (!IsEipRelative(d)) plan.relative = true;
    }
    return Refusal::None;
}

bool BranchesInto(const Decoded& d, std::uint64_t head, std::uint64_t patched,
                  std::uint64_t* destination) {
    return IsBranch(d) && RelativeDestination(d, destination) && *destination >= head &&
           *destination < patched;
}

// Every instruction of [from, to), read one after the other; a byte that
// does not decode is stepped over.
bool RangeBranchesInto(const Reader& decoder, std::uint64_t from, std::uint64_t to,
                       std::uint64_t head, std::uint64_t patched, std::uint64_t* at) {
    for (std::uint64_t address = from; address < to;) {
        Decoded d;
        if (!Decode(decoder, address, d)) {
            ++address;
            continue;
        }
        std::uint64_t destination;
        if (BranchesInto(d, head, patched, &destination)) {
            *at = address;
            return true;
        }
        address += d.instruction.length;
    }
    return false;
}

// Without an unwind entry: the rest of the function as far as its last
// reachable instruction, the code at the furthest branch target included.
bool FlowBranchesInto(const Reader& decoder, std::uint64_t from, std::uint64_t furthest,
                      std::uint64_t head, std::uint64_t patched, std::uint64_t* at) {
    for (std::uint64_t address = from; address < from + kBodyScanLimit;) {
        Decoded d;
        if (!Decode(decoder, address, d)) return false; // data or padding: the walk ends
        std::uint64_t destination = 0;
        if (BranchesInto(d, head, patched, &destination)) {
            *at = address;
            return true;
        }
        if (IsBranch(d) && RelativeDestination(d, &destination) && destination > furthest)
            furthest = destination;
        address += d.instruction.length;
        if (EndsFlow(d) && address > furthest) return false;
    }
    return false;
}

// No branch from the rest of the function lands in the bytes the patch
// covers, its entry included: code there is about to be overwritten. The
// code its flow reached counts too, past bytes a straight read stops at.
Refusal CheckBody(const Reader& decoder, std::uint64_t target, const FunctionExtent& extent,
                  const FunctionFlow& flow, Plan& plan) {
    std::uint64_t at = 0;
    bool found = false;
    EachReached(decoder, flow, [&](const Decoded& d) {
        std::uint64_t destination = 0;
        if (d.address < plan.end || !BranchesInto(d, target, plan.patched, &destination))
            return true;
        at = d.address;
        found = true;
        return false;
    });
    if (found) return Refuse(plan, Refusal::BranchIntoHead, at);
    if (extent.known) {
        found = RangeBranchesInto(decoder, plan.end, extent.main.end, target, plan.patched, &at);
        for (std::size_t k = 0; !found && k < extent.partCount; ++k)
            found = RangeBranchesInto(decoder, extent.parts[k].begin, extent.parts[k].end, target,
                                      plan.patched, &at);
    } else {
        found = FlowBranchesInto(decoder, plan.end, plan.furthest, target, plan.patched, &at);
    }
    return found ? Refuse(plan, Refusal::BranchIntoHead, at) : Refusal::None;
}

// An indirect jump other than through one pointer (`jmp reg`, or through
// memory with an index register) anywhere in [from, to), read one
// instruction after another: a switch the walk may not have seen.
bool RangeJumpsIndirectly(const Reader& decoder, std::uint64_t from, std::uint64_t to,
                          std::uint64_t* at) {
    for (std::uint64_t address = from; address < to;) {
        Decoded d;
        if (!Decode(decoder, address, d)) {
            ++address;
            continue;
        }
        const ZydisDecodedOperand& op = d.operands[0];
        if (d.instruction.mnemonic == ZYDIS_MNEMONIC_JMP && !HasRelativeImmediate(d) &&
            (op.type == ZYDIS_OPERAND_TYPE_REGISTER ||
             (op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.index != ZYDIS_REGISTER_NONE))) {
            *at = address;
            return true;
        }
        address += d.instruction.length;
    }
    return false;
}

// No switch table of the function names a target in the patched bytes,
// and none is beyond reading. A walk that did not follow every path (a byte
// it could not decode on one, a function too large to follow) has not seen
// every table: the function's whole extent must then hold no jump that can
// be a switch's, and one without an extent cannot be vouched for.
Refusal CheckTables(const Reader& decoder, std::uint64_t target, const FunctionExtent& extent,
                    const FunctionFlow& flow, Plan& plan) {
    if (flow.stop == FlowStop::UnreadableTable)
        return Refuse(plan, Refusal::UnreadableTable, flow.at);
    if (flow.stop != FlowStop::Done) {
        if (!extent.known)
            return Refuse(plan,
                          flow.stop == FlowStop::Undecodable ? Refusal::Undecodable
                                                             : Refusal::UnreadableTable,
                          flow.at);
        std::uint64_t at = 0;
        bool found = RangeJumpsIndirectly(decoder, extent.main.begin, extent.main.end, &at);
        for (std::size_t k = 0; !found && k < extent.partCount; ++k)
            found = RangeJumpsIndirectly(decoder, extent.parts[k].begin, extent.parts[k].end, &at);
        if (found) return Refuse(plan, Refusal::UnreadableTable, at);
    }
    for (std::size_t k = 0; k < flow.targetCount; ++k)
        if (flow.targets[k] >= target && flow.targets[k] < plan.patched)
            return Refuse(plan, Refusal::BranchIntoHead, flow.targets[k]);
    return Refusal::None;
}

Refusal PlanFor(const Reader& decoder, std::uint64_t target, std::size_t cover,
                const FunctionExtent& extent, const FunctionFlow& flow, Plan& plan) {
    if (DecodeHead(decoder, target, cover, extent, flow.own, plan) != Refusal::None ||
        CheckCopied(target, extent, plan) != Refusal::None ||
        CheckBody(decoder, target, extent, flow, plan) != Refusal::None ||
        CheckTables(decoder, target, extent, flow, plan) != Refusal::None)
        return plan.reason;
    return Refusal::None;
}

// ---- Laying out and encoding ----

// Every copied instruction's length in the slot, fixed before anything is
// encoded: relative branches take their rel32 forms, and a call is followed
// by a nop, so that its return address in the slot never sits on a jump
// back or on a copied epilogue, which an unwinder would take for a frame
// already torn down.
std::size_t SlotLength(const Plan& plan, std::size_t k) {
    const Decoded& d = plan.copied[k];
    if (plan.throughNext[k]) return d.instruction.length + kAddressSize;
    std::size_t length = d.instruction.length;
    if (IsBranch(d) && HasRelativeImmediate(d))
        length = d.instruction.meta.category == ZYDIS_CATEGORY_COND_BR ? 6 : 5;
    else if (IsCall(d) && HasRelativeImmediate(d))
        length = 5;
    return length + (IsCall(d) ? 1 : 0);
}

bool FitsRel32(std::int64_t value) {
    return value >= INT32_MIN && value <= INT32_MAX;
}

struct Layout {
    std::size_t start[kMaxCopied];
    std::size_t used;
};

std::uint64_t SlotAddressOf(const Plan& plan, const Layout& layout, std::uint64_t slot,
                            std::uint64_t address) {
    for (std::size_t k = 0; k < plan.count; ++k)
        if (plan.copied[k].address == address) return slot + layout.start[k];
    return address;
}

// Encodes copied instruction `k` at its place in the slot: a branch into the
// copy goes to that instruction's copy, every other relative operand to the
// same address as before.
bool Encode(const Plan& plan, const Layout& layout, std::size_t k, std::uint64_t slot,
            std::uint8_t* code) {
    const Decoded& d = plan.copied[k];
    std::uint8_t* out = code + layout.start[k];
    const std::uint64_t at = slot + layout.start[k];
    const auto* original = reinterpret_cast<const std::uint8_t*>(d.address);
    std::uint64_t destination;
    if (plan.throughNext[k] || !RelativeDestination(d, &destination)) {
        std::memcpy(out, original, SlotLength(plan, k) - (IsCall(d) ? 1 : 0));
    } else if (HasRelativeImmediate(d)) {
        const std::uint64_t to = SlotAddressOf(plan, layout, slot, destination);
        std::size_t opcode = 1;
        if (d.instruction.meta.category == ZYDIS_CATEGORY_COND_BR) {
            out[0] = 0x0F;
            out[1] = static_cast<std::uint8_t>(0x80 | (d.instruction.opcode & 0x0F));
            opcode = 2;
        } else {
            out[0] = IsCall(d) ? 0xE8 : 0xE9;
        }
        const std::int64_t rel = static_cast<std::int64_t>(to - (at + opcode + 4));
        if (!FitsRel32(rel)) return false;
        const auto rel32 = static_cast<std::int32_t>(rel);
        std::memcpy(out + opcode, &rel32, sizeof rel32);
    } else if (IsEipRelative(d)) {
        // The displacement that gives the same 32-bit address from the slot.
        std::memcpy(out, original, d.instruction.length);
        if (d.instruction.raw.disp.size != 32) return false;
        const auto disp32 = EipDisplacement(destination, at + d.instruction.length);
        std::memcpy(out + d.instruction.raw.disp.offset, &disp32, sizeof disp32);
    } else {
        // A RIP-relative memory operand: the same instruction, its 32-bit
        // displacement made relative to the slot.
        std::memcpy(out, original, d.instruction.length);
        const std::int64_t disp =
            static_cast<std::int64_t>(destination - (at + d.instruction.length));
        if (!FitsRel32(disp) || d.instruction.raw.disp.size != 32) return false;
        const auto disp32 = static_cast<std::int32_t>(disp);
        std::memcpy(out + d.instruction.raw.disp.offset, &disp32, sizeof disp32);
    }
    if (IsCall(d)) out[SlotLength(plan, k) - 1] = 0x90;
    return true;
}

// Writes the slot: the relocated instructions, the jump back (unless the
// flow ends in the copy), the relay (for the 5-byte patch) and the unwind
// data, in that order.
Refusal WriteSlot(std::uint64_t target, const Plan& plan, std::uint64_t detour, Trampoline& t) {
    const bool relay = detour != 0;
    // The slot must reach the function (its relay is reached from the entry)
    // and every address a relocated operand names outside the copy.
    std::uint64_t low = target, high = plan.end;
    for (std::size_t k = 0; k < plan.count; ++k) {
        std::uint64_t destination;
        if (plan.throughNext[k] || IsEipRelative(plan.copied[k]) ||
            !RelativeDestination(plan.copied[k], &destination) || IsCopiedStart(plan, destination))
            continue;
        if (destination < low) low = destination;
        if (destination > high) high = destination;
    }
    std::uint64_t slot = AllocateTrampolineSlot(low, high, SlotReach::Near);
    // Without relative operands the copy runs from anywhere; the relay's
    // jump from the entry is itself relative.
    if (!slot && !relay && !plan.relative)
        slot = AllocateTrampolineSlot(target, target, SlotReach::Anywhere);
    if (!slot) return Refusal::NoMemoryInReach;
    Layout layout{};
    for (std::size_t k = 0; k < plan.count; ++k) {
        layout.start[k] = layout.used;
        layout.used += SlotLength(plan, k);
        t.ends[k] = {plan.copied[k].address + plan.copied[k].instruction.length +
                         (plan.throughNext[k] ? kAddressSize : 0) - target,
                     layout.used};
    }
    t.count = plan.count;
    std::uint8_t code[kTrampolineSlotSize];
    std::memset(code, 0xCC, sizeof code);
    std::size_t used = layout.used;
    const bool jumpBack = !EndsFlow(plan.copied[plan.count - 1]);
    const std::size_t relayAt = used + (jumpBack ? kJumpBackSize : 0);
    if (relayAt + (relay ? kInlinePatchSize : 0) > sizeof code) {
        ReleaseTrampolineSlot(slot);
        return Refusal::NotRetargetable;
    }
    for (std::size_t k = 0; k < plan.count; ++k) {
        if (Encode(plan, layout, k, slot, code)) continue;
        ReleaseTrampolineSlot(slot);
        return Refusal::NotRetargetable;
    }
    if (jumpBack) {
        // jmp [rip+0] ; the address of the first instruction not copied
        const std::uint8_t jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
        std::memcpy(code + used, jump, sizeof jump);
        std::memcpy(code + used + sizeof jump, &plan.end, sizeof plan.end);
        used += kJumpBackSize;
    }
    const std::size_t codeLength = used;
    if (relay) {
        BuildInlinePatch(code + used, detour);
        used += kInlinePatchSize;
    }
    const std::size_t unwind =
        AppendSlotUnwind(target, t.ends, t.count, codeLength, used, code, sizeof code, &t.noUnwind);
    if (!WriteCodeBytes(slot, code, sizeof code)) {
        ReleaseTrampolineSlot(slot);
        return Refusal::SlotNotWritten;
    }
    if (unwind) DescribeTrampolineSlot(slot, static_cast<std::uint32_t>(codeLength), slot + unwind);
    t.entry = slot;
    t.relay = relay ? slot + relayAt : 0;
    return Refusal::None;
}

// A refusal of the 12-byte form that the 5-byte form may avoid: its cause
// may lie past the fifth byte.
bool ShorterMayDo(Refusal reason) {
    return reason == Refusal::BranchIntoHead || reason == Refusal::HandlerCall ||
           reason == Refusal::HandlerGuarded || reason == Refusal::NotRetargetable ||
           reason == Refusal::EndsInsidePatch;
}

// Why a whole copy of a function with its own exception handler was not made.
bool IsHandlerCopyRefusal(Refusal reason) {
    return reason == Refusal::HandlerUnread || reason == Refusal::HandlerNotRebuilt;
}

// The hot-patch form: a slot near the other module's jump holds only the
// relay to our detour.
bool BuildHotPatchRelay(std::uint64_t target, std::uint64_t destination, std::uint64_t detour,
                        Trampoline& t) {
    const std::uint64_t slot = WriteRelaySlot(target - kRelayPatchSize, detour);
    if (!slot) return false;
    t.shape = EntryShape::Relocated;
    t.patchLength = kRelayPatchSize;
    t.patchOffset = -static_cast<std::int64_t>(kRelayPatchSize);
    t.entry = destination;
    t.relay = slot;
    return true;
}

} // namespace

namespace {

// The plans of each patch length, with their decoded instructions: kept
// here rather than on the stack of the thread that installs, which may be a
// game thread with little left. Used only under the reading's lock, one
// reading at a time.
struct Planning {
    Plan plan, shorter;
};
Planning planning;

struct TrampolineCall {
    std::size_t patchLength;
    std::uint64_t detour;
    Trampoline t;
};

void BuildFromOwnReading(FunctionReading& reading, bool, void* context) {
    auto& call = *static_cast<TrampolineCall*>(context);
    call.t = BuildFromReading(reading, call.patchLength, call.detour);
}

} // namespace

Trampoline BuildFromReading(const FunctionReading& reading, std::size_t patchLength,
                            std::uint64_t detour) {
    Trampoline t;
    const std::uint64_t target = reading.target;
    const Reader& decoder = reading.reader;
    if (!reading.decoderReady) {
        t.reason = Refusal::NoDecoder;
        return t;
    }
    if (detour && reading.hotPatched && BuildHotPatchRelay(target, reading.hotPatchTo, detour, t))
        return t;
    const FunctionExtent& extent = reading.extent;
    // Without its unwind data nothing says where the function's code lies
    // or how the system unwinds through it: it is not patched.
    if (extent.unreadable) {
        t.shape = EntryShape::TooShort;
        t.reason = Refusal::UnreadableUnwind;
        return t;
    }
    // Nor where more parts chain to it than are kept: one of the others may
    // branch back into the bytes any form patches, or into the copy's
    // original, and no wait can cover a thread running there.
    if (extent.partsCut) {
        t.shape = EntryShape::TooShort;
        t.reason = Refusal::TooManyParts;
        return t;
    }
    // The function's code and tables followed from its entry, once for
    // every form.
    const FunctionFlow& flow = reading.flow;
    Plan& plan = *new (&planning.plan) Plan{};
    Refusal refused = PlanFor(decoder, target, patchLength, extent, flow, plan);
    // The 5-byte patch asked for itself jumps to a relay in its slot.
    const std::uint64_t relayTo = patchLength == kRelayPatchSize ? detour : 0;
    if (refused == Refusal::None) refused = WriteSlot(target, plan, relayTo, t);
    if (refused == Refusal::None) {
        t.shape = EntryShape::Relocated;
        t.patchLength = patchLength;
        return t;
    }
    t.reason = refused;
    t.at = plan.at;
    if (patchLength > kRelayPatchSize && detour && ShorterMayDo(refused)) {
        Plan& shorter = *new (&planning.shorter) Plan{};
        Trampoline relayed = t;
        if (PlanFor(decoder, target, kRelayPatchSize, extent, flow, shorter) == Refusal::None &&
            WriteSlot(target, shorter, detour, relayed) == Refusal::None) {
            relayed.shape = EntryShape::Relocated;
            relayed.patchLength = kRelayPatchSize;
            return relayed;
        }
    }
    if (patchLength > kRelayPatchSize && refused != Refusal::NoDecoder) {
        Trampoline whole = t;
        const Refusal copyRefused = CopyWholeFunction(reading, detour, whole);
        if (copyRefused == Refusal::None) return whole;
        // A function that only its exception handler kept from a copy says
        // so; one that ends inside the patch keeps that reason, which is
        // what keeps it from being patched at all.
        if (IsHandlerCopyRefusal(copyRefused) && t.reason != Refusal::EndsInsidePatch) {
            t.reason = copyRefused;
            t.at = whole.at;
        }
    }
    // Lifted around each call, the 12-byte patch would still be written over
    // the code after a function that ends inside it: such a function is not
    // hooked. Code after an early return that lies inside the function's own
    // unwind extent (its __except block, say) runs only during its call,
    // while the patch is lifted: that function runs in place.
    const bool ownCodeAfter = extent.known && target + patchLength <= extent.main.end;
    t.shape = t.reason == Refusal::EndsInsidePatch && !ownCodeAfter ? EntryShape::TooShort
                                                                    : EntryShape::NotRelocatable;
    t.patchLength = patchLength;
    // Run in place, a thread stopped past the patch where the function
    // comes back into it would meet the patch: the write waits for it.
    SetWaitRange(ComesBackBefore(decoder, flow, extent, target, target + patchLength),
                 target + patchLength, t);
    return t;
}

std::uint64_t WriteRelaySlot(std::uint64_t jumpAt, std::uint64_t detour) {
    const std::uint64_t slot = AllocateTrampolineSlot(jumpAt, jumpAt, SlotReach::Near);
    if (!slot) return 0;
    std::uint8_t code[kTrampolineSlotSize];
    std::memset(code, 0xCC, sizeof code);
    BuildInlinePatch(code, detour);
    if (!WriteCodeBytes(slot, code, sizeof code)) {
        ReleaseTrampolineSlot(slot);
        return 0;
    }
    return slot;
}

Trampoline BuildTrampoline(std::uint64_t target, std::size_t patchLength, std::uint64_t detour) {
    TrampolineCall call{patchLength, detour, {}};
    // Memory that kept faulting under two readings is code that cannot be
    // read, and so cannot be decoded.
    if (!WithFunctionReading(target, nullptr, nullptr, BuildFromOwnReading, &call)) {
        call.t = Trampoline{};
        call.t.reason = Refusal::Undecodable;
        call.t.at = target;
    }
    return call.t;
}

void SetWaitRange(const WaitRange& wait, std::uint64_t headEnd, Trampoline& t) {
    t.guardEnd = wait.end > headEnd ? wait.end : 0;
    t.guardPartCount = wait.partCount;
    for (std::size_t k = 0; k < wait.partCount; ++k)
        t.guardParts[k] = wait.parts[k];
}

std::size_t BuildEntryPatch(const Trampoline& trampoline, std::uint64_t target,
                            std::uint64_t detour, std::uint8_t* bytes) {
    if (trampoline.patchLength != kRelayPatchSize) {
        BuildInlinePatch(bytes, detour);
        return kInlinePatchSize;
    }
    const std::uint64_t at = target + trampoline.patchOffset;
    const auto rel = static_cast<std::int32_t>(trampoline.relay - (at + kRelayPatchSize));
    bytes[0] = 0xE9;
    std::memcpy(bytes + 1, &rel, sizeof rel);
    return kRelayPatchSize;
}

std::uint64_t MovedIntoSlot(const Trampoline& trampoline, std::uint64_t target, std::uint64_t rip) {
    if (trampoline.shape != EntryShape::Relocated || rip < target) return 0;
    // At the other module's jump, ours is the same instruction.
    if (trampoline.patchOffset) return rip == target ? rip : 0;
    if (trampoline.whole) {
        // Past the patched bytes the copy holds the original's bytes at the
        // same offsets, so an instruction's copy lies where it does, and is
        // right where the walk reached it; inside them, only where an
        // instruction of the function begins.
        const std::uint64_t offset = rip - target;
        if (offset >= trampoline.patchLength) {
            if (rip >= trampoline.copyEnd || !trampoline.copyStarts) return 0;
            const auto* starts = reinterpret_cast<const std::uint8_t*>(trampoline.copyStarts);
            return (starts[offset / 8] >> (offset % 8)) & 1 ? trampoline.entry + offset : 0;
        }
        return (trampoline.headStarts >> offset) & 1 ? trampoline.entry + offset : 0;
    }
    if (trampoline.count == 0) return 0;
    const std::size_t offset = rip - target;
    std::size_t start = 0, slotStart = 0;
    for (std::size_t k = 0; k < trampoline.count; ++k) {
        if (offset == start) return trampoline.entry + slotStart;
        start = trampoline.ends[k].original;
        slotStart = trampoline.ends[k].slot;
    }
    return 0;
}

void LogEntryShape(const char* name, const Trampoline& trampoline) {
    if (trampoline.shape == EntryShape::TooShort &&
        (trampoline.reason == Refusal::UnreadableUnwind ||
         trampoline.reason == Refusal::TooManyParts))
        LogFormat("hook engine: %s cannot be patched (%s); not hooked", name,
                  RefusalText(trampoline.reason));
    else if (trampoline.shape == EntryShape::TooShort)
        LogFormat("hook engine: %s is too short to patch (%s); not hooked", name,
                  RefusalText(trampoline.reason));
    else if (trampoline.shape == EntryShape::NotRelocatable)
        LogFormat("hook engine: %s cannot be relocated (%s); its patch is lifted around each call",
                  name, RefusalText(trampoline.reason));
    else if (trampoline.patchOffset)
        LogFormat("hook engine: %s was hot-patched by another module; its jump above the entry "
                  "now leads here first, and both hooks run",
                  name);
    else if (trampoline.whole)
        LogFormat("hook engine: %s is copied whole, its entry patched to the copy (for the "
                  "12-byte patch alone: %s)",
                  name, RefusalText(trampoline.reason));
    else if (trampoline.patchLength == kRelayPatchSize)
        LogFormat("hook engine: %s takes a 5-byte patch to a relay (for the 12-byte one: %s)", name,
                  RefusalText(trampoline.reason));
    if (trampoline.shape == EntryShape::Relocated && trampoline.noUnwind)
        LogFormat("hook engine: %s's trampoline has no unwind information (%s); a fault below "
                  "it may not reach the game's handler",
                  name, trampoline.noUnwind);
}

const char* RefusalText(Refusal reason) {
    switch (reason) {
    case Refusal::None:
        return "";
    case Refusal::NoDecoder:
        return "no decoder";
    case Refusal::Undecodable:
        return "an instruction the decoder rejects";
    case Refusal::BranchIntoHead:
        return "a branch back into its first bytes";
    case Refusal::HandlerCall:
        return "an instruction that can fault under its own exception handler";
    case Refusal::HandlerGuarded:
        return "an instruction its own exception handler guards";
    case Refusal::NotRetargetable:
        return "an operand that cannot be re-targeted";
    case Refusal::NoMemoryInReach:
        return "no memory free within its reach";
    case Refusal::SlotNotWritten:
        return "its trampoline could not be written";
    case Refusal::EndsInsidePatch:
        return "it ends inside the patched bytes, with other code after it";
    case Refusal::ThreadInside:
        return "a thread kept running its first bytes";
    case Refusal::UnreadableTable:
        return "a jump through a table it cannot read";
    case Refusal::TooLargeToCopy:
        return "too large to copy whole";
    case Refusal::UnreadableUnwind:
        return "unwind data that cannot be read";
    case Refusal::TooManyParts:
        return "more cold parts than it keeps track of";
    case Refusal::HandlerUnread:
        return "an exception handler of its own whose tables are not read, which a copy cannot "
               "take";
    case Refusal::HandlerNotRebuilt:
        return "exception handler tables that cannot be rebuilt for a copy";
    }
    return "";
}

} // namespace Vell
