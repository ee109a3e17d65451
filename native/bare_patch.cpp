#include "native/bare_patch.h"

#include <cstring>

namespace Vell {

void SaveBarePatchBytes(BarePatch& patch, std::uint64_t target) {
    patch.target = target;
    std::uint64_t head;
    std::uint32_t tail;
    std::memcpy(&head, reinterpret_cast<const void*>(target), sizeof head);
    std::memcpy(&tail, reinterpret_cast<const void*>(target + 8), sizeof tail);
    std::memcpy(patch.savedBytes, &head, sizeof head);
    std::memcpy(patch.savedBytes + 8, &tail, sizeof tail);
}

void ArmBarePatch(BarePatch& patch, std::uint64_t detourAddress) {
    std::uint8_t bytes[kInlinePatchSize];
    BuildInlinePatch(bytes, detourAddress);
    WriteCodeBytes(patch.target, bytes, sizeof bytes);
    patch.patched = true;
}

void DisarmBarePatch(BarePatch& patch) {
    WriteCodeBytes(patch.target, patch.savedBytes, sizeof patch.savedBytes);
    patch.patched = false;
}

} // namespace Vell
