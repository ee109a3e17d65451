// Writes into game code with the process's other threads held, so that no
// thread runs bytes while they are half rewritten, and a thread stopped
// inside the bytes being replaced is moved to where the same instruction
// now lies. Nothing here allocates or logs while the threads are held: a
// held thread may own the heap's lock or the log's.
#pragma once

#include "native/inline_patch.h"
#include "native/trampoline.h"

#include <cstddef>
#include <cstdint>

namespace Vell {

// Where a held thread stopped in the bytes being replaced must go.
struct ThreadMoves {
    // Writing a patch over a function relocated into this trampoline: a
    // thread on one of its copied instructions goes to the copy. Null when
    // the function runs in place: a thread there makes the write wait for
    // it to leave, a few times, and then refuse.
    const Trampoline* into = nullptr;
    // Taking a 12-byte patch off: a thread between its two instructions
    // (rax already loaded) goes on to the detour, as the jump would.
    std::uint64_t detour = 0;
};

// As ReplaceCodeBytes, with the other threads held around the check and the
// write. CodeWrite::Busy when a thread stayed inside bytes it could not be
// moved out of.
CodeWrite ReplaceCodeBytesHoldingThreads(std::uint64_t destination, const void* expected,
                                         const void* source, std::size_t count,
                                         const ThreadMoves& moves);

} // namespace Vell
