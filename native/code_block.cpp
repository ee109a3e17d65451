#include "native/code_block.h"

#include <windows.h>

namespace Vell {
namespace {

constexpr std::size_t kBlockSize = 0x10000; // the allocation granularity
// A little under 2 GB, so that every byte of a block and of the function's
// first instructions reach each other with a rel32 displacement.
constexpr std::uint64_t kReach = 0x7FF00000;
constexpr std::size_t kMaxBlocks = 64;
constexpr std::size_t kSlotsPerBlock = kBlockSize / kTrampolineSlotSize;

// The unwind entries of a block's slots, relative to the block's base; an
// entry without unwind data is none.
struct Block {
    std::uint64_t base;
    bool taken[kSlotsPerBlock];
    RUNTIME_FUNCTION functions[kSlotsPerBlock];
};

Block blocks[kMaxBlocks];
std::size_t blockCount = 0;
SRWLOCK blockLock = SRWLOCK_INIT;

// The system asks this for the unwind entry of an address in a block.
PRUNTIME_FUNCTION CALLBACK SlotFunction(DWORD64 pc, PVOID context) {
    auto* block = static_cast<Block*>(context);
    if (pc < block->base || pc >= block->base + kBlockSize) return nullptr;
    RUNTIME_FUNCTION* function = &block->functions[(pc - block->base) / kTrampolineSlotSize];
    const std::uint64_t offset = pc - block->base;
    if (!function->UnwindData || offset < function->BeginAddress || offset >= function->EndAddress)
        return nullptr;
    return function;
}

std::uint64_t Distance(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : b - a;
}

// The addresses a slot's code must reach with rel32 displacements, and be
// reached from: the function and every target its relocated operands name.
struct Span {
    std::uint64_t low;
    std::uint64_t high;
};

// Whether every byte of a block at `base` reaches every address of `span`.
bool Reaches(std::uint64_t base, const Span& span) {
    return Distance(base, span.high) < kReach && Distance(base + kBlockSize, span.low) < kReach &&
           Distance(base, span.low) < kReach && Distance(base + kBlockSize, span.high) < kReach;
}

// Reserves and commits one block in the first free region met walking from
// `anchor` in one direction, without leaving the reach of `span`.
std::uint64_t AllocateBlockFrom(std::uint64_t anchor, bool downwards, const Span& span) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const auto lowest = reinterpret_cast<std::uint64_t>(info.lpMinimumApplicationAddress);
    const auto highest = reinterpret_cast<std::uint64_t>(info.lpMaximumApplicationAddress);
    std::uint64_t at = anchor & ~static_cast<std::uint64_t>(kBlockSize - 1);
    while (at >= lowest && at + kBlockSize <= highest && Distance(at, anchor) < kReach) {
        MEMORY_BASIC_INFORMATION region;
        if (!VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region)) break;
        if (region.State == MEM_FREE && Reaches(at, span)) {
            void* block = VirtualAlloc(reinterpret_cast<void*>(at), kBlockSize,
                                       MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READ);
            if (block) return reinterpret_cast<std::uint64_t>(block);
        }
        const auto regionBase = reinterpret_cast<std::uint64_t>(
            region.AllocationBase ? region.AllocationBase : region.BaseAddress);
        if (downwards) {
            const std::uint64_t start = regionBase < at ? regionBase : at;
            if (start < kBlockSize) break;
            at = (start - kBlockSize) & ~static_cast<std::uint64_t>(kBlockSize - 1);
        } else {
            const auto end =
                reinterpret_cast<std::uint64_t>(region.BaseAddress) + region.RegionSize;
            at = (end + kBlockSize - 1) & ~static_cast<std::uint64_t>(kBlockSize - 1);
        }
    }
    return 0;
}

bool InReach(const Block& block, const Span& span, SlotReach reach) {
    return reach == SlotReach::Anywhere || Reaches(block.base, span);
}

std::size_t SlotsFor(std::size_t size) {
    return (size + kTrampolineSlotSize - 1) / kTrampolineSlotSize;
}

// `count` free slots of the block side by side, taken; 0 when it has none.
std::uint64_t TakeSlots(Block& block, std::size_t count) {
    for (std::size_t k = 0, run = 0; k < kSlotsPerBlock; ++k) {
        run = block.taken[k] ? 0 : run + 1;
        if (run < count) continue;
        const std::size_t first = k + 1 - count;
        for (std::size_t j = first; j <= k; ++j)
            block.taken[j] = true;
        return block.base + first * kTrampolineSlotSize;
    }
    return 0;
}

