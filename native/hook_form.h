// The form a patch takes at a function's entry, decided before anything is
// written: one decision for the plug-in's installs and for VellCheck, which
// reports it for a game build without running it.
#pragma once

#include "native/function_reading.h"
#include "native/trampoline.h"

#include <cstddef>
#include <cstdint>

namespace Vell {

enum class HookForm {
    Patch,     // the 12-byte patch, the function run from its trampoline
    Relay,     // a 5-byte patch to a relay in the trampoline's slot
    HotPatch,  // our 5-byte patch over another module's jump above the entry
    WholeCopy, // the entry patched to a whole copy of the function
    Lifted,    // a bare patch's function run in place, the patch lifted around
               // each call with the other threads held; never a record's
    Refused,   // not patched
};

// A hook record takes the hot-patch form; a bare patch, written at the entry
// itself, refuses it. A record whose first instructions cannot be moved in
// any form is refused; a bare patch there is lifted (HookForm::Lifted).
enum class PatchOwner { Record, Bare };

struct EntryPlan {
    Trampoline trampoline;
    HookForm form = HookForm::Refused;
    std::uint64_t patchAt = 0; // where the patch is written
    std::size_t room = 0;      // readable bytes there, at most 12
    // Why the form is Refused (or, for a form other than the 12-byte patch,
    // why that one was not taken): the trampoline's reason.
    Refusal reason = Refusal::None;
    // Reading the function faulted twice (its memory kept changing, or a
    // read the engine does not bound): Refused, as for code that cannot be
    // decoded.
    bool faulted = false;
};

// Reads the function at `target` once, decides from that reading the form
// of a patch leading to `detour` and builds its trampoline. Nothing in the
// target is written. `check`, when given, sees the extent first and may
// stop the plan there (the form is then Refused, with no reason).
EntryPlan PlanEntryPatch(std::uint64_t target, std::uint64_t detour, PatchOwner owner,
                         ExtentCheck check = nullptr, void* checkContext = nullptr);

// "12-byte patch", "5-byte patch to a relay", ...
const char* HookFormName(HookForm form);

} // namespace Vell
