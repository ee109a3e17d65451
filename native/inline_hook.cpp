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
    const Trampoline trampoline = BuildTrampoline(target, patchLength);
    LogEntryShape(name, trampoline);
    if (trampoline.shape == EntryShape::TooShort) return false;
    const auto* code = reinterpret_cast<const std::uint8_t*>(target);
    savedBytes.assign(code, code + patchLength);
    patchBytes.assign(patchLength, 0x90);
    BuildInlinePatch(patchBytes.data(), detour);
    entry.lifting = trampoline.shape != EntryShape::Relocated;
    entry.original = entry.lifting ? target : trampoline.entry;
    return WriteCodeBytes(target, patchBytes.data(), patchBytes.size());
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
