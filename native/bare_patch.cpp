#include "native/bare_patch.h"

#include "native/process_lifetime.h"
#include "native/thread_hold.h"
#include "native/trampoline.h"

#include <cstring>

namespace Vell {
namespace {

// True when the bytes were written; code found to be another module's is
// logged, once.
bool Written(BarePatch& patch, CodeWrite result) {
    if (result == CodeWrite::NotOurs) LogChangedByAnotherModule(patch.name, patch.changeLogged);
    return result == CodeWrite::Written;
}

} // namespace

void SaveBarePatchBytes(BarePatch& patch, std::uint64_t target, std::uint64_t detour,
                        const char* name) {
    patch.target = target;
    patch.detour = detour;
    patch.name = name;
    std::uint64_t head;
    std::uint32_t tail;
    std::memcpy(&head, reinterpret_cast<const void*>(target), sizeof head);
    std::memcpy(&tail, reinterpret_cast<const void*>(target + 8), sizeof tail);
    std::memcpy(patch.savedBytes, &head, sizeof head);
    std::memcpy(patch.savedBytes + 8, &tail, sizeof tail);
    patch.trampoline = BuildTrampoline(target, kInlinePatchSize, detour);
    patch.length = BuildEntryPatch(patch.trampoline, target, detour, patch.patchBytes);
    LogEntryShape(name, patch.trampoline);
}

bool ArmBarePatch(BarePatch& patch) {
    if (patch.displaced || patch.patched) return true;
    const auto* entry = reinterpret_cast<const void*>(patch.target);
    // Our own patch, put back by another module that ran under it.
    if (std::memcmp(entry, patch.patchBytes, patch.length) == 0) {
        patch.patched = true;
        return true;
    }
    const bool changed = std::memcmp(entry, patch.savedBytes, patch.length) != 0;
    if (changed) SaveBarePatchBytes(patch, patch.target, patch.detour, patch.name);
    if (patch.trampoline.shape == EntryShape::TooShort) {
        if (changed) LogChangedByAnotherModule(patch.name, patch.changeLogged);
        return false;
    }
    ThreadMoves moves;
    moves.into = BarePatchTrampoline(patch) ? &patch.trampoline : nullptr;
    if (!Written(patch, ReplaceCodeBytesHoldingThreads(patch.target, patch.savedBytes,
                                                       patch.patchBytes, patch.length, moves)))
        return false;
    patch.patched = true;
    return true;
}

bool DisarmBarePatch(BarePatch& patch) {
    if (!patch.patched) return true;
    ThreadMoves moves;
    moves.detour = patch.detour;
    const CodeWrite result = ReplaceCodeBytesHoldingThreads(patch.target, patch.patchBytes,
                                                            patch.savedBytes, patch.length, moves);
    const bool written = Written(patch, result);
    // Another module's code over ours now leads to the detour.
    if (result == CodeWrite::NotOurs) patch.displaced = true;
    if (written || patch.displaced) patch.patched = false;
    return written;
}

std::uint64_t BarePatchTrampoline(const BarePatch& patch) {
    return patch.trampoline.shape == EntryShape::Relocated ? patch.trampoline.entry : 0;
}

std::uint64_t BarePatchOriginal(const BarePatch& patch) {
    if (const std::uint64_t trampoline = BarePatchTrampoline(patch)) return trampoline;
    // In place the entry leads back to the detour while the patch, or the
    // code of the module that displaced it, is there.
    return patch.patched || patch.displaced ? 0 : patch.target;
}

DisarmAtUnload::~DisarmAtUnload() {
    if (patch.patched && !ProcessIsExiting()) DisarmBarePatch(patch);
}

} // namespace Vell
