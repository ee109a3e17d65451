#include "native/readable_code.h"

namespace Vell {

ReadCounts* readCounts = nullptr;

bool QueryMemory(std::uint64_t address, MEMORY_BASIC_INFORMATION& region) {
    if (readCounts) ++readCounts->queries;
    return VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) != 0;
}

bool IsReadableRegion(const MEMORY_BASIC_INFORMATION& region) {
    if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
    return (region.Protect & 0xFF) != 0;
}

std::size_t ReadableCodeBytes(std::uint64_t address, std::size_t want) {
    // A range that wraps past the top of the address space is no memory.
    if (want > ~address) return 0;
    std::uint64_t at = address;
    const std::uint64_t end = address + want;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (!QueryMemory(at, region) || !IsReadableRegion(region)) break;
        at = reinterpret_cast<std::uint64_t>(region.BaseAddress) + region.RegionSize;
    }
    return static_cast<std::size_t>((at < end ? at : end) - address);
}

} // namespace Vell
