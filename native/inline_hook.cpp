#include "native/inline_hook.h"

#include "native/hook_form.h"

#include "native/code_batch.h"
#include "native/readable_code.h"
#include "native/thread_hold.h"
#include "native/trampoline.h"
#include "plugin/log.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace Vell {
namespace {

// How the log names a record installed without a name.
const char* NameOf(const HookCore& core, char (&unnamed)[32]) {
    if (core.name) return core.name;
    std::snprintf(unnamed, sizeof unnamed, "the function at 0x%llx",
                  static_cast<unsigned long long>(core.target));
    return unnamed;
}

void Finish(HookCore& core, bool installed) {
    core.planned = false;
    core.installed = installed;
    if (core.installedCallback) core.installedCallback(core.installedContext, installed);
}

// The install's write of the record's patch, with what a held thread there
// needs; a 12-byte patch over a trampoline offers the 5-byte one.
CodeEdit InstallEdit(HookCore& core, bool offerRelay) {
    CodeEdit edit;
    edit.destination = core.patchAt;
    edit.expected = core.savedBytes.data();
    edit.source = core.patchBytes.data();
    edit.count = core.patchBytes.size();
    edit.moves.into = &core.trampoline;
    edit.moves.waitBefore = core.trampoline.guardEnd;
    edit.moves.waitIn = core.trampoline.guardParts;
    edit.moves.waitInCount = core.trampoline.guardPartCount;
    edit.moves.shorter = offerRelay && core.form == HookForm::Patch ? kRelayPatchSize : 0;
    return edit;
}

void InstallWritten(void* context, CodeWrite result);

// A held thread's call made from the bytes past the first five returns into
// the 12-byte patch's: the relay's leaves that return site alone. Written
// with the threads held again; false when the relay cannot be built, and
// the 12-byte patch is written as it is, waiting for that thread.
bool TakeRelayInstead(HookCore& core, const char* name) {
    Trampoline relay = BuildTrampoline(core.target, kRelayPatchSize, core.detour);
    if (relay.shape != EntryShape::Relocated || relay.patchLength != kRelayPatchSize ||
        !relay.relay)
        return false;
    LogFormat("hook engine: %s takes a 5-byte patch to a relay (for the 12-byte one: a thread "
              "returns into its first bytes from a call made there)",
              name);
    // The 12-byte trampoline was never reached: no patch led to it.
    core.trampoline = relay;
    core.form = HookForm::Relay;
    core.original = relay.entry;
    std::uint8_t patch[kInlinePatchSize];
    const std::size_t length = BuildEntryPatch(relay, core.target, core.detour, patch);
    core.savedBytes.resize(length);
    core.patchBytes.assign(patch, patch + length);
    CodeEdit edit = InstallEdit(core, false);
    ReplaceCodeBytesHoldingThreads(&edit, 1);
    InstallWritten(&core, edit.result);
    return true;
}

// The outcome of the install's write, with the threads running again.
void InstallWritten(void* context, CodeWrite result) {
    HookCore& core = *static_cast<HookCore*>(context);
    char unnamed[32];
    const char* name = NameOf(core, unnamed);
    bool changeLogged = false;
    bool faultLogged = false;
    switch (result) {
    case CodeWrite::Written:
        break;
    case CodeWrite::ReturnSite: {
        if (TakeRelayInstead(core, name)) return;
        CodeEdit edit = InstallEdit(core, false);
        ReplaceCodeBytesHoldingThreads(&edit, 1);
        InstallWritten(&core, edit.result);
        return;
    }
    case CodeWrite::NotOurs:
        LogChangedByAnotherModule(name, changeLogged);
        break;
    case CodeWrite::Busy:
        LogFormat("hook engine: %s not hooked (%s)", name, RefusalText(Refusal::ThreadInside));
        break;
    case CodeWrite::Faulted:
        LogWriteFaulted(name, faultLogged);
        break;
    case CodeWrite::Unwritable:
        break;
    }
    Finish(core, result == CodeWrite::Written);
}

} // namespace

void InstallHookCore(HookCore& core, std::uint64_t target, const char* name, bool noCallbacks,
                     CallsAtOnce calls) {
    core.target = target;
    core.perThread = calls == CallsAtOnce::PerThread;
    core.name = name;
    char unnamed[32];
    name = NameOf(core, unnamed);
    // Read before the trampoline is built from them: the patch is written
    // only while they are still there. Only readable bytes are read; the
    // trampoline never takes a patch longer than those.
    std::uint8_t found[kInlinePatchSize] = {};
    const std::size_t readable = ReadableCodeBytes(target, sizeof found);
    std::memcpy(found, reinterpret_cast<const void*>(target), readable);
    const EntryPlan plan = PlanEntryPatch(target, core.detour, PatchOwner::Record);
    core.trampoline = plan.trampoline;
    core.form = plan.form;
    core.reason = plan.reason;
    // No form leaves every thread safe: the game's bytes stay as they are
    // and the function keeps running as if it were not hooked.
    if (plan.trampoline.shape == EntryShape::NotRelocatable)
        LogFormat("hook engine: %s cannot be relocated (%s); not hooked", name,
                  RefusalText(plan.reason));
    else
        LogEntryShape(name, core.trampoline);
    core.patchAt = plan.patchAt;
    // The hot-patch form: the other module's jump is what is replaced.
    if (core.patchAt != target)
        std::memcpy(found, reinterpret_cast<const void*>(core.patchAt), plan.room);
    if (plan.form == HookForm::Refused) {
        Finish(core, false);
        return;
    }
    core.original = core.trampoline.entry;
    core.passThrough = noCallbacks;
    core.sharedCalls = core.perThread && core.slot < kHookRecordSlots;
    std::uint8_t patch[kInlinePatchSize];
    const std::size_t length = BuildEntryPatch(core.trampoline, target, core.detour, patch);
    core.savedBytes.assign(found, found + length);
    core.patchBytes.assign(patch, patch + length);
    CodeEdit edit = InstallEdit(core, true);
    core.planned = true;
    if (QueueCodeEdit(edit, InstallWritten, &core)) return;
    ReplaceCodeBytesHoldingThreads(&edit, 1);
    InstallWritten(&core, edit.result);
}

void UninstallHookCore(HookCore& core) {
    if (!core.installed) return;
    ThreadMoves moves;
    moves.detour = core.detour;
    if (ReplaceCodeBytesHoldingThreads(core.patchAt, core.patchBytes.data(), core.savedBytes.data(),
                                       core.savedBytes.size(), moves) == CodeWrite::NotOurs)
        LogChangedByAnotherModule(core.name, core.changeLogged);
    core.installed = false;
}

void ReleaseHookClaim(HookCore& core) {
    FreeClaim(core.claim);
}

bool ReclaimFromEndedThread(HookCore& core, const ThreadIdentity& owner,
                            const ThreadIdentity& self) {
    return ThreadHasEnded(owner) && SwapClaim(core.claim, owner, self);
}

bool TakeOverStaleClaim(HookCore& core, const ThreadIdentity& self) {
    return SameThread(ClaimOwner(core.claim), self);
}

void LogWaitedTooLong(HookCore& core) {
    if (core.waitLogged) return;
    core.waitLogged = true;
    LogFormat("hook engine: a call of %s waited more than %llu ms for another thread's call to "
              "leave it, and ran without its callbacks",
              core.name ? core.name : "a hooked function",
              static_cast<unsigned long long>(kTurnWaitMs));
}

std::uint64_t MillisecondsNow() {
    return GetTickCount64();
}

void YieldThisThread() {
    SwitchToThread();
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
