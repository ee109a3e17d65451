// What a function's own exception handler guards near its entry, read from
// the handler's tables: the scope table of `__C_specific_handler` (`__try`)
// and the IP-to-state maps of `__CxxFrameHandler3` and of its compressed
// successor `__CxxFrameHandler4` (C++ objects with destructors, `try`). An instruction moved out of
// a guarded range would fault past the function's own handler, to its caller's. The handler is
// known by the import it reaches, which the image's import directory names
// both in the running game and in an image mapped without being run.
#pragma once

#include "native/image_reader.h"

#include <cstddef>
#include <cstdint>

namespace Vell {

// How many bytes from the entry a reading covers: more than any trampoline
// copies. Past them every byte counts as guarded.
constexpr std::size_t kGuardWindow = 512;

enum class HandlerKind : std::uint8_t {
    None,       // no handler of its own
    Unread,     // a handler not identified, or tables that cannot be read
    CScopes,    // __C_specific_handler, its scope table read
    CxxStates,  // __CxxFrameHandler3, its IP-to-state map read
    Cxx4States, // __CxxFrameHandler4, its compressed IP-to-state map read
};

struct HandlerGuard {
    HandlerKind kind = HandlerKind::None;
    std::uint64_t from = 0; // the first byte of the window: the function's entry
    std::uint64_t bits[kGuardWindow / 64] = {}; // bit k: byte `from + k` is guarded
};

// __CxxFrameHandler3's function info, as the compiler lays it out: its
// magic (three versions, the low 29 bits), then the RVAs of its tables.
struct CxxFuncInfo {
    std::uint32_t magic;
    std::int32_t maxState;
    std::uint32_t unwindMap, tryBlocks, tryBlockMap;
    std::uint32_t ipMapEntries, ipMap;
    std::int32_t unwindHelp;
    std::uint32_t esTypeList; // from 0x19930521
    std::uint32_t ehFlags;    // from 0x19930522
};

// The function info at `infoRva`, its fields of later versions 0: false
// for one that cannot be read, of a version not known, or whose handler
// acts on a fault anywhere in the function (it is `noexcept`, or lists the
// exceptions it may throw). Bounded by the image; not guarded.
bool ReadCxxFuncInfo(ImageReader& image, std::uint32_t infoRva, CxxFuncInfo& info);

// Whether the handler guards the byte at `address`: never without a
// handler; always for one that was not read, and outside the window.
bool GuardsByte(const HandlerGuard& guard, std::uint64_t address);

// What the handler at `handlerRva`, with its data at `dataRva`, guards of
// the window from `entryRva` in `image` (a loaded or mapped image). Every
// read is bounded by the image and guarded here: a handler it does not know
// or a table it cannot read gives `Unread`, never a fault.
HandlerGuard ReadHandlerGuard(ImageReader& image, std::uint32_t entryRva, std::uint32_t handlerRva,
                              std::uint32_t dataRva);

} // namespace Vell
