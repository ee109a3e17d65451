#include "native/hook_form.h"

#include "native/inline_patch.h"

namespace Vell {

namespace {

// A record is never run in place: with its patch lifted around each call
// while other threads run, a thread that stays in the first bytes (a loop
// there, or descheduled between the patch's two instructions) meets the
// other form's bytes. A bare patch is lifted only with every other thread
// held, where the hold moves or waits for a thread inside its bytes.
HookForm FormOf(const Trampoline& t, std::size_t room, PatchOwner owner) {
    if (t.shape == EntryShape::TooShort || t.patchLength > room) return HookForm::Refused;
    if (t.shape == EntryShape::NotRelocatable)
        return owner == PatchOwner::Bare ? HookForm::Lifted : HookForm::Refused;
    if (t.patchOffset) return HookForm::HotPatch;
    if (t.whole) return HookForm::WholeCopy;
    return t.patchLength == kRelayPatchSize ? HookForm::Relay : HookForm::Patch;
}

struct PlanCall {
    std::uint64_t detour;
    PatchOwner owner;
    EntryPlan plan;
};

// The form a patch takes, from the one reading: the trampoline is built in
// the first form of their order that can be, and the owner's rules and the
// readable room at the patch decide the rest.
void PlanFromReading(FunctionReading& reading, bool stopped, void* context) {
    auto& call = *static_cast<PlanCall*>(context);
    EntryPlan& plan = call.plan;
    const std::uint64_t target = reading.target;
    if (stopped) return;
    plan.trampoline = BuildFromReading(reading, kInlinePatchSize, call.detour);
    // A bare patch is written at the entry itself: an entry another module
    // hot-patched keeps that module's hook alone, as the entry's two bytes
    // leave no room for ours (the relay slot stays unused).
    if (call.owner == PatchOwner::Bare && plan.trampoline.patchOffset) {
        plan.trampoline = Trampoline{};
        plan.trampoline.shape = EntryShape::TooShort;
        plan.trampoline.reason = Refusal::EndsInsidePatch;
    }
    plan.patchAt = target + plan.trampoline.patchOffset;
    // A patch over bytes that cannot be read could not be written either.
    plan.room = plan.trampoline.patchOffset ? reading.aboveRoom : reading.entryRoom;
    plan.form = FormOf(plan.trampoline, plan.room, call.owner);
    plan.reason = plan.trampoline.reason;
}

} // namespace

EntryPlan PlanEntryPatch(std::uint64_t target, std::uint64_t detour, PatchOwner owner,
                         ExtentCheck check, void* checkContext) {
    PlanCall call{detour, owner, {}};
    // Memory that kept faulting under two readings is code that cannot be
    // read, and so cannot be decoded.
    if (!WithFunctionReading(target, check, checkContext, PlanFromReading, &call)) {
        call.plan = EntryPlan{};
        call.plan.faulted = true;
        call.plan.patchAt = target;
        call.plan.trampoline.reason = call.plan.reason = Refusal::Undecodable;
        call.plan.trampoline.at = target;
    }
    return call.plan;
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
