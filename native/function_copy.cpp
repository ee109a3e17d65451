#include "native/function_copy.h"

#include "native/code_block.h"
#include "native/copy_handler.h"
#include "native/inline_patch.h"
#include "native/readable_code.h"

#include <windows.h>

#include <cstring>
#include <initializer_list>

namespace Vell {
namespace {

constexpr std::size_t kMaxUnwind = 4 + 2 * 256;
constexpr std::size_t kCopyCapacity =
    kWholeCopyLimit + kInlinePatchSize + kMaxUnwind + 8 + kWholeCopyLimit / 8;

bool Inside(std::uint64_t address, std::uint64_t begin, std::uint64_t end) {
    return address >= begin && address < end;
}

// A table whose entries are added to an address inside the copy, and
// which lies in the copy itself: the copy's own code reads the copy's
// table and lands in the copy.
bool FollowsCopy(const SwitchTable& table, std::uint64_t target, std::uint64_t copyEnd) {
    return table.base && Inside(table.base, target, copyEnd) && table.address >= target &&
           table.address + table.count * table.entrySize <= copyEnd;
}

// The end of the copy: the function's, stretched over each table (and the
// address its entries are added to) that follows it with nothing but
// padding between, so that its entries, relative to something in the copy,
// lead into the copy. It never reaches past `limit`, where other code (the
// next function's, another section) may begin.
std::uint64_t CopyEnd(const Reader& reader, std::uint64_t target, std::uint64_t end,
                      std::uint64_t limit, const FunctionFlow& flow) {
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t k = 0; k < flow.tableCount; ++k) {
            const SwitchTable& table = flow.tables[k];
            const std::uint64_t tableEnd = table.address + table.count * table.entrySize;
            const std::uint64_t reach = tableEnd > table.base + 1 ? tableEnd : table.base + 1;
            if (!table.base || table.base < target || table.address < target || reach <= end ||
                reach > limit || reach - target > kWholeCopyLimit)
                continue;
            const std::uint64_t from = table.address < table.base ? table.address : table.base;
            if (from > end && !IsPadding(reader, end, from)) continue;
            end = reach;
            grew = true;
        }
    }
    return end;
}

// Whether code of the function run in place, from its original bytes,
// could meet the patch half way: a switch table whose entries name the
// original's code (absolute ones, or ones added to an address outside the
// copy) with a branch of the function's into the patched bytes past the
// entry, a cold part with such a branch, or a table target inside them.
// The entry itself is whole: a branch there, made during a hooked call,
// enters the detour as a call from inside the function, which runs the
// copy alone.
bool RunsIntoPatchInPlace(const Reader& reader, std::uint64_t target, std::uint64_t copyEnd,
                          std::size_t patchLength, const FunctionExtent& extent,
                          const FunctionFlow& flow, bool intoHead) {
    for (std::size_t k = 0; k < flow.tableCount; ++k) {
        const SwitchTable& table = flow.tables[k];
        if (FollowsCopy(table, target, copyEnd)) continue;
        if (intoHead) return true;
        for (std::size_t j = 0; j < table.count; ++j)
            if (Inside(flow.targets[table.first + j], target + 1, target + patchLength))
                return true;
    }
    for (std::size_t k = 0; k < extent.partCount; ++k) {
        for (std::uint64_t at = extent.parts[k].begin; at < extent.parts[k].end;) {
            Decoded d;
            if (!Decode(reader, at, d)) return true; // no telling what it does
            std::uint64_t destination = 0;
            if ((IsBranch(d) || IsCall(d)) && RelativeDestination(d, &destination) &&
                Inside(destination, target + 1, target + patchLength))
                return true;
            at += d.instruction.length;
        }
    }
    return false;
}

// The function's unwind entry, for the copy at the same offsets: false when
// it has one that the copy cannot take as it is (chained, or unknown).
bool CopyUnwind(std::uint64_t target, std::uint8_t* out, std::size_t* size) {
    *size = 0;
    DWORD64 imageBase = 0;
    const RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(target, &imageBase, nullptr);
    if (!function || imageBase + function->BeginAddress != target) return true; // a leaf
    const auto* info = reinterpret_cast<const std::uint8_t*>(imageBase + function->UnwindData);
    const std::uint8_t version = info[0] & 0x7;
    if ((version != 1 && version != 2) || (info[0] >> 3) != 0) return false;
    *size = 4 + 2 * ((info[2] + 1u) & ~1u);
    std::memcpy(out, info, *size);
    return true;
}

// The patch the copy's entry takes: the 12-byte one where the function
// (or padding after it) has the bytes, else the 5-byte one.
std::size_t PatchLengthFor(const Reader& reader, std::uint64_t target, std::uint64_t end) {
    for (std::size_t length : {kInlinePatchSize, kRelayPatchSize})
        if (target + length <= end || IsPadding(reader, end, target + length)) return length;
    return 0;
}

