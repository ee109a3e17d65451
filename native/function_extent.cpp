#include "native/function_extent.h"

#include "native/handler_scopes.h"
#include "native/image_reader.h"
#include "native/seh_guard.h"

#include <windows.h>

#include <cstring>

namespace Vell {
namespace {

constexpr std::uint8_t kFlagHandlers = 0x3; // UNW_FLAG_EHANDLER | UNW_FLAG_UHANDLER
constexpr std::uint8_t kFlagChained = 0x4;  // UNW_FLAG_CHAININFO
constexpr int kMaxChain = 32;
constexpr std::uint32_t kUnwindHeader = 4;

// The image's table of unwind entries, from its exception directory: where
// it lies and how many entries it holds. False when the image says it has
// one that lies outside it or cannot be read; true with `count` 0 for none.
bool ExceptionTable(ImageReader& image, std::uint32_t& rva, std::size_t& count) {
    rva = 0;
    count = 0;
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS64 nt;
    if (!image.Read(0, sizeof dos, &dos) ||
        !image.Read(static_cast<std::uint32_t>(dos.e_lfanew), sizeof nt, &nt))
        return false;
    if (nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXCEPTION) return true;
    const IMAGE_DATA_DIRECTORY d = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION];
    if (d.VirtualAddress == 0 || d.Size < sizeof(RUNTIME_FUNCTION)) return true;
    if (!image.Holds(d.VirtualAddress, d.Size)) return false;
    rva = d.VirtualAddress;
    count = d.Size / sizeof(RUNTIME_FUNCTION);
    return true;
}

// Entry `k` of a table ExceptionTable found whole in the image and
// readable: read directly, since a walk reads every entry for each hook.
void Entry(const ImageReader& image, std::uint32_t table, std::size_t k, RUNTIME_FUNCTION& entry) {
    std::memcpy(&entry, reinterpret_cast<const void*>(image.base + table + k * sizeof entry),
                sizeof entry);
}

// The unwind information's first bytes: its flags (byte 0, above the
// version) and count of unwind codes (byte 2); false when they, or the codes
// and what follows them, are not all in the image.
bool UnwindHeader(ImageReader& image, const RUNTIME_FUNCTION& function, std::uint8_t header[4]) {
    if (!image.Read(function.UnwindData, kUnwindHeader, header)) return false;
    const std::uint8_t flags = header[0] >> 3;
    // The codes, each two bytes, their count rounded up to an even number;
    // then a chained entry or a handler's address.
    std::uint64_t length = kUnwindHeader + 2 * ((header[2] + 1u) & ~1u);
    if (flags & kFlagChained)
        length += sizeof(RUNTIME_FUNCTION);
    else if (flags & kFlagHandlers)
        length += sizeof(std::uint32_t);
    return image.Holds(function.UnwindData, length);
}

// An entry's code range: inside the image, and not empty. A damaged table
// could name code far past the image, which the engine would then search.
bool CodeInImage(const ImageReader& image, const RUNTIME_FUNCTION& function) {
    return function.BeginAddress < function.EndAddress && function.EndAddress <= image.size;
}

enum class Chain { Root, TooDeep, Unreadable };

// The entry a chained one ends at: its parent's parent, and so on.
Chain ChainRoot(ImageReader& image, RUNTIME_FUNCTION function, RUNTIME_FUNCTION& root) {
    for (int depth = 0; depth < kMaxChain; ++depth) {
        std::uint8_t header[kUnwindHeader];
        if (!UnwindHeader(image, function, header)) return Chain::Unreadable;
        if (!((header[0] >> 3) & kFlagChained)) {
            root = function;
            return Chain::Root;
        }
        const std::uint32_t codes = (header[2] + 1u) & ~1u;
        if (!image.Read(function.UnwindData + kUnwindHeader + 2 * codes, sizeof function,
                        &function))
            return Chain::Unreadable;
    }
    return Chain::TooDeep;
}

struct ExtentWalk {
    std::uint64_t entry;
    MemoryRooms* rooms;
    FunctionExtent extent;
};

// The extent of the function at the walk's entry, `unreadable` set when a
// table it depends on cannot be read.
void WalkExtent(ExtentWalk& walk) {
    FunctionExtent& extent = walk.extent;
    ImageReader image;
    const bool inImage = OpenImage(walk.entry, image, walk.rooms);
    std::uint32_t table = 0;
    std::size_t count = 0;
    // The system's lookup reads the image's table: it is asked only once
    // that table is known to be readable.
    if (inImage && !ExceptionTable(image, table, count)) {
        extent.unreadable = true;
        return;
    }
    DWORD64 imageBase = 0;
    const RUNTIME_FUNCTION* found = RtlLookupFunctionEntry(walk.entry, &imageBase, nullptr);
    if (!found) return;
    const RUNTIME_FUNCTION function = *found;
    const bool ownImage = inImage && imageBase == image.base;
    if (!ownImage) {
        // A table registered at run time has no image around it to search;
        // its unwind data lies after the code it describes.
        image = ImageReader{};
        image.rooms = walk.rooms;
        image.base = imageBase;
        image.size = 0xFFFFFFFF;
        count = 0;
    }
    std::uint8_t header[kUnwindHeader];
    if (imageBase + function.BeginAddress != walk.entry) {
        // The entry lies inside another function's unwind entry: the system
        // hands a fault here to that function's handler (its chain's root's),
        // whose tables are not read; nothing else is known of the code.
        RUNTIME_FUNCTION root;
        extent.handler = ChainRoot(image, function, root) != Chain::Root ||
                         !UnwindHeader(image, root, header) || ((header[0] >> 3) & kFlagHandlers);
        if (extent.handler) extent.guard.kind = HandlerKind::Unread;
        return;
    }
    if (!CodeInImage(image, function) || !UnwindHeader(image, function, header)) {
        extent.unreadable = true;
        return;
    }
    extent.known = true;
    extent.main = {imageBase + function.BeginAddress, imageBase + function.EndAddress};
    extent.prologueEnd = extent.main.begin + header[1];
    extent.handler = (header[0] >> 3) & kFlagHandlers;
    if ((header[0] >> 3) & kFlagChained) {
        // An entry that is itself a part chained to another function: the
        // system takes the handler of the chain's root, whose prologue this
        // code is not in. Its tables are not read here.
        RUNTIME_FUNCTION root;
        std::uint8_t rootHeader[kUnwindHeader];
        if (ChainRoot(image, function, root) != Chain::Root ||
            !UnwindHeader(image, root, rootHeader)) {
            extent.unreadable = true;
            return;
        }
        extent.prologueEnd = extent.main.begin;
        extent.handler = (rootHeader[0] >> 3) & kFlagHandlers;
        if (extent.handler) extent.guard.kind = HandlerKind::Unread;
    } else if (extent.handler) {
        // The handler's RVA, then its data, follow the unwind codes. Only an
        // image's import directory says which handler it is; a table
        // registered at run time has none.
        const std::uint64_t at = function.UnwindData + kUnwindHeader + 2 * ((header[2] + 1u) & ~1u);
        std::uint32_t handlerRva = 0;
        if (ownImage && image.Read(at, sizeof handlerRva, &handlerRva))
            extent.guard = ReadHandlerGuard(image, function.BeginAddress, handlerRva,
                                            static_cast<std::uint32_t>(at + sizeof handlerRva));
        else
            extent.guard.kind = HandlerKind::Unread;
    }
    // Cold parts split off by the compiler chain back to the function. A
    // chain that cannot be followed may be one of them: the function's
    // extent is then not known for sure.
    for (std::size_t k = 0; k < count; ++k) {
        RUNTIME_FUNCTION other, root;
        Entry(image, table, k, other);
        if (other.BeginAddress == function.BeginAddress) continue;
        if (!image.ReadByte(other.UnwindData, header[0])) {
            extent.unreadable = true;
            return;
        }
        if (!((header[0] >> 3) & kFlagChained)) continue;
        const Chain chain = ChainRoot(image, other, root);
        if (chain == Chain::Unreadable) {
            extent.unreadable = true;
            return;
        }
        if (chain != Chain::Root || root.BeginAddress != function.BeginAddress) continue;
        if (!CodeInImage(image, other)) {
            extent.unreadable = true;
            return;
        }
        if (extent.partCount == FunctionExtent::kMaxParts) {
            extent.partsCut = true;
            return;
        }
        extent.parts[extent.partCount++] = {imageBase + other.BeginAddress,
                                            imageBase + other.EndAddress};
    }
}

void WalkExtentGuarded(void* context) {
    WalkExtent(*static_cast<ExtentWalk*>(context));
}

struct NextEntry {
    std::uint64_t imageBase, address, next;
    MemoryRooms* rooms;
};

void FindNextEntry(NextEntry& find) {
    ImageReader image;
    if (!OpenImage(find.imageBase, image, find.rooms) || image.base != find.imageBase) return;
    std::uint32_t table = 0;
    std::size_t count = 0;
    if (!ExceptionTable(image, table, count) || count == 0) return;
    // Sorted by start: the first entry past the address, looked for by halves.
    const std::uint64_t rva = find.address - find.imageBase;
    std::size_t low = 0, high = count;
    RUNTIME_FUNCTION entry;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        Entry(image, table, middle, entry);
        if (entry.BeginAddress <= rva)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < count) {
        Entry(image, table, low, entry);
        find.next = find.imageBase + entry.BeginAddress;
    }
}

void FindNextEntryGuarded(void* context) {
    FindNextEntry(*static_cast<NextEntry*>(context));
}

} // namespace

std::uint64_t NextUnwindEntryAfter(std::uint64_t imageBase, std::uint64_t address,
                                   MemoryRooms* rooms) {
    NextEntry find{imageBase, address, 0, rooms};
    if (!RunGuarded(FindNextEntryGuarded, &find)) return 0;
    return find.next;
}

FunctionExtent FindFunctionExtent(std::uint64_t entry, MemoryRooms* rooms) {
    ExtentWalk walk{entry, rooms, {}};
    // Every read is checked first; the guard is for memory whose access
    // changes under the walk.
    if (!RunGuarded(WalkExtentGuarded, &walk)) {
        walk.extent = FunctionExtent{};
        walk.extent.unreadable = true;
    }
    return walk.extent;
}

} // namespace Vell
