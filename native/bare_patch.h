// Bare patch: the same 12-byte jump as a hook record, for a detour that lifts
// and re-writes the patch itself.
#pragma once

#include "native/inline_patch.h"

#include <cstdint>

namespace Vell {

struct BarePatch {
    std::uint64_t target = 0;
    std::uint8_t savedBytes[kInlinePatchSize] = {};
    bool patched = false;
};

// Copies the target's first 12 bytes (one 8-byte and one 4-byte read).
void SaveBarePatchBytes(BarePatch& patch, std::uint64_t target);
void ArmBarePatch(BarePatch& patch, std::uint64_t detourAddress);
void DisarmBarePatch(BarePatch& patch);

// Disarms the patch, if armed, when the module unloads: left in place it
// would send the game's next call into code that is gone.
struct DisarmAtUnload {
    BarePatch& patch;
    ~DisarmAtUnload() {
        if (patch.patched) DisarmBarePatch(patch);
    }
};

} // namespace Vell
