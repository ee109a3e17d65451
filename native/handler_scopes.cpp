#include "native/handler_scopes.h"

#include "native/seh_guard.h"

#include <windows.h>

#include <cstring>

namespace Vell {
namespace {

// Bounds on what a table may hold before it counts as damaged: far more
// than any compiler gives one function.
constexpr std::uint32_t kMaxScopes = 0x10000;
constexpr std::uint32_t kMaxStates = 0x100000;
constexpr std::uint32_t kMaxImports = 0x1000;
constexpr std::uint32_t kMaxImportIndex = 0x10000;
constexpr std::uint32_t kMaxExports = 0x10000;
constexpr std::size_t kMaxName = 32;

// __CxxFrameHandler3's function info: its magic, of three versions.
constexpr std::uint32_t kFuncInfoMagic = 0x19930520;
constexpr std::uint32_t kFuncInfoMagicLast = 0x19930522;
constexpr std::uint32_t kFuncInfoNoexcept = 0x4; // EHFlags: the function is noexcept

// __CxxFrameHandler4's compressed function info: a header byte of flags,
// then the fields they name, in this order.
constexpr std::uint8_t kInfo4Catch = 0x01;       // a catch block's funclet: its frame's offset
constexpr std::uint8_t kInfo4Separated = 0x02;   // the IP-to-state map is per code segment
constexpr std::uint8_t kInfo4Bbt = 0x04;         // laid out again after linking
constexpr std::uint8_t kInfo4UnwindMap = 0x08;   // the states' unwind map
constexpr std::uint8_t kInfo4TryBlockMap = 0x10; // the try blocks
constexpr std::uint8_t kInfo4NoExcept = 0x40;    // noexcept: a throw reaching it ends the game
constexpr std::uint8_t kInfo4Reserved = 0x80;
constexpr std::uint32_t kMaxSegments = 0x1000;

// Marks [begin, end) (RVAs) in the window, clipped to it.
void Mark(HandlerGuard& guard, std::uint64_t entryRva, std::uint64_t begin, std::uint64_t end) {
    const std::uint64_t windowEnd = entryRva + kGuardWindow;
    if (begin < entryRva) begin = entryRva;
    if (end > windowEnd) end = windowEnd;
    for (std::uint64_t at = begin; at < end; ++at) {
        const std::uint64_t k = at - entryRva;
        guard.bits[k / 64] |= std::uint64_t{1} << (k % 64);
    }
}

// Whether `address` is the export named `name` of the image it lies in:
// the import's own DLL, or the one the loader followed a forward to.
bool IsExportNamed(std::uint64_t address, const char* name) {
    ImageReader image;
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS64 nt;
    if (!OpenImage(address, image) || !image.Read(0, sizeof dos, &dos) ||
        !image.Read(static_cast<std::uint32_t>(dos.e_lfanew), sizeof nt, &nt) ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
        return false;
    IMAGE_EXPORT_DIRECTORY exports;
    const std::uint32_t directory =
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
    if (directory == 0 || !image.Read(directory, sizeof exports, &exports) ||
        exports.NumberOfNames > kMaxExports)
        return false;
    const std::uint64_t rva = address - image.base;
    const std::size_t length = std::strlen(name);
    // The tables are checked whole, then read in place: a handler's check
    // goes through the system library's thousands of exports.
    if (exports.NumberOfFunctions > kMaxExports ||
        !image.Holds(exports.AddressOfFunctions, std::uint64_t{exports.NumberOfFunctions} * 4) ||
        !image.Holds(exports.AddressOfNameOrdinals, std::uint64_t{exports.NumberOfNames} * 2) ||
        !image.Holds(exports.AddressOfNames, std::uint64_t{exports.NumberOfNames} * 4))
        return false;
    const auto* functions =
        reinterpret_cast<const std::uint32_t*>(image.base + exports.AddressOfFunctions);
    const auto* ordinals =
        reinterpret_cast<const std::uint16_t*>(image.base + exports.AddressOfNameOrdinals);
    const auto* names = reinterpret_cast<const std::uint32_t*>(image.base + exports.AddressOfNames);
    for (std::uint32_t k = 0; k < exports.NumberOfNames; ++k) {
        const std::uint16_t ordinal = ordinals[k];
        if (ordinal >= exports.NumberOfFunctions || functions[ordinal] != rva) continue;
        char found[kMaxName + 1];
        if (image.Read(names[k], length + 1, found) && std::memcmp(found, name, length + 1) == 0)
            return true;
    }
    return false;
}

// The import whose address slot lies at `slotRva`, by name: the import
// directory's descriptors, each with its table of names beside the slots.
// False for a slot no descriptor holds, one imported by ordinal, and one
// whose value is neither the name's entry (an image mapped without being
// run) nor the export of that name (another module rewrote the slot: it
// reaches a handler of that module's, not the one named).
bool ImportName(ImageReader& image, std::uint32_t slotRva, char (&name)[kMaxName + 1]) {
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS64 nt;
    if (!image.Read(0, sizeof dos, &dos) ||
        !image.Read(static_cast<std::uint32_t>(dos.e_lfanew), sizeof nt, &nt) ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
        return false;
    const std::uint32_t directory =
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    if (directory == 0) return false;
    for (std::uint32_t d = 0; d < kMaxImports; ++d) {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        if (!image.Read(directory + std::uint64_t{d} * sizeof descriptor, sizeof descriptor,
                        &descriptor) ||
            descriptor.FirstThunk == 0)
            return false;
        // The names are in the table beside the slots; slots that the
        // loader has not filled (an image mapped without being run) hold
        // them too, but filled ones hold addresses.
        const std::uint32_t names = descriptor.OriginalFirstThunk;
        if (names == 0 || slotRva < descriptor.FirstThunk ||
            (slotRva - descriptor.FirstThunk) % sizeof(std::uint64_t))
            continue;
        const std::uint32_t index = (slotRva - descriptor.FirstThunk) / sizeof(std::uint64_t);
        if (index >= kMaxImportIndex) continue;
        bool ended = false;
        std::uint64_t entry = 0;
        for (std::uint32_t k = 0; k <= index && !ended; ++k) {
            if (!image.Read(names + std::uint64_t{k} * sizeof entry, sizeof entry, &entry))
                return false;
            ended = entry == 0;
        }
        if (ended) continue; // the slot lies past this descriptor's table
        if (entry & IMAGE_ORDINAL_FLAG64) return false;
        // IMAGE_IMPORT_BY_NAME: a 2-byte hint, then the name.
        const std::uint64_t at = (entry & 0x7FFFFFFF) + 2;
        bool named = false;
        for (std::size_t k = 0; k <= kMaxName && !named; ++k) {
            std::uint8_t c;
            if (!image.Read(at + k, 1, &c)) return false;
            name[k] = static_cast<char>(c);
            named = c == 0;
        }
        std::uint64_t slot;
        return named && image.Read(slotRva, sizeof slot, &slot) &&
               (slot == entry || IsExportNamed(slot, name));
    }
    return false;
}

// The import a handler reaches through its thunk, `jmp [rip+slot]` (FF 25,
// or with a REX prefix): the code the system calls. Any other code is the
// module's own, or another module's patch over the thunk: not known.
bool HandlerName(ImageReader& image, std::uint32_t handlerRva, char (&name)[kMaxName + 1]) {
    std::uint8_t code[7];
    if (!image.Read(handlerRva, sizeof code, code)) return false;
    const std::size_t prefix = code[0] == 0x48 ? 1 : 0;
    if (code[prefix] != 0xFF || code[prefix + 1] != 0x25) return false;
    std::int32_t disp;
    std::memcpy(&disp, code + prefix + 2, sizeof disp);
    const std::int64_t slot = std::int64_t{handlerRva} + prefix + 6 + disp;
    return slot >= 0 && slot <= 0xFFFFFFFF &&
           ImportName(image, static_cast<std::uint32_t>(slot), name);
}

// __C_specific_handler's data: a count, then {begin, end, handler, jump
// target} RVAs per scope; every scope's range is guarded (a __finally's
// too: it runs when a fault unwinds through it).
bool ReadScopes(ImageReader& image, std::uint32_t entryRva, std::uint32_t dataRva,
                HandlerGuard& guard) {
    std::uint32_t count;
    if (!image.Read(dataRva, sizeof count, &count) || count > kMaxScopes ||
        !image.Holds(std::uint64_t{dataRva} + 4, std::uint64_t{count} * 16))
        return false;
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint32_t scope[4];
        if (!image.Read(std::uint64_t{dataRva} + 4 + std::uint64_t{k} * 16, sizeof scope, scope) ||
            scope[0] > scope[1] || scope[1] > image.size)
            return false;
        Mark(guard, entryRva, scope[0], scope[1]);
    }
    return true;
}

// __CxxFrameHandler3's data: the RVA of its function info, whose IP-to-state
// map gives, from each entry's address to the next one's, the state there;
// every state but -1 is guarded (a fault there runs destructors or reaches
// a catch). A noexcept function, or one with a `throw(...)` list of what it
// may throw, has its handler act on a fault anywhere in it: not read.
bool ReadStates(ImageReader& image, std::uint32_t entryRva, std::uint32_t dataRva,
                HandlerGuard& guard) {
    std::uint32_t infoRva;
    CxxFuncInfo info;
    if (!image.Read(dataRva, sizeof infoRva, &infoRva) || !ReadCxxFuncInfo(image, infoRva, info))
        return false;
    if (info.ipMapEntries > kMaxStates || info.maxState < 0 ||
        (info.ipMapEntries && !image.Holds(info.ipMap, std::uint64_t{info.ipMapEntries} * 8)))
        return false;
    std::uint64_t from = 0;
    std::int32_t state = -1;
    for (std::uint32_t k = 0; k < info.ipMapEntries; ++k) {
        std::int32_t entry[2]; // the address (an RVA), the state from there on
        if (!image.Read(std::uint64_t{info.ipMap} + std::uint64_t{k} * 8, sizeof entry, entry))
            return false;
        const auto at = static_cast<std::uint32_t>(entry[0]);
        if (at < from || entry[1] < -1 || entry[1] >= info.maxState) return false;
        if (state != -1) Mark(guard, entryRva, from, at);
        from = at;
        state = entry[1];
    }
    if (state != -1) Mark(guard, entryRva, from, std::uint64_t{entryRva} + kGuardWindow);
    return true;
}

// A compressed unsigned of __CxxFrameHandler4's tables at `at`, which it
// moves past: the low bits of its first byte give its length, 1 to 4 bytes of
// 7, 14, 21 or 28 bits of value above those bits (0, 01, 011, 0111), or
// 1111 and a 32-bit value in the 4 bytes after.
bool ReadCompressed(ImageReader& image, std::uint64_t& at, std::uint32_t& value) {
    std::uint8_t first;
    if (!image.Read(at, 1, &first)) return false;
    std::size_t length = 1;
    while (length < 5 && (first >> (length - 1)) & 1)
        ++length;
    std::uint8_t bytes[5] = {first};
    if (length > 1 && !image.Read(at + 1, length - 1, bytes + 1)) return false;
    at += length;
    if (length == 5) {
        std::memcpy(&value, bytes + 1, sizeof value);
        return true;
    }
    std::uint32_t raw = 0;
    for (std::size_t k = length; k-- > 0;)
        raw = raw << 8 | bytes[k];
    value = raw >> length;
    return true;
}

bool ReadRva(ImageReader& image, std::uint64_t& at, std::uint32_t& value) {
    if (!image.Read(at, sizeof value, &value)) return false;
    at += sizeof value;
    return true;
}

// __CxxFrameHandler4's data: the RVA of its compressed function info, whose
// IP-to-state map is a count, then per entry the distance from the last
// entry's address (the first from the function's entry) and the state from
// there on plus one (0 for -1). With code separated into segments the map's
// RVA names a table of {segment start, its own map} RVAs; the function's is
// the segment starting at its entry. As with __CxxFrameHandler3, every state
// but -1 is guarded, and a noexcept function's handler acts on a throw
// anywhere in it: not read. A layout changed after linking is not read.
bool ReadStates4(ImageReader& image, std::uint32_t entryRva, std::uint32_t dataRva,
                 HandlerGuard& guard) {
    std::uint32_t infoRva;
    std::uint8_t header;
    if (!image.Read(dataRva, sizeof infoRva, &infoRva) || !image.Read(infoRva, 1, &header) ||
        (header & (kInfo4NoExcept | kInfo4Bbt | kInfo4Reserved)))
        return false;
    std::uint64_t at = std::uint64_t{infoRva} + 1;
    std::uint32_t unwindMap = 0, tryBlockMap = 0, ipMap, frame, states = 0;
    if ((header & kInfo4UnwindMap) && !ReadRva(image, at, unwindMap)) return false;
    if ((header & kInfo4TryBlockMap) && !ReadRva(image, at, tryBlockMap)) return false;
    if (!ReadRva(image, at, ipMap)) return false;
    if ((header & kInfo4Catch) && !ReadCompressed(image, at, frame)) return false;
    // The unwind map's count bounds the states: the handler has no state
    // past it to unwind from.
    std::uint64_t mapAt = unwindMap;
    if ((header & kInfo4UnwindMap) && !ReadCompressed(image, mapAt, states)) return false;
    if (header & kInfo4Separated) {
        std::uint64_t segmentAt = ipMap;
        std::uint32_t segments;
        if (!ReadCompressed(image, segmentAt, segments) || segments > kMaxSegments) return false;
        bool found = false;
        for (std::uint32_t k = 0; k < segments && !found; ++k) {
            std::uint32_t start, map;
            if (!ReadRva(image, segmentAt, start) || !ReadRva(image, segmentAt, map)) return false;
            if (start == entryRva) {
                ipMap = map;
                found = true;
            }
        }
        if (!found) return false;
    }
    std::uint64_t entryAt = ipMap;
    std::uint32_t entries;
    if (!ReadCompressed(image, entryAt, entries) || entries > kMaxStates) return false;
    std::uint64_t from = entryRva;
    std::int64_t state = -1;
    for (std::uint32_t k = 0; k < entries; ++k) {
        std::uint32_t delta, statePlusOne;
        if (!ReadCompressed(image, entryAt, delta) ||
            !ReadCompressed(image, entryAt, statePlusOne) || statePlusOne > states)
            return false;
        const std::uint64_t next = from + delta;
        if (next > image.size) return false;
        if (state != -1) Mark(guard, entryRva, from, next);
        from = next;
        state = std::int64_t{statePlusOne} - 1;
    }
    if (state != -1) Mark(guard, entryRva, from, std::uint64_t{entryRva} + kGuardWindow);
    return true;
}

struct Reading {
    ImageReader* image;
    std::uint32_t entryRva, handlerRva, dataRva;
    HandlerGuard guard;
};

void ReadGuard(Reading& r) {
    char name[kMaxName + 1] = {};
    if (!HandlerName(*r.image, r.handlerRva, name)) return;
    if (std::strcmp(name, "__C_specific_handler") == 0 &&
        ReadScopes(*r.image, r.entryRva, r.dataRva, r.guard))
        r.guard.kind = HandlerKind::CScopes;
    else if (std::strcmp(name, "__CxxFrameHandler3") == 0 &&
             ReadStates(*r.image, r.entryRva, r.dataRva, r.guard))
        r.guard.kind = HandlerKind::CxxStates;
    else if (std::strcmp(name, "__CxxFrameHandler4") == 0 &&
             ReadStates4(*r.image, r.entryRva, r.dataRva, r.guard))
        r.guard.kind = HandlerKind::Cxx4States;
}

void ReadGuardGuarded(void* context) {
    ReadGuard(*static_cast<Reading*>(context));
}

} // namespace

bool ReadCxxFuncInfo(ImageReader& image, std::uint32_t infoRva, CxxFuncInfo& info) {
    info = CxxFuncInfo{};
    if (!image.Read(infoRva, offsetof(CxxFuncInfo, esTypeList), &info)) return false;
    const std::uint32_t magic = info.magic & 0x1FFFFFFF;
    if (magic < kFuncInfoMagic || magic > kFuncInfoMagicLast) return false;
    if (magic >= kFuncInfoMagic + 1 &&
        !image.Read(std::uint64_t{infoRva} + offsetof(CxxFuncInfo, esTypeList),
                    sizeof info.esTypeList, &info.esTypeList))
        return false;
    if (magic >= kFuncInfoMagic + 2 &&
        !image.Read(std::uint64_t{infoRva} + offsetof(CxxFuncInfo, ehFlags), sizeof info.ehFlags,
                    &info.ehFlags))
        return false;
    return info.esTypeList == 0 && !(info.ehFlags & kFuncInfoNoexcept);
}

bool GuardsByte(const HandlerGuard& guard, std::uint64_t address) {
    switch (guard.kind) {
    case HandlerKind::None:
        return false;
    case HandlerKind::Unread:
        return true;
    case HandlerKind::CScopes:
    case HandlerKind::CxxStates:
    case HandlerKind::Cxx4States:
        break;
    }
    if (address < guard.from || address - guard.from >= kGuardWindow) return true;
    const std::uint64_t k = address - guard.from;
    return (guard.bits[k / 64] >> (k % 64)) & 1;
}

HandlerGuard ReadHandlerGuard(ImageReader& image, std::uint32_t entryRva, std::uint32_t handlerRva,
                              std::uint32_t dataRva) {
    Reading r{&image, entryRva, handlerRva, dataRva, {}};
    r.guard.kind = HandlerKind::Unread;
    // Every read is checked first; the guard is for memory whose access
    // changes under the reading.
    if (!RunGuarded(ReadGuardGuarded, &r) || r.guard.kind == HandlerKind::Unread) {
        HandlerGuard unread;
        unread.kind = HandlerKind::Unread;
        unread.from = image.base + entryRva;
        return unread;
    }
    r.guard.from = image.base + entryRva;
    return r.guard;
}

} // namespace Vell
