// Bare patch: the same 12-byte jump as a hook record, for a detour written
// for one case that arms and disarms the patch itself. The function's first
// instructions are relocated into a trampoline too, so that the detour can
// run the whole function while the patch stays in place.
#pragma once

#include "native/inline_patch.h"

#include <cstdint>

namespace Vell {

struct BarePatch {
    std::uint64_t target = 0;
    std::uint8_t savedBytes[kInlinePatchSize] = {};
    bool patched = false;
    // The function's trampoline; 0 when its first instructions cannot be
    // relocated, and the detour must disarm the patch to call it.
    std::uint64_t original = 0;
    // The function ends inside the 12 bytes: the patch would overwrite the
    // code after it, so it is never armed.
    bool tooShort = false;
};

// Copies the target's first 12 bytes (one 8-byte and one 4-byte read) and
// builds its trampoline; `name` is how the log names it when that fails.
void SaveBarePatchBytes(BarePatch& patch, std::uint64_t target, const char* name);
// Each writes its bytes and sets or clears `patched`; false, changing
// nothing, when the code could not be written.
bool ArmBarePatch(BarePatch& patch, std::uint64_t detourAddress);
bool DisarmBarePatch(BarePatch& patch);

// Disarms the patch, if armed, when the module unloads: left in place it
// would send the game's next call into code that is gone.
struct DisarmAtUnload {
    BarePatch& patch;
    ~DisarmAtUnload() {
        if (patch.patched) DisarmBarePatch(patch);
    }
};

} // namespace Vell
