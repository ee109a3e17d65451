#include "native/bare_patch.h"

#include "native/trampoline.h"

#include <cstring>

namespace Vell {

void SaveBarePatchBytes(BarePatch& patch, std::uint64_t target, const char* name) {
    patch.target = target;
    std::uint64_t head;
    std::uint32_t tail;
    std::memcpy(&head, reinterpret_cast<const void*>(target), sizeof head);
    std::memcpy(&tail, reinterpret_cast<const void*>(target + 8), sizeof tail);
    std::memcpy(patch.savedBytes, &head, sizeof head);
    std::memcpy(patch.savedBytes + 8, &tail, sizeof tail);
    const Trampoline trampoline = BuildTrampoline(target, kInlinePatchSize);
    patch.original = trampoline.shape == EntryShape::Relocated ? trampoline.entry : 0;
    patch.tooShort = trampoline.shape == EntryShape::TooShort;
    LogEntryShape(name, trampoline);
}

bool ArmBarePatch(BarePatch& patch, std::uint64_t detourAddress) {
    if (patch.tooShort) return false;
    std::uint8_t bytes[kInlinePatchSize];
    BuildInlinePatch(bytes, detourAddress);
    if (!WriteCodeBytes(patch.target, bytes, sizeof bytes)) return false;
    patch.patched = true;
    return true;
}

bool DisarmBarePatch(BarePatch& patch) {
    if (!WriteCodeBytes(patch.target, patch.savedBytes, sizeof patch.savedBytes)) return false;
    patch.patched = false;
    return true;
}

} // namespace Vell
