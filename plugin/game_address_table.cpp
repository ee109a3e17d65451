/*
 * Keeps one static copy of the host's table, all zero until CopyGameAddressTable fills it.
 */
#include "plugin/game_address_table.h"

#include <cstring>

namespace Vell {
namespace {
GameAddressTable table;
}

GameAddressTable* GetGameAddressTable() {
    return &table;
}

void CopyGameAddressTable(const void* source) {
    std::memcpy(&table, source, sizeof table);
}

std::uint64_t GameSlotValue(GameSlot slot) {
    // Enum values are byte offsets: 0x20 / 8 reads slots[4].
    return table.slots[static_cast<std::size_t>(slot) / sizeof(std::uint64_t)];
}

} // namespace Vell
