#include "native/bare_patch.h"

#include "native/hook_form.h"

#include "native/code_batch.h"
#include "native/crash_line.h"
#include "native/process_lifetime.h"
#include "native/readable_code.h"
#include "native/thread_hold.h"
#include "native/trampoline.h"

#include <windows.h>

#include <cstring>

namespace Vell {
namespace {

constexpr int kDisarmAttempts = 3;

// True when the bytes were written; code found to be another module's is
// logged, once.
bool Written(BarePatch& patch, CodeWrite result) {
    if (result == CodeWrite::NotOurs) LogChangedByAnotherModule(patch.name, patch.changeLogged);
    if (result == CodeWrite::Faulted) LogWriteFaulted(patch.name, patch.faultLogged);
    return result == CodeWrite::Written;
}

// Whether the entry holds these `length` bytes.
bool EntryHolds(const BarePatch& patch, const std::uint8_t* bytes) {
    return ReadableCodeBytes(patch.target, patch.length) >= patch.length &&
           std::memcmp(reinterpret_cast<const void*>(patch.target), bytes, patch.length) == 0;
}

// Bytes found other than expected may be those this write was to make:
// another call through the same detour on another thread (or a thread a
// hold moved into the detour) took the patch off, or put it back, first.
// That is the write done, not another module's code.
CodeWrite MadeMeanwhile(const BarePatch& patch, CodeWrite result, const std::uint8_t* wanted) {
    return result == CodeWrite::NotOurs && EntryHolds(patch, wanted) ? CodeWrite::Written : result;
}

void ArmWritten(void* context, CodeWrite result) {
    BarePatch& patch = *static_cast<BarePatch*>(context);
    patch.arming = false;
    patch.patched = Written(patch, MadeMeanwhile(patch, result, patch.patchBytes));
    if (patch.armedCallback) patch.armedCallback(patch.patched);
}

// Decides what arming needs: true with `edit` filled when a write is to be
// made; false with `armed` set when none is (already armed, or refused).
bool PlanArm(BarePatch& patch, CodeEdit& edit, bool& armed) {
    armed = true;
    if (patch.displaced || patch.patched || patch.arming) return false;
    if (ReadableCodeBytes(patch.target, patch.length) < patch.length) {
        armed = false;
        return false;
    }
    const auto* entry = reinterpret_cast<const void*>(patch.target);
    // Our own patch, put back by another module that ran under it.
    if (std::memcmp(entry, patch.patchBytes, patch.length) == 0) {
        patch.patched = true;
        return false;
    }
    const bool changed = std::memcmp(entry, patch.savedBytes, patch.length) != 0;
    if (changed) SaveBarePatchBytes(patch, patch.target, patch.detour, patch.name);
    if (patch.trampoline.shape == EntryShape::TooShort) {
        if (changed) LogChangedByAnotherModule(patch.name, patch.changeLogged);
        armed = false;
        return false;
    }
    edit.destination = patch.target;
    edit.expected = patch.savedBytes;
    edit.source = patch.patchBytes;
    edit.count = patch.length;
    edit.moves.into = BarePatchTrampoline(patch) ? &patch.trampoline : nullptr;
    edit.moves.waitBefore = patch.trampoline.guardEnd;
    edit.moves.waitIn = patch.trampoline.guardParts;
    edit.moves.waitInCount = patch.trampoline.guardPartCount;
    return true;
}

// A patch lifted around each call is one instruction where it can be: the
// 5-byte `jmp rel32` to a relay in a slot within reach, which holds the
// 12-byte jump to the detour. Every write of it holds the other threads,
// and a held thread is then either before it or past it, never between two
// of its instructions. Without a slot in reach the 12-byte patch stays: its
// holding writes move a thread found between its two instructions on to
// the detour. False when no relay could be made.
bool RelayLiftedPatch(Trampoline& t, std::uint64_t target, std::uint64_t detour) {
    const std::uint64_t slot = WriteRelaySlot(target, detour);
    if (!slot) return false;
    t.relay = slot;
    t.patchLength = kRelayPatchSize;
    // A thread stopped in the bytes the 12-byte patch would have covered may
    // loop back into the first five: the write waits for it as for one past
    // them that comes back.
    if (t.guardEnd < target + kInlinePatchSize) t.guardEnd = target + kInlinePatchSize;
    return true;
}

} // namespace

void SaveBarePatchBytes(BarePatch& patch, std::uint64_t target, std::uint64_t detour,
                        const char* name) {
    patch.target = target;
    patch.detour = detour;
    patch.name = name;
    // One 8-byte and one 4-byte read where all 12 bytes can be read; at the
    // end of readable memory only those there (the trampoline then takes a
    // patch no longer than they are, or none).
    std::memset(patch.savedBytes, 0, sizeof patch.savedBytes);
    if (ReadableCodeBytes(target, kInlinePatchSize) == kInlinePatchSize) {
        std::uint64_t head;
        std::uint32_t tail;
        std::memcpy(&head, reinterpret_cast<const void*>(target), sizeof head);
        std::memcpy(&tail, reinterpret_cast<const void*>(target + 8), sizeof tail);
        std::memcpy(patch.savedBytes, &head, sizeof head);
        std::memcpy(patch.savedBytes + 8, &tail, sizeof tail);
    } else {
        std::memcpy(patch.savedBytes, reinterpret_cast<const void*>(target),
                    ReadableCodeBytes(target, kInlinePatchSize));
    }
    const EntryPlan plan = PlanEntryPatch(target, detour, PatchOwner::Bare);
    patch.trampoline = plan.trampoline;
    patch.form = plan.form;
    if (plan.form == HookForm::Lifted && plan.room >= kRelayPatchSize)
        RelayLiftedPatch(patch.trampoline, target, detour);
    patch.length = BuildEntryPatch(patch.trampoline, target, detour, patch.patchBytes);
    if (plan.form == HookForm::Refused) patch.trampoline.shape = EntryShape::TooShort;
    if (plan.form != HookForm::Refused && plan.form != HookForm::Lifted)
        NoteBarePatchCode(&patch, name, patch.trampoline, target);
    LogEntryShape(name, patch.trampoline);
}

bool ArmBarePatch(BarePatch& patch) {
    CodeEdit edit;
    bool armed;
    if (!PlanArm(patch, edit, armed)) return armed;
    const CodeWrite result = ReplaceCodeBytesHoldingThreads(edit.destination, edit.expected,
                                                            edit.source, edit.count, edit.moves);
    if (!Written(patch, MadeMeanwhile(patch, result, patch.patchBytes))) return false;
    patch.patched = true;
    return true;
}

void ArmBarePatch(BarePatch& patch, void (*armed)(bool)) {
    patch.armedCallback = armed;
    CodeEdit edit;
    bool done;
    if (!PlanArm(patch, edit, done)) {
        if (armed) armed(done);
        return;
    }
    patch.arming = true;
    if (QueueCodeEdit(edit, ArmWritten, &patch)) return;
    ReplaceCodeBytesHoldingThreads(&edit, 1);
    ArmWritten(&patch, edit.result);
}

bool DisarmBarePatch(BarePatch& patch) {
    if (!patch.patched) return true;
    ThreadMoves moves;
    moves.detour = patch.detour;
    CodeWrite result = CodeWrite::NotOurs;
    // Taken off by another call and put back again before this write could
    // be made: ours again, and taken off now.
    for (int attempt = 0; attempt < kDisarmAttempts && result == CodeWrite::NotOurs; ++attempt) {
        if (attempt > 0 && !EntryHolds(patch, patch.patchBytes)) break;
        result =
            MadeMeanwhile(patch,
                          ReplaceCodeBytesHoldingThreads(patch.target, patch.patchBytes,
                                                         patch.savedBytes, patch.length, moves),
                          patch.savedBytes);
    }
    const bool written = Written(patch, result);
    // Another module's code over ours now leads to the detour.
    if (result == CodeWrite::NotOurs) patch.displaced = true;
    if (written || patch.displaced) patch.patched = false;
    return written;
}

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRW lock is one word");

std::uint64_t BeginCallAtEntry(BarePatch& patch) {
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&patch.entryCallLock));
    DisarmBarePatch(patch);
    return BarePatchOriginal(patch);
}

void EndCallAtEntry(BarePatch& patch) {
    ArmBarePatch(patch);
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&patch.entryCallLock));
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
