/*
 * Gives a slot its own x64 unwind data, so that the system can unwind through the relocated
 * instructions. AppendSlotUnwind looks up the function's record and walks its codes: CodeSlots
 * sizes each one, MoveOffset translates its prologue offset. The result grows in a local buffer,
 * and the slot is written only once every check has passed. A return of 0 means nothing was
 * appended; `why` is set only if a record was found but could not be carried over.
 */
#include "native/trampoline_unwind.h"

#include <windows.h>

#include <cstring>

namespace Vell {
namespace {

// The operations of x64 unwind codes that this copies.
enum : std::uint8_t {
    kPushNonvol = 0,
    kAllocLarge = 1,
    kAllocSmall = 2,
    kSetFpreg = 3,
    kSaveNonvol = 4,
    kSaveNonvolFar = 5,
    kEpilog = 6, // version 2 only: where epilogues are, of no use to a slot
    kSaveXmm128 = 8,
    kSaveXmm128Far = 9,
    kPushMachframe = 10,
};
constexpr std::uint8_t kChainInfo = 0x4; // UNW_FLAG_CHAININFO
constexpr std::size_t kHeaderSize = 4;

// How many 2-byte slots an operation takes; 0 for an unknown one.
std::size_t CodeSlots(std::uint8_t op, std::uint8_t info) {
    switch (op) {
    case kPushNonvol:
    case kAllocSmall:
    case kSetFpreg:
    case kPushMachframe:
        return 1;
    case kAllocLarge:
        // With info 0 one extra slot holds the size divided by 8; otherwise two hold the full
        // 32-bit size.
        return info == 0 ? 2 : 3;
    case kSaveNonvol:
    case kSaveXmm128:
    case kEpilog:
        return 2;
    case kSaveNonvolFar:
    case kSaveXmm128Far:
        return 3;
    default:
        return 0;
    }
}

// A prologue offset of the function moved into the slot: offsets past the
// relocated instructions are never reached inside it. False for an offset
// inside an instruction.
bool MoveOffset(std::size_t offset, const RelocatedEnd* ends, std::size_t count,
                std::size_t codeLength, std::uint8_t* moved) {
    // The unwinder skips operations whose offset lies beyond the stopped instruction, so
    // `codeLength` marks one as not yet run anywhere in the slot. With ends 4, 7, 12 moved to 4,
    // 10, 15, offset 7 becomes 10, 5 is refused and 20 becomes `codeLength`.
    std::size_t to = codeLength;
    if (offset == 0) {
        to = 0;
    } else if (offset <= ends[count - 1].original) {
        std::size_t k = 0;
        while (ends[k].original < offset)
            ++k;
        if (ends[k].original != offset) return false;
        to = ends[k].slot;
    }
    if (to > 0xFF) return false;
    *moved = static_cast<std::uint8_t>(to);
    return true;
}

} // namespace

std::size_t AppendSlotUnwind(std::uint64_t target, const RelocatedEnd* ends, std::size_t count,
                             std::size_t codeLength, std::size_t from, std::uint8_t* code,
                             std::size_t capacity, const char** why) {
    if (count == 0) return 0;
    DWORD64 imageBase = 0;
    const RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(target, &imageBase, nullptr);
    // Offsets count from the record's start, so they fit `ends` only if `target` is that start.
    if (!function || imageBase + function->BeginAddress != target) return 0;
    const auto* info = reinterpret_cast<const std::uint8_t*>(imageBase + function->UnwindData);
    const std::uint8_t version = info[0] & 0x7;
    if (version != 1 && version != 2) {
        *why = "an unknown unwind version";
        return 0;
    }
    if ((info[0] >> 3) & kChainInfo) {
        *why = "chained unwind information";
        return 0;
    }

    // Header, at most 255 two-byte codes, and one padding code.
    std::uint8_t copy[kHeaderSize + 2 * 0xFF + 2];
    std::size_t slots = 0;
    const std::size_t codes = info[2];
    for (std::size_t k = 0; k < codes;) {
        const std::uint8_t* at = info + kHeaderSize + 2 * k;
        const std::uint8_t op = at[1] & 0xF, opInfo = at[1] >> 4;
        const std::size_t n = CodeSlots(op, opInfo);
        if (n == 0 || k + n > codes) {
            *why = "an unknown unwind code";
            return 0;
        }
        // Epilogue codes exist only in version 2, and the copy is version 1.
        if (op != kEpilog) {
            std::uint8_t* out = copy + kHeaderSize + 2 * slots;
            std::memcpy(out, at, 2 * n);
            if (!MoveOffset(at[0], ends, count, codeLength, &out[0])) {
                *why = "a prologue offset that does not fall on a relocated instruction";
                return 0;
            }
            slots += n;
        }
        k += n;
    }
    // Version 1, no handler: the function's handlers stay with the function.
    copy[0] = 1;
    if (!MoveOffset(info[1], ends, count, codeLength, &copy[1])) {
        *why = "a prologue size that does not fall on a relocated instruction";
        return 0;
    }
    copy[2] = static_cast<std::uint8_t>(slots);
    copy[3] = info[3];
    // The code array is padded to an even count: 3 codes take 4 + 8 = 12 bytes.
    const std::size_t size = kHeaderSize + 2 * ((slots + 1) & ~std::size_t{1});
    // Unwind data must be 4-byte aligned: from 13 it starts at 16.
    const std::size_t at = (from + 3) & ~std::size_t{3};
    if (at + size > capacity) {
        *why = "too long for the slot";
        return 0;
    }
    std::memset(code + from, 0xCC, at - from);
    std::memset(code + at, 0, size);
    std::memcpy(code + at, copy, kHeaderSize + 2 * slots);
    return at;
}

} // namespace Vell