// The range a whole copy takes, [target, *end): Refusal::None when the
// function can be copied as far as its flow and tables say.
Refusal WholeCopyRange(const FunctionReading& reading, std::uint64_t* end, std::uint64_t* at) {
    const Reader& reader = reading.reader;
    const std::uint64_t target = reading.target;
    const FunctionExtent& extent = reading.extent;
    const FunctionFlow& flow = reading.flow;
    // A handler whose tables a copy rebuilds gets tables that name the copy
    // (native/copy_handler.h); any other (__CxxFrameHandler4's too, read
    // only for what a patch moves) would name the original's ranges.
    if (extent.handler && extent.guard.kind != HandlerKind::CScopes &&
        extent.guard.kind != HandlerKind::CxxStates)
        return Refusal::HandlerUnread;
    switch (flow.stop) {
    case FlowStop::Done:
        break;
    case FlowStop::Undecodable:
        return Refusal::Undecodable;
    case FlowStop::UnreadableTable:
        return Refusal::UnreadableTable;
    case FlowStop::TooLarge:
        return Refusal::TooLargeToCopy;
    }
    // A table whose entries were guessed may have made the walk take
    // whatever follows it for code: that copy would be re-targeted wrongly.
    for (std::size_t k = 0; k < flow.tableCount; ++k)
        if (!flow.tables[k].bounded) {
            *at = flow.tables[k].address;
            return Refusal::UnreadableTable;
        }
    *end = CopyEnd(reader, target, extent.known ? extent.main.end : flow.end,
                   extent.known ? reading.copyLimit : flow.own.end, flow);
    if (*end <= target || *end - target > kWholeCopyLimit) return Refusal::TooLargeToCopy;
    const std::size_t size = static_cast<std::size_t>(*end - target);
    // Stretched over a table, the copy must still be readable throughout.
    if (ReadableCodeBytes(reader.rooms, target, size) < size) return Refusal::NotRetargetable;
    return Refusal::None;
}

} // namespace

