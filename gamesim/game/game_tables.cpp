// What the host knows of the game: the game-address table it hands to the
// plug-in, and the names its symbol resolver answers.
#include "game_entries.h"
#include "game_state.h"

#include <cstring>

extern "C" {
void SimConstructPlayer(void*, std::uint64_t, const std::uint8_t*);
sgg::PlayerManager* SimGetPlayerManager();
void SimAssignInputMethod(sgg::PlayerManager*, sgg::Player*, std::uint8_t);
sgg::Unit* SimSpawnUnit(void*, void*, std::uint8_t, std::uint8_t);
void SimDestroyUnit(sgg::Unit*);
std::uint64_t SimHashGuidFromName(const char*, int);
sgg::AnimationData* SimAnimationDataFromHashGuid(std::uint32_t);
}

namespace sim {
namespace {

constexpr std::size_t kSlots = 49;
std::uint64_t addressTable[kSlots];

// Takes a byte offset, not an index: 0x20 lands in slot 4 and 0xa0 in slot 20. It must be a
// multiple of 8 and at most 0x180, the last of the 49 slots, or the write hits the wrong slot or
// leaves the table.
void SetSlot(std::size_t offset, const void* value) {
    addressTable[offset / 8] = reinterpret_cast<std::uint64_t>(value);
}

// A row sets either `entry` or `data` and leaves the other null. A function is named by its member
// of Entries, not by address, so the lookup reads what `entries` holds at the time of the call.
struct HostSymbol {
    const char* name;
    void* Entries::*entry;
    void* data;
};

// The two GetNameSwap overloads appear by decorated name, since the plain name could not tell them
// apart.
const HostSymbol kHostSymbols[] = {
    {"?SetAnimation@Thing@sgg@@QEAAPEAVAnimation@2@UHashGuid@2@_N11U42@@Z", &Entries::setAnimation,
     nullptr},
    {"sgg::Thing::SetAnimation", &Entries::setAnimation, nullptr},
    {"sgg::Unit::PlayMoveAnimation", &Entries::playMoveAnimation, nullptr},
    {"sgg::Unit::IsPlayingMoveAnimation", &Entries::isPlayingMoveAnimation, nullptr},
    {"?GetNameSwap@AnimationManager@sgg@@SA?AUHashGuid@2@U32@@Z", &Entries::nameSwapById, nullptr},
    {"?GetNameSwap@AnimationManager@sgg@@SAPEAVAnimationData@2@PEAV32@@Z", &Entries::nameSwapByData,
     nullptr},
    {"sgg::AnimationManager::Reset", &Entries::animationReset, nullptr},
    {"sgg::MagnetismSystem::UpdateThing", &Entries::updateThing, nullptr},
    {"luaL_loadbufferx", &Entries::loadBuffer, nullptr},
    {"sgg::RemoteProfileScreen::SetupProfiles", &Entries::setupProfiles, nullptr},
    {"sgg::RemoteProfileScreen::StartOrContinueGame", &Entries::startOrContinueGame, nullptr},
    {"sgg::ProgressManager::SaveValidCheckpoint", &Entries::saveValidCheckpoint, nullptr},
    {"sgg::App::Update", &Entries::appUpdate, nullptr},
    {"sgg::World::Reset", &Entries::worldReset, nullptr},
    {"sgg::ScreenManager::GoToMainMenu", &Entries::goToMainMenu, nullptr},
    {"sgg::world", nullptr, &sgg::world},
    {"sgg::LaunchScreen::SaveOnLoad", nullptr, &sgg::LaunchScreen::SGG_SAVE_ON_LOAD},
};

} // namespace

// The loop writes all slots, so it has to run before the SetSlot calls. Its filler carries the
// slot index from bit 4 up: slot 5 holds 0x5EED000000000050.
void FillAddressTable() {
    // Slots the plug-in never reads hold values of their own, so that a copy
    // of the whole table can be told from a copy of the used slots.
    for (std::size_t k = 0; k < kSlots; ++k)
        addressTable[k] = 0x5EED000000000000ull | (k << 4);
    SetSlot(0x20, reinterpret_cast<void*>(&SimGetPlayerManager));
    SetSlot(0x30, reinterpret_cast<void*>(&SimAssignInputMethod));
    SetSlot(0x38, reinterpret_cast<void*>(&SimConstructPlayer));
    SetSlot(0x60, reinterpret_cast<void*>(&SimDestroyUnit));
    SetSlot(0x78, reinterpret_cast<void*>(&SimSpawnUnit));
    // This slot gets the address of the variable, not the spawner in it, so a later change of
    // spawner shows without refilling the table.
    SetSlot(0x80, &Game().players.spawnerVariable);
    SetSlot(0x98, reinterpret_cast<void*>(&SimHashGuidFromName));
    SetSlot(0xa0, reinterpret_cast<void*>(&SimAnimationDataFromHashGuid));
}

const void* AddressTable() {
    return addressTable;
}

std::uint64_t HostSymbolAddress(const char* name) {
    if (!name) return 0;
    for (const HostSymbol& symbol : kHostSymbols) {
        if (std::strcmp(symbol.name, name) != 0) continue;
        // A data row yields the address of the variable itself, which the caller must read through
        // to get its value.
        void* address = symbol.entry ? entries->*symbol.entry : symbol.data;
        return reinterpret_cast<std::uint64_t>(address);
    }
    return 0;
}

} // namespace sim
