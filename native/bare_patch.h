// Bare patch: the same 12-byte jump as a hook record, for a detour written
// for one case that arms and disarms the patch itself. The function's first
// instructions are relocated into a trampoline too, so that the detour can
// run the whole function while the patch stays in place. Where they cannot
// be moved in any form, the detour takes the patch off to run the function
// and puts it back, each write with every other thread held; that patch is
// then a single instruction where a relay slot lies within reach (the
// 5-byte `jmp rel32`).
//
// Every write checks the bytes it replaces. An arm writes over what it saved
// last, and saves afresh (with a new trampoline) when another module has
// changed the entry since, so that the other module's jump runs under ours.
// A disarm writes back only over our own patch; over another module's code
// it writes nothing, and the patch counts as displaced: that module's code
// now leads to the detour, and nothing is written there again. A write
// that finds the very bytes it was to make (another call through the same
// detour, on another thread, took the patch off or put it back first) is
// done, not another module's.
#pragma once

#include "native/hook_form.h"
#include "native/inline_patch.h"
#include "native/trampoline.h"

#include <cstdint>

namespace Vell {

struct BarePatch {
    std::uint64_t target = 0;
    std::uint64_t detour = 0;
    // What the entry held under our patch (the game's bytes, or another
    // module's jump), and our patch as last written: `length` bytes of each,
    // 12, or 5 for a relay (the relay form, or a patch lifted per call).
    std::uint8_t savedBytes[kInlinePatchSize] = {};
    std::uint8_t patchBytes[kInlinePatchSize] = {};
    std::size_t length = kInlinePatchSize;
    bool patched = false;
    bool displaced = false;
    // Built from `savedBytes`. Too short (the entry ends inside the patch,
    // which would overwrite the code after it), the patch is never armed.
    Trampoline trampoline;
    HookForm form = HookForm::Refused; // the form the engine chose
    const char* name = nullptr;
    bool changeLogged = false;
    bool faultLogged = false;
    // Queued in the start-up batch, and who is told when it is written.
    bool arming = false;
    void (*armedCallback)(bool armed) = nullptr;
    // The lock of calls run at the entry (an SRW lock's one word).
    void* entryCallLock = nullptr;
};

// Copies the target's first 12 bytes (one 8-byte and one 4-byte read),
// builds its trampoline and picks the patch that goes to `detour`; `name`
// is how the log names the function.
void SaveBarePatchBytes(BarePatch& patch, std::uint64_t target, std::uint64_t detour,
                        const char* name);
// Writes the patch, with the other threads held, or finds the detour
// reached already (armed, or displaced); false, changing nothing, when the
// code could not be written, a thread stayed inside it, or another module
// changed it into something that cannot run under ours.
bool ArmBarePatch(BarePatch& patch);
// The same, telling `armed` (may be null) the outcome: at once, or in the
// start-up batch once the batch is written.
void ArmBarePatch(BarePatch& patch, void (*armed)(bool armed));
// Writes the saved bytes back over the patch, with the other threads held;
// false, writing nothing, when the code could not be written or is no
// longer ours (then displaced).
bool DisarmBarePatch(BarePatch& patch);
// The trampoline of the saved bytes; 0 when they cannot be relocated, and
// the detour must disarm the patch to call the function.
std::uint64_t BarePatchTrampoline(const BarePatch& patch);
// Where the detour runs the function: its trampoline, or (disarmed and not
// displaced) its entry; 0 when it cannot be run at all.
std::uint64_t BarePatchOriginal(const BarePatch& patch);

// A detour's call of a function that has no trampoline runs at its entry:
// the patch taken off for it and put back after, one call at a time, so that
// a call on another thread never finds the patch taken off or put back
// under it. Begin returns where to call (0: the call cannot be run); End,
// called in every case, puts the patch back and lets the next call in.
std::uint64_t BeginCallAtEntry(BarePatch& patch);
void EndCallAtEntry(BarePatch& patch);

// Disarms the patch, if armed, when the module unloads, and while the
// process runs: left in place it would send the game's next call into code
// that is gone.
struct DisarmAtUnload {
    BarePatch& patch;
    ~DisarmAtUnload();
};

} // namespace Vell
