// Bounded reads of one mapped image's tables (its headers, unwind and
// exception data, import directory), each checked against the image's size
// and against memory that can be read: a game build whose tables point
// elsewhere (a damaged copy, a section the loader mapped without access)
// makes a read fail instead of faulting the game.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

struct MemoryRooms;

// The last two readable regions found are kept (a table's and the data it
// names), so a walk over thousands of entries asks the system a few times,
// not at each entry.
struct ImageReader {
    struct Region {
        std::uint64_t begin = 0, end = 0;
    };
    std::uint64_t base = 0;
    std::uint32_t size = 0;
    Region known[2];
    std::size_t next = 0;
    // The regions a function's reading met, where it reads for one: asked of
    // the system only where none of them holds the address.
    MemoryRooms* rooms = nullptr;

    // Whether `length` bytes at `at` (an address) are committed and
    // readable; a range over several regions is checked region by region.
    bool Readable(std::uint64_t at, std::uint64_t length);

    // `length` bytes at `rva` inside the image, copied to `out`.
    bool Read(std::uint64_t rva, std::uint64_t length, void* out);

    // The byte at `rva`, read at once when it lies in a region already found
    // readable (a walk reads one of each entry's unwind data).
    bool ReadByte(std::uint64_t rva, std::uint8_t& out);

    // Whether `length` bytes at `rva` lie inside the image and can be read.
    bool Holds(std::uint64_t rva, std::uint64_t length);
};

// The image holding `address`, with its size from its headers; false
// outside any image.
bool OpenImage(std::uint64_t address, ImageReader& image, MemoryRooms* rooms = nullptr);

} // namespace Vell
