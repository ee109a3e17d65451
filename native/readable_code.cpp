/*
 * Walks memory region by region to find how far it can be read without a gap. Each step goes
 * through QueryMemory, which answers from the caller's rooms when it can, and otherwise asks the
 * system and keeps the answer. The rooms belong to the caller and are changed without a lock.
 */
#include "native/readable_code.h"

namespace Vell {

ReadCounts* readCounts = nullptr;

bool QueryMemory(std::uint64_t address, MEMORY_BASIC_INFORMATION& region) {
    if (readCounts) ++readCounts->queries;
    return VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) != 0;
}

bool QueryMemory(MemoryRooms* rooms, std::uint64_t address, MEMORY_BASIC_INFORMATION& region) {
    if (!rooms) return QueryMemory(address, region);
    for (std::size_t k = 0; k < rooms->count; ++k) {
        const MemoryRooms::Room& room = rooms->rooms[k];
        if (address < room.begin || address >= room.end) continue;
        region = MEMORY_BASIC_INFORMATION{};
        // The allocation's own protection is not kept, so AllocationProtect is zero in an answer
        // from a room.
        region.BaseAddress = reinterpret_cast<void*>(room.begin);
        region.AllocationBase = reinterpret_cast<void*>(room.allocationBase);
        region.RegionSize = room.end - room.begin;
        region.State = room.state;
        region.Protect = room.protect;
        region.Type = room.type;
        return true;
    }
    if (rooms->sealed && !rooms->full) return false;
    if (!QueryMemory(address, region)) return false;
    if (rooms->count == MemoryRooms::kMax) {
        rooms->full = true;
        return true;
    }
    // VirtualQuery counts a region from the page asked about, so a room may begin inside a larger
    // region; a lower address there misses the room.
    const auto begin = reinterpret_cast<std::uint64_t>(region.BaseAddress);
    rooms->rooms[rooms->count++] = {begin,
                                    begin + region.RegionSize,
                                    reinterpret_cast<std::uint64_t>(region.AllocationBase),
                                    region.State,
                                    region.Protect,
                                    region.Type};
    return true;
}

bool IsReadableRegion(const MEMORY_BASIC_INFORMATION& region) {
    if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
    // The low byte holds the access itself; modifiers such as PAGE_NOCACHE lie above it.
    return (region.Protect & 0xFF) != 0;
}

std::size_t ReadableCodeBytes(MemoryRooms* rooms, std::uint64_t address, std::size_t want) {
    // A range that wraps past the top of the address space is no memory.
    if (want > ~address) return 0;
    std::uint64_t at = address;
    const std::uint64_t end = address + want;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (!QueryMemory(rooms, at, region) || !IsReadableRegion(region)) break;
        at = reinterpret_cast<std::uint64_t>(region.BaseAddress) + region.RegionSize;
    }
    // With 0x40 bytes wanted from 0x1FF0 and nothing readable from 0x2000 on, the walk stops at
    // 0x2000 and gives 0x10; a last region reaching past the end is cut to `want`.
    return static_cast<std::size_t>((at < end ? at : end) - address);
}

std::size_t ReadableCodeBytes(std::uint64_t address, std::size_t want) {
    return ReadableCodeBytes(nullptr, address, want);
}

} // namespace Vell
