// The form a patch takes at a function's entry, decided before anything is
// written: one decision for the plug-in's installs and for VellCheck, which
// reports it for a game build without running it.
#pragma once

#include "native/trampoline.h"

#include <cstddef>
#include <cstdint>

namespace Vell {

enum class HookForm {
    Patch,     // the 12-byte patch, the function run from its trampoline
    Relay,     // a 5-byte patch to a relay in the trampoline's slot
    HotPatch,  // our 5-byte patch over another module's jump above the entry
    WholeCopy, // the entry patched to a whole copy of the function
    Lifted,    // run in place, the patch lifted around each call
    Refused,   // not patched
};

// A hook record takes the hot-patch form; a bare patch, written at the entry
// itself, refuses it.
enum class PatchOwner { Record, Bare };

struct EntryPlan {
    Trampoline trampoline;
    HookForm form = HookForm::Refused;
    std::uint64_t patchAt = 0; // where the patch is written
    std::size_t room = 0;      // readable bytes there, at most 12
    // Why the form is Refused: the trampoline's reason, or OneByteEntry for
    // a record's function that would run in place but begins with a one-byte
    // instruction.
    Refusal reason = Refusal::None;
};

// Builds the trampoline for a patch at `target` leading to `detour` and says
// the form it gives. Nothing in the target is written.
EntryPlan PlanEntryPatch(std::uint64_t target, std::uint64_t detour, PatchOwner owner);

// Whether the first instruction at `target` is one byte long: a hook record
// run in place rewrites its entry around each call while other threads run,
// putting a 2-byte wait there first, which a thread that has just run that
// instruction would meet half way. Such a function is not hooked by a record.
bool EntryTooShortForLiveWrites(std::uint64_t target);

// "12-byte patch", "5-byte patch to a relay", ...
const char* HookFormName(HookForm form);

} // namespace Vell
