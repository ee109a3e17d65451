// What the module's unwind entries say of a function: where its code lies
// (its own range and any parts chained to it), where its prologue ends, and
// whether it has an exception handler of its own and what that guards.
// Every non-leaf function of an MSVC x64 image has an entry; leaf functions
// and code outside any image have none.
#pragma once

#include "native/handler_scopes.h"

#include <cstddef>
#include <cstdint>

namespace Vell {

struct MemoryRooms;

struct CodeRange {
    std::uint64_t begin, end;
};

struct FunctionExtent {
    bool known = false;   // an unwind entry begins at the function's entry
    bool handler = false; // UNW_FLAG_EHANDLER or UNW_FLAG_UHANDLER
    // What the handler guards of the function's first bytes; `Unread` for
    // one whose tables are not read.
    HandlerGuard guard;
    // The first byte past the prologue (its size in the unwind data): the
    // system calls no handler of a frame whose RIP lies before it.
    std::uint64_t prologueEnd = 0;
    // The image's unwind entries, or the data one of them names, lie outside
    // it or cannot be read: nothing is known of the function's code.
    bool unreadable = false;
    CodeRange main{};
    // Parts elsewhere in the image whose unwind information chains back to
    // the function's (cold code split off by the compiler).
    static constexpr std::size_t kMaxParts = 8;
    CodeRange parts[kMaxParts]{};
    std::size_t partCount = 0;
    // More parts chain to it than are kept: code outside those kept may
    // still be the function's.
    bool partsCut = false;
};

// The extent of the function that begins at `entry`; `known` false when no
// unwind entry begins there. Every read of the image's tables is bounded by
// the image and guarded: one that fails sets `unreadable`, never faults.
// With `rooms`, memory is asked of the system only where they hold nothing.
FunctionExtent FindFunctionExtent(std::uint64_t entry, MemoryRooms* rooms = nullptr);

// Where the first unwind entry after `address` begins, in the image at
// `imageBase` (another function's code); 0 when none does or the table
// cannot be read.
std::uint64_t NextUnwindEntryAfter(std::uint64_t imageBase, std::uint64_t address,
                                   MemoryRooms* rooms = nullptr);

} // namespace Vell