Refusal CopyWholeFunction(const FunctionReading& reading, std::uint64_t detour, Trampoline& t) {
    const Reader& reader = reading.reader;
    const std::uint64_t target = reading.target;
    const FunctionExtent& extent = reading.extent;
    const FunctionFlow& flow = reading.flow;
    // The copy's range was decided while the function was read, and its
    // handler's tables read for that range: building decides neither again.
    if (reading.copyRefusal != Refusal::None) {
        if (reading.copyRefusalAt) t.at = reading.copyRefusalAt;
        return reading.copyRefusal;
    }
    const std::uint64_t end = reading.copyEnd;
    Refusal refused = Refusal::None;
    std::uint64_t at = 0;
    const std::size_t size = static_cast<std::size_t>(end - target);
    const std::size_t patchLength = PatchLengthFor(reader, target, end);
    if (!patchLength) return Refusal::EndsInsidePatch;
    if (patchLength == kRelayPatchSize && !detour) return Refusal::EndsInsidePatch;

    // What each reached instruction names outside the copy, and whether any
    // branches back into the patched bytes past the entry.
    std::uint64_t low = target, high = end;
    bool intoHead = false;
    EachReached(reader, flow, [&](const Decoded& d) {
        std::uint64_t destination;
        if (!RelativeDestination(d, &destination)) return true;
        if (IsBranch(d) && Inside(destination, target + 1, target + patchLength)) intoHead = true;
        // An EIP-relative address inside the function would have to name the
        // copy's bytes, which lie anywhere: only one outside it is moved.
        const bool eip = IsEipRelative(d);
        if (Inside(destination, target, end) && !eip) return true;
        const ZydisDecodedOperand* op = RelativeOperand(d);
        const bool wide = op->type == ZYDIS_OPERAND_TYPE_IMMEDIATE
                              ? d.instruction.raw.imm[0].size == 32
                              : d.instruction.raw.disp.size == 32;
        if (!wide || HasNoWideForm(d) || (eip && Inside(destination, target, end))) {
            refused = Refusal::NotRetargetable;
            at = d.address;
            return false;
        }
        if (eip) return true; // any slot reaches it
        if (destination < low) low = destination;
        if (destination > high) high = destination;
        return true;
    });
    if (refused != Refusal::None) {
        t.at = at;
        return refused;
    }
    if (RunsIntoPatchInPlace(reader, target, end, patchLength, extent, flow, intoHead))
        return Refusal::BranchIntoHead;
    // The handler's tables were read with the function (ReadWholeCopy).
    const CopiedHandlerPlan& handler = reading.copiedHandler;
    if (extent.handler) {
        if (reading.copiedHandlerRefusal != Refusal::None) {
            t.at = reading.copiedHandlerAt;
            return reading.copiedHandlerRefusal;
        }
        if (handler.low && handler.low < low) low = handler.low;
        if (handler.high > high) high = handler.high;
    }

    std::uint8_t code[kCopyCapacity];
    std::memset(code, 0xCC, sizeof code);
    std::memcpy(code, reinterpret_cast<const void*>(target), size);
    std::size_t used = (size + 15) & ~std::size_t{15};
    const std::size_t relayAt = used;
    if (patchLength == kRelayPatchSize) {
        BuildInlinePatch(code + used, detour);
        used += kInlinePatchSize;
    }
    used = (used + 3) & ~std::size_t{3};
    std::size_t unwindSize = 0;
    if (!extent.handler && !CopyUnwind(target, code + used, &unwindSize))
        return Refusal::NotRetargetable;
    const std::size_t unwindAt = used;
    used += unwindSize;
    // The instructions reached, by offset: where a held thread can go on in
    // the copy.
    const std::size_t startsAt = used;
    // Code only the handler leads to (an __except block) has its own.
    static_assert(kHandlerOnlyStartsSize >= kWholeCopyLimit, "every byte of a copy");
    std::memset(code + startsAt, 0, (size + 7) / 8);
    for (std::size_t k = 0; k < size; ++k)
        if (IsFlowStart(flow, target + k) ||
            (extent.handler && (handler.starts[k / 8] >> (k % 8)) & 1))
            code[startsAt + k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
    used += (size + 7) / 8;
    // The handler's data (with unwind information of its own) from the next
    // slot boundary.
    const std::size_t handlerAt =
        (used + kTrampolineSlotSize - 1) / kTrampolineSlotSize * kTrampolineSlotSize;
    const std::size_t allocated = extent.handler ? handlerAt + handler.size : used;

    const std::uint64_t slot = AllocateTrampolineSlot(low, high, SlotReach::Near, allocated);
    if (!slot) return Refusal::NoMemoryInReach;
    const bool encoded = EachReached(reader, flow, [&](const Decoded& d) {
        std::uint64_t destination;
        if (!RelativeDestination(d, &destination) || Inside(destination, target, end)) return true;
        const std::size_t offset = static_cast<std::size_t>(d.address - target);
        const std::uint64_t next = slot + offset + d.instruction.length;
        const std::int64_t rel = static_cast<std::int64_t>(destination - next);
        const bool eip = IsEipRelative(d);
        if (!eip && (rel < INT32_MIN || rel > INT32_MAX)) return false;
        const auto rel32 =
            eip ? EipDisplacement(destination, next) : static_cast<std::int32_t>(rel);
        const std::size_t field = RelativeOperand(d)->type == ZYDIS_OPERAND_TYPE_IMMEDIATE
                                      ? d.instruction.raw.imm[0].offset
                                      : d.instruction.raw.disp.offset;
        std::memcpy(code + offset + field, &rel32, sizeof rel32);
        return true;
    });
    if (!encoded || !WriteCodeBytes(slot, code, used)) {
        ReleaseTrampolineSlot(slot, allocated);
        return encoded ? Refusal::SlotNotWritten : Refusal::NoMemoryInReach;
    }
    if (extent.handler) {
        if (!WriteCopiedHandler(target, slot, size, handlerAt)) {
            ReleaseTrampolineSlot(slot, allocated);
            return Refusal::SlotNotWritten;
        }
    } else if (unwindSize) {
        DescribeTrampolineSlot(slot, static_cast<std::uint32_t>(size), slot + unwindAt);
    }

    t.shape = EntryShape::Relocated;
    t.patchLength = patchLength;
    t.entry = slot;
    t.relay = patchLength == kRelayPatchSize ? slot + relayAt : 0;
    t.whole = true;
    t.copyEnd = end;
    t.copyStarts = slot + startsAt;
    // A thread found in the original's body at the write, not inside any
    // hooked call, would meet the patch, or enter the detour half way
    // through its call: the write waits for it.
    SetWaitRange(ComesBackBefore(reader, flow, extent, target, target + patchLength),
                 target + patchLength, t);
    // So does one, not moved, in code only the handler leads to, before a
    // branch of that code back into them.
    if (extent.handler && handler.backEnd > target + patchLength && handler.backEnd > t.guardEnd)
        t.guardEnd = handler.backEnd;
    t.headStarts = 0;
    for (std::size_t k = 0; k < patchLength; ++k)
        if (IsFlowStart(flow, target + k)) t.headStarts |= static_cast<std::uint16_t>(1u << k);
    t.count = 0;
    return Refusal::None;
}

void ReadWholeCopy(FunctionReading& reading) {
    reading.copyRefusal = WholeCopyRange(reading, &reading.copyEnd, &reading.copyRefusalAt);
    // A copy that its range refuses never asks for the handler's tables.
    if (reading.copyRefusal != Refusal::None || !reading.extent.handler) return;
    const std::uint64_t end = reading.copyEnd;
    reading.copiedHandlerRefusal =
        PlanCopiedHandler(reading.reader, reading.target, end, reading.extent, reading.flow,
                          reading.copiedHandler, &reading.copiedHandlerAt);
}

} // namespace Vell
