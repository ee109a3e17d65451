#include "native/inline_hook.h"

#include "native/trampoline.h"
#include "plugin/log.h"

#include <cstdio>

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
    // Saved before the trampoline is built from them: the patch is written
    // only while they are still there.
    const auto* code = reinterpret_cast<const std::uint8_t*>(target);
    savedBytes.assign(code, code + patchLength);
    const Trampoline trampoline = BuildTrampoline(target, patchLength);
    LogEntryShape(name, trampoline);
    if (trampoline.shape == EntryShape::TooShort) return false;
    patchBytes.assign(patchLength, 0x90);
    BuildInlinePatch(patchBytes.data(), detour);
    entry.lifting = trampoline.shape != EntryShape::Relocated;
    entry.original = entry.lifting ? target : trampoline.entry;
    bool changeLogged = false;
    switch (ReplaceCodeBytes(target, savedBytes.data(), patchBytes.data(), patchBytes.size())) {
    case CodeWrite::Written:
        return true;
    case CodeWrite::NotOurs:
        LogChangedByAnotherModule(name, changeLogged);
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
