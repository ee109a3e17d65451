/*
 * Opening an image sets the base and size that reads by offset are checked against, so OpenImage
 * comes before Read, ReadByte or Holds. Those then go through Readable, which also fills the
 * two-entry region cache that ReadByte uses as its shortcut.
 */
#include "native/image_reader.h"

#include "native/readable_code.h"

#include <windows.h>

#include <cstring>

namespace Vell {

bool ImageReader::Readable(std::uint64_t at, std::uint64_t length) {
    const std::uint64_t end = at + length;
    // Each pass moves `at` to a region's end: 0x200 bytes at 0x1F00, with a region ending at
    // 0x2000, need a second pass from 0x2000.
    while (true) {
        bool found = false;
        for (const Region& r : known)
            if (at >= r.begin && at < r.end) {
                if (end <= r.end) return true;
                at = r.end;
                found = true;
                break;
            }
        if (found) continue;
        MEMORY_BASIC_INFORMATION region{};
        if (!QueryMemory(rooms, at, region) || !IsReadableRegion(region)) return false;
        const std::uint64_t regionEnd =
            reinterpret_cast<std::uint64_t>(region.BaseAddress) + region.RegionSize;
        known[next] = {reinterpret_cast<std::uint64_t>(region.BaseAddress), regionEnd};
        next = (next + 1) % 2;
        if (end <= regionEnd) return true;
        at = regionEnd;
    }
}

bool ImageReader::Read(std::uint64_t rva, std::uint64_t length, void* out) {
    // Subtracting after the first test keeps a huge `length` from wrapping the sum.
    if (rva > size || size - rva < length || !Readable(base + rva, length)) return false;
    std::memcpy(out, reinterpret_cast<const void*>(base + rva), length);
    return true;
}

bool ImageReader::ReadByte(std::uint64_t rva, std::uint8_t& out) {
    const std::uint64_t at = base + rva;
    if (rva < size)
        for (const Region& r : known)
            if (at - r.begin < r.end - r.begin) {
                out = *reinterpret_cast<const std::uint8_t*>(at);
                return true;
            }
    return Read(rva, 1, &out);
}

bool ImageReader::Holds(std::uint64_t rva, std::uint64_t length) {
    return rva <= size && size - rva >= length && Readable(base + rva, length);
}

bool OpenImage(std::uint64_t address, ImageReader& image, MemoryRooms* rooms) {
    MEMORY_BASIC_INFORMATION region{};
    image.rooms = rooms;
    if (!QueryMemory(rooms, address, region) || region.Type != MEM_IMAGE) return false;
    image.base = reinterpret_cast<std::uint64_t>(region.AllocationBase);
    image.size = sizeof(IMAGE_DOS_HEADER);
    IMAGE_DOS_HEADER dos;
    if (!image.Read(0, sizeof dos, &dos)) return false;
    const std::uint64_t at = static_cast<std::uint32_t>(dos.e_lfanew);
    // The size grows in steps, since Read refuses anything beyond it. A negative e_lfanew becomes
    // a large offset, which the 0x10000000 limit rejects before this sum is used.
    image.size = static_cast<std::uint32_t>(at + sizeof(IMAGE_NT_HEADERS64));
    IMAGE_NT_HEADERS64 nt;
    if (at > 0x10000000 || !image.Read(at, sizeof nt, &nt) ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return false;
    image.size = nt.OptionalHeader.SizeOfImage;
    return true;
}

} // namespace Vell
