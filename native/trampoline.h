// Trampolines: a function's first instructions, relocated into a slot near
// it and followed by a jump back to the rest of the function, so that the
// function can run in full while its entry carries a patch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

enum class EntryShape {
    Relocated,      // the trampoline is built
    NotRelocatable, // the first instructions cannot be moved; the patch must be lifted to call
    TooShort,       // the function ends inside the patched bytes with other code after it
};

struct Trampoline {
    EntryShape shape = EntryShape::NotRelocatable;
    std::uint64_t entry = 0; // where the relocated function begins, when Relocated
    const char* reason = ""; // why not, otherwise
};

// Decodes whole instructions covering at least `patchLength` bytes at
// `target` and relocates them. Nothing in the target is written.
Trampoline BuildTrampoline(std::uint64_t target, std::size_t patchLength);

// Logs, under `name`, why a trampoline was not built: the patch is then
// lifted around each call, or (too short) the function is not hooked.
void LogEntryShape(const char* name, const Trampoline& trampoline);

} // namespace Vell
