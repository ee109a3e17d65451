#include "native/inline_hook.h"

#include "native/thread_hold.h"
#include "native/trampoline.h"
#include "plugin/log.h"

#include <cstdio>
#include <cstring>

namespace Vell {

bool InstallHookPatch(std::uint64_t target, std::size_t patchLength, std::uint64_t detour,
                      const char* name, std::vector<std::uint8_t>& savedBytes,
                      std::vector<std::uint8_t>& patchBytes, HookEntry& entry) {
    char unnamed[32];
    if (!name) {
        std::snprintf(unnamed, sizeof unnamed, "the function at 0x%llx",
                      static_cast<unsigned long long>(target));
        name = unnamed;
    }
    // Read before the trampoline is built from them: the patch is written
    // only while they are still there.
    std::uint8_t found[kInlinePatchSize];
    std::memcpy(found, reinterpret_cast<const void*>(target), sizeof found);
    const Trampoline trampoline = BuildTrampoline(target, patchLength, detour);
    LogEntryShape(name, trampoline);
    if (trampoline.shape == EntryShape::TooShort) return false;
    entry.lifting = trampoline.shape != EntryShape::Relocated;
    entry.original = entry.lifting ? target : trampoline.entry;
    std::uint8_t patch[kInlinePatchSize];
    const std::size_t length = BuildEntryPatch(trampoline, target, detour, patch);
    savedBytes.assign(found, found + length);
    patchBytes.assign(patch, patch + length);
    ThreadMoves moves;
    moves.into = entry.lifting ? nullptr : &trampoline;
    bool changeLogged = false;
    switch (ReplaceCodeBytesHoldingThreads(target, found, patch, length, moves)) {
    case CodeWrite::Written:
        return true;
    case CodeWrite::NotOurs:
        LogChangedByAnotherModule(name, changeLogged);
        return false;
    case CodeWrite::Busy:
        LogFormat("hook engine: %s not hooked (%s)", name, RefusalText(Refusal::ThreadInside));
        return false;
    case CodeWrite::Unwritable:
        return false;
    }
    return false;
}

void LogSkippedCall(const char* name, bool& logged) {
    if (logged) return;
    logged = true;
    char line[200];
    std::snprintf(line, sizeof line,
                  "hook engine: %s could not have its patch lifted; its call was skipped",
                  name ? name : "a hooked function");
    LogLine(line);
}

} // namespace Vell
