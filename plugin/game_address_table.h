// The plug-in's copy of the host's table of game addresses: 49 eight-byte
// slots, filled once by HadesModInit and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vell {

constexpr std::size_t kGameAddressSlots = 49;

struct GameAddressTable {
    std::uint64_t slots[kGameAddressSlots];
};
static_assert(sizeof(GameAddressTable) == 392);

// Byte offsets of the slots the plug-in uses.
enum class GameSlot : std::size_t {
    GetPlayerManager = 0x20,
    AssignInputMethod = 0x30,
    ConstructPlayer = 0x38,
    DestroyUnit = 0x60,
    SpawnUnit = 0x78,
    SpawnerGlobal = 0x80,
    HashGuidFromName = 0x98,
    AnimationDataFromHashGuid = 0xa0,
};

GameAddressTable* GetGameAddressTable();

// Copies 392 bytes from the host's table into the plug-in's copy.
void CopyGameAddressTable(const void* source);

// The slot's value as read now; 0 when the host left it empty.
std::uint64_t GameSlotValue(GameSlot slot);

// The slot's value as a function or data pointer of type T; null when empty.
template <class T> T GameSlotAs(GameSlot slot) {
    return reinterpret_cast<T>(GameSlotValue(slot));
}

} // namespace Vell
