// Exception handler data for a whole copy of a function with a handler of
// its own: its tables name the function's ranges, so the copy gets tables
// of its own that name the copy's. Done for the two handlers whose tables
// are read (native/handler_scopes.h): `__C_specific_handler`'s scope table
// and `__CxxFrameHandler3`'s function info with its IP-to-state map.
//
// Every RVA in a copy's unwind data is relative to the base of the
// trampoline block it lies in, which the system hands the handler as the
// image base; the image may lie anywhere around that block, below its base
// too. So everything the copy's tables name lies in the block: the copy's
// own ranges; a jump to each piece of the image's code they name (the
// handler's import thunk, a filter, a `__finally`, a C++ cleanup); a copy
// of each type descriptor a `catch` names (both C++ runtimes match a catch
// by the descriptor's address or else by its decorated name); and a stub
// for each catch funclet, which calls it and moves the address it returns,
// where the function goes on after its `catch` (in the original's code),
// to the same offset in the copy.
#pragma once

#include "native/code_decode.h"
#include "native/code_flow.h"
#include "native/function_extent.h"
#include "native/trampoline.h"

#include <cstddef>
#include <cstdint>

namespace Vell {

// How many bytes of a copy's range the instruction starts below cover, one
// bit a byte: as many as a whole copy takes.
constexpr std::size_t kHandlerOnlyStartsSize = 4096;

// What the copy's handler data needs, once its tables have been read.
struct CopiedHandlerPlan {
    std::size_t size = 0; // bytes it takes, from a slot boundary after the copy's code
    // What the code only the handler leads to names outside the copy, with
    // rel32 operands the copy's slot must reach; 0 for nothing.
    std::uint64_t low = 0, high = 0;
    // Where that code's instructions begin (bit k: byte `target + k`): a
    // thread found there at the write goes on at the same offset in the
    // copy, as one in the code the walk reached does.
    std::uint8_t starts[kHandlerOnlyStartsSize / 8] = {};
    // The end of the last of its branches back into the patch's bytes past
    // the entry, 0 for none: a thread before it that cannot be moved into
    // the copy would meet the patch in the original, and is waited for.
    std::uint64_t backEnd = 0;
};

// Reads the handler tables of the function at `target` (its flow walked,
// `extent.handler` set) for a copy of [target, end). Refusal::None when the
// copy can be given tables of its own: the handler's tables are read (not
// `Unread`), lie in the image, and name nothing of the function's that the
// copy does not hold (a scope outside the copy, a funclet inside it). Code
// that only the handler leads to (an __except block, where a catch goes
// on), which the walk did not reach, is re-targeted by the write. Every read of the game's tables
// is bounded by the image and guarded, and asks the system only about memory the reader's
// regions do not hold already (it is made while the function is read, before they are sealed). What
// it read is kept for `WriteCopiedHandler`, which must come next: hooks are planned one at a time.
Refusal PlanCopiedHandler(const Reader& reader, std::uint64_t target, std::uint64_t end,
                          const FunctionExtent& extent, const FunctionFlow& flow,
                          CopiedHandlerPlan& plan, std::uint64_t* at);

// Builds the tables read by the last `PlanCopiedHandler` for the copy at
// `slot` (its first `codeLength` bytes the function's), writes them at
// `slot + dataAt` (a slot boundary, with `plan.size` bytes allocated
// there) and registers the copy's unwind entry with them, and the catch
// stubs' own. False, with nothing registered, when the write failed.
bool WriteCopiedHandler(std::uint64_t target, std::uint64_t slot, std::size_t codeLength,
                        std::size_t dataAt);

} // namespace Vell
