// A whole function copied into trampoline slots, for an entry whose first
// bytes cannot be moved on their own (a loop back into them, a branch the
// slot cannot reach): the bytes keep their offsets, so that branches inside
// the function go to the copy unchanged, and only the operands that name
// something outside it are re-targeted. Its unwind entry is the function's
// own, at the same offsets. A function with its own exception handler gets
// handler tables of its own, which name the copy (native/copy_handler.h).
#pragma once

#include "native/code_flow.h"
#include "native/function_reading.h"
#include "native/trampoline.h"

#include <cstddef>
#include <cstdint>

namespace Vell {

// The largest function copied whole.
constexpr std::size_t kWholeCopyLimit = 4096;

// Copies the function its reading describes and fills `t` with the entry
// patch to the copy: 12 bytes where the function has them, else 5 to a
// relay jumping to `detour`. It reads only inside the reading's regions;
// nothing in the target is written.
Refusal CopyWholeFunction(const FunctionReading& reading, std::uint64_t detour, Trampoline& t);

// Decides, while the function is read, the range a whole copy would take
// and, for a function with its own handler, reads what the copy takes of
// the handler's tables, into the reading.
void ReadWholeCopy(FunctionReading& reading);

} // namespace Vell
