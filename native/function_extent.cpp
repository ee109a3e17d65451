#include "native/function_extent.h"

#include <windows.h>

namespace Vell {
namespace {

constexpr std::uint8_t kFlagHandlers = 0x3; // UNW_FLAG_EHANDLER | UNW_FLAG_UHANDLER
constexpr std::uint8_t kFlagChained = 0x4;  // UNW_FLAG_CHAININFO
constexpr int kMaxChain = 32;

const std::uint8_t* UnwindInfo(DWORD64 imageBase, const RUNTIME_FUNCTION& function) {
    return reinterpret_cast<const std::uint8_t*>(imageBase + function.UnwindData);
}

// The entry a chained one ends at: its parent's parent, and so on. The
// chained entry follows the unwind codes, each two bytes, their count
// rounded up to an even number.
const RUNTIME_FUNCTION* ChainRoot(DWORD64 imageBase, const RUNTIME_FUNCTION* function) {
    for (int depth = 0; depth < kMaxChain; ++depth) {
        const std::uint8_t* info = UnwindInfo(imageBase, *function);
        if (!((info[0] >> 3) & kFlagChained)) return function;
        const std::size_t codes = (info[2] + 1u) & ~1u;
        function = reinterpret_cast<const RUNTIME_FUNCTION*>(info + 4 + 2 * codes);
    }
    return nullptr;
}

// The image's table of unwind entries, from its exception directory.
const RUNTIME_FUNCTION* ExceptionTable(DWORD64 imageBase, std::size_t* count) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(imageBase);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(imageBase + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION];
    *count = directory.Size / sizeof(RUNTIME_FUNCTION);
    return directory.VirtualAddress
               ? reinterpret_cast<const RUNTIME_FUNCTION*>(imageBase + directory.VirtualAddress)
               : nullptr;
}

bool IsImage(DWORD64 imageBase) {
    MEMORY_BASIC_INFORMATION region;
    return VirtualQuery(reinterpret_cast<void*>(imageBase), &region, sizeof region) &&
           region.Type == MEM_IMAGE;
}

} // namespace

std::uint64_t NextUnwindEntryAfter(std::uint64_t imageBase, std::uint64_t address) {
    std::size_t count = 0;
    const RUNTIME_FUNCTION* table = ExceptionTable(imageBase, &count);
    if (!table) return 0;
    // Sorted by start: the first entry past the address, looked for by halves.
    const std::uint64_t rva = address - imageBase;
    std::size_t low = 0, high = count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (table[middle].BeginAddress <= rva)
            low = middle + 1;
        else
            high = middle;
    }
    return low < count ? imageBase + table[low].BeginAddress : 0;
}

FunctionExtent FindFunctionExtent(std::uint64_t entry) {
    FunctionExtent extent;
    DWORD64 imageBase = 0;
    const RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(entry, &imageBase, nullptr);
    if (!function || imageBase + function->BeginAddress != entry) return extent;
    extent.known = true;
    extent.main = {imageBase + function->BeginAddress, imageBase + function->EndAddress};
    extent.handler = (UnwindInfo(imageBase, *function)[0] >> 3) & kFlagHandlers;
    // Tables registered at run time have no image around them to search.
    if (!IsImage(imageBase)) return extent;
    std::size_t count = 0;
    const RUNTIME_FUNCTION* table = ExceptionTable(imageBase, &count);
    for (std::size_t k = 0; table && k < count && extent.partCount < FunctionExtent::kMaxParts;
         ++k) {
        if (&table[k] == function) continue;
        const std::uint8_t* info = UnwindInfo(imageBase, table[k]);
        if (!((info[0] >> 3) & kFlagChained)) continue;
        const RUNTIME_FUNCTION* root = ChainRoot(imageBase, &table[k]);
        if (!root || root->BeginAddress != function->BeginAddress) continue;
        extent.parts[extent.partCount++] = {imageBase + table[k].BeginAddress,
                                            imageBase + table[k].EndAddress};
    }
    return extent;
}

} // namespace Vell
