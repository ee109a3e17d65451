#include "native/readable_code.h"

#include <windows.h>

namespace Vell {
namespace {

bool Readable(const MEMORY_BASIC_INFORMATION& region) {
    if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
    return (region.Protect & 0xFF) != 0;
}

} // namespace

std::size_t ReadableCodeBytes(std::uint64_t address, std::size_t want) {
    // A range that wraps past the top of the address space is no memory.
    if (want > ~address) return 0;
    std::uint64_t at = address;
    const std::uint64_t end = address + want;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (!VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) ||
            !Readable(region))
            break;
        at = reinterpret_cast<std::uint64_t>(region.BaseAddress) + region.RegionSize;
    }
    return static_cast<std::size_t>((at < end ? at : end) - address);
}

} // namespace Vell