// A new block in reach of the whole span, looked for on both sides of its
// middle: a span wider than a block's reach on one side (an operand far
// above the function) is then still served.
std::uint64_t NewBlock(const Span& span, SlotReach reach) {
    if (reach == SlotReach::Anywhere)
        return reinterpret_cast<std::uint64_t>(
            VirtualAlloc(nullptr, kBlockSize, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READ));
    const std::uint64_t middle = span.low + (span.high - span.low) / 2;
    std::uint64_t base = AllocateBlockFrom(middle, true, span);
    if (!base) base = AllocateBlockFrom(middle, false, span);
    return base && Reaches(base, span) ? base : 0;
}

} // namespace

std::uint64_t AllocateTrampolineSlot(std::uint64_t low, std::uint64_t high, SlotReach reach,
                                     std::size_t size) {
    const std::size_t count = SlotsFor(size);
    if (count == 0 || count > kSlotsPerBlock) return 0;
    const Span span{low < high ? low : high, low < high ? high : low};
    AcquireSRWLockExclusive(&blockLock);
    std::uint64_t slot = 0;
    for (std::size_t k = 0; k < blockCount && !slot; ++k)
        if (InReach(blocks[k], span, reach)) slot = TakeSlots(blocks[k], count);
    if (!slot && blockCount < kMaxBlocks) {
        if (const std::uint64_t base = NewBlock(span, reach)) {
            Block& block = blocks[blockCount];
            block.base = base;
            // The low bits mark the identifier as a callback's table. Without
            // it a fault below a slot would find no unwind information: the
            // block is not used then.
            if (RtlInstallFunctionTableCallback(base | 3, base, kBlockSize, SlotFunction, &block,
                                                nullptr)) {
                ++blockCount;
                slot = TakeSlots(block, count);
            } else {
                VirtualFree(reinterpret_cast<void*>(base), 0, MEM_RELEASE);
            }
        }
    }
    ReleaseSRWLockExclusive(&blockLock);
    return slot;
}

void ReleaseTrampolineSlot(std::uint64_t slot, std::size_t size) {
    AcquireSRWLockExclusive(&blockLock);
    for (std::size_t k = 0; k < blockCount; ++k) {
        Block& block = blocks[k];
        if (slot < block.base || slot >= block.base + kBlockSize) continue;
        const std::size_t first = (slot - block.base) / kTrampolineSlotSize;
        for (std::size_t j = first; j < first + SlotsFor(size) && j < kSlotsPerBlock; ++j) {
            block.taken[j] = false;
            block.functions[j] = RUNTIME_FUNCTION{};
        }
    }
    ReleaseSRWLockExclusive(&blockLock);
}

std::uint64_t TrampolineBlockBase(std::uint64_t slot) {
    std::uint64_t base = 0;
    AcquireSRWLockShared(&blockLock);
    for (std::size_t k = 0; k < blockCount && !base; ++k)
        if (slot >= blocks[k].base && slot < blocks[k].base + kBlockSize) base = blocks[k].base;
    ReleaseSRWLockShared(&blockLock);
    return base;
}

void DescribeTrampolineSlot(std::uint64_t slot, std::uint32_t codeLength,
                            std::uint64_t unwindData) {
    AcquireSRWLockExclusive(&blockLock);
    for (std::size_t k = 0; k < blockCount; ++k) {
        Block& block = blocks[k];
        if (slot < block.base || slot >= block.base + kBlockSize) continue;
        // Every slot the code spans answers with the same entry.
        const std::size_t first = (slot - block.base) / kTrampolineSlotSize;
        for (std::size_t j = first; j < first + SlotsFor(codeLength) && j < kSlotsPerBlock; ++j) {
            RUNTIME_FUNCTION& function = block.functions[j];
            function.BeginAddress = static_cast<DWORD>(slot - block.base);
            function.EndAddress = function.BeginAddress + codeLength;
            function.UnwindData = static_cast<DWORD>(unwindData - block.base);
        }
    }
    ReleaseSRWLockExclusive(&blockLock);
}

} // namespace Vell
