#include "native/hook_form.h"

#include "native/code_decode.h"
#include "native/inline_patch.h"
#include "native/readable_code.h"

namespace Vell {

namespace {

HookForm FormOf(const Trampoline& t, std::size_t room, bool liftable) {
    if (t.shape == EntryShape::TooShort || t.patchLength > room) return HookForm::Refused;
    if (t.shape == EntryShape::NotRelocatable)
        return liftable ? HookForm::Lifted : HookForm::Refused;
    if (t.patchOffset) return HookForm::HotPatch;
    if (t.whole) return HookForm::WholeCopy;
    return t.patchLength == kRelayPatchSize ? HookForm::Relay : HookForm::Patch;
}

} // namespace

EntryPlan PlanEntryPatch(std::uint64_t target, std::uint64_t detour, PatchOwner owner) {
    EntryPlan plan;
    plan.trampoline = BuildTrampoline(target, kInlinePatchSize, detour);
    // A bare patch is written at the entry itself: an entry another module
    // hot-patched keeps that module's hook alone, as the entry's two bytes
    // leave no room for ours (the relay slot stays unused).
    if (owner == PatchOwner::Bare && plan.trampoline.patchOffset) {
        plan.trampoline = Trampoline{};
        plan.trampoline.shape = EntryShape::TooShort;
        plan.trampoline.reason = Refusal::EndsInsidePatch;
    }
    plan.patchAt = target + plan.trampoline.patchOffset;
    // A patch over bytes that cannot be read could not be written either.
    plan.room = ReadableCodeBytes(plan.patchAt, kInlinePatchSize);
    // A bare patch lifted around a call holds the other threads for it.
    const bool liftable = owner == PatchOwner::Bare || !EntryTooShortForLiveWrites(target);
    plan.form = FormOf(plan.trampoline, plan.room, liftable);
    plan.reason = plan.form == HookForm::Refused &&
                          FormOf(plan.trampoline, plan.room, true) == HookForm::Lifted
                      ? Refusal::OneByteEntry
                      : plan.trampoline.reason;
    return plan;
}

bool EntryTooShortForLiveWrites(std::uint64_t target) {
    Reader reader;
    Decoded first;
    return InitReader(reader) && Decode(reader, target, first) && first.instruction.length < 2;
}

const char* HookFormName(HookForm form) {
    switch (form) {
    case HookForm::Patch:
        return "12-byte patch";
    case HookForm::Relay:
        return "5-byte patch to a relay";
    case HookForm::HotPatch:
        return "5-byte patch over another module's hot-patch jump";
    case HookForm::WholeCopy:
        return "whole copy";
    case HookForm::Lifted:
        return "lifted around each call";
    case HookForm::Refused:
        return "refused";
    }
    return "?";
}

} // namespace Vell
