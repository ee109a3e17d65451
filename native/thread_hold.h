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
    // thread on one of its copied instructions goes to the copy (for a whole
    // copy, a thread anywhere in the copied range). Null when
    // the function runs in place: a thread there makes the write wait for
    // it to leave, a few times, and then refuse.
    const Trampoline* into = nullptr;
    // Taking a patch off: a thread between a 12-byte patch's two
    // instructions (rax already loaded) goes on to the detour, as the jump
    // would; a word on a stack that seems to return into the patch makes
    // no wait, as the function's own bytes come back.
    std::uint64_t detour = 0;
    // Writing a patch over a function that branches back into it from
    // further on: a thread stopped from the patch's end to here (or with a
    // return address there) makes the write wait, as one inside does.
    std::uint64_t waitBefore = 0;
    // ... and the same for a thread stopped in (or returning into) one of
    // these ranges: the function's parts elsewhere that branch back.
    const CodeRange* waitIn = nullptr;
    std::size_t waitInCount = 0;
    // A shorter patch the writer can take instead (its length, 0 for none):
    // a held thread whose stack returns into the bytes past it, and none
    // into its own, ends the edit with CodeWrite::ReturnSite, unwritten and
    // not waited for, so that the writer takes that form.
    std::size_t shorter = 0;
};

// One write into game code, as ReplaceCodeBytes makes it; `result` is set
// by the hold that makes it.
struct CodeEdit {
    std::uint64_t destination = 0;
    const void* expected = nullptr;
    const void* source = nullptr;
    std::size_t count = 0;
    ThreadMoves moves;
    CodeWrite result = CodeWrite::Busy;
};

// Makes every edit under one hold of the other threads, each thread opened,
// suspended, read and resumed once (one to be moved is read once more). An edit that a held thread
// is inside (stopped on one of its bytes where it cannot be moved, or with a return address into
// them on its stack, where a call made from the replaced instructions would come back to) waits for
// it: the hold is made again, a millisecond later, for the edits left, up to 50 times; then they
// are left CodeWrite::Busy. An edit that offers a shorter patch (ThreadMoves::shorter) that such a
// return site lies past is not waited for: it ends CodeWrite::ReturnSite.
void ReplaceCodeBytesHoldingThreads(CodeEdit* edits, std::size_t count);

// The same for one edit.
CodeWrite ReplaceCodeBytesHoldingThreads(std::uint64_t destination, const void* expected,
                                         const void* source, std::size_t count,
                                         const ThreadMoves& moves);

// How many times the other threads have been held so far: each costs every
// thread several system round trips under Wine. Kept for the tests.
std::uint64_t ThreadHoldCount();

} // namespace Vell
