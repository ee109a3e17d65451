/*
 * Keeps one table of animation swaps per player, keyed by name id, and answers lookups from the
 * table of the current swap player. RecordAnimatedOwner chooses that player, so it has to run
 * before FindAnimationSwap for the answer to be the right player's. Setting and removing take
 * names and turn them into ids through the game's own function; they fail when it is unavailable
 * or gives 0.
 */
#include "gameplay/animation_swaps.h"

#include "players/game_objects.h"
#include "plugin/game_address_table.h"

#include <new>

namespace Vell {

// Constructed before every hook record and destroyed after them all.
__attribute__((init_priority(1000))) AnimationSwapTable AnimationSwapTables[kSwapPlayers];
std::uint64_t currentSwapPlayer = 0;

namespace {

using HashGuidFromNameFn = std::uint64_t (*)(const char* name, int flags);

constexpr std::uint32_t kHandledKindTag = 0x200111;

// A new entry needs memory; running out becomes false here, not an exception in the caller. An
// existing swap for the same source is overwritten.
bool InsertSwap(AnimationSwapTable& table, std::uint32_t from, std::uint32_t to) {
    try {
        table[from] = to;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace

// A null object, another kind, no owner or an index of 5 or more leaves the last recorded player
// in place.
void RecordAnimatedOwner(void* object) {
    if (!object) return;
    const Unit* unit = static_cast<const Unit*>(object);
    if (unit->kindTag != kHandledKindTag) return;
    const Player* owner = unit->ownerPlayer;
    if (!owner || owner->index >= kSwapPlayers) return;
    currentSwapPlayer = owner->index;
}

bool FindAnimationSwap(std::uint32_t name, std::uint32_t* replacement) {
    if (currentSwapPlayer >= kSwapPlayers) return false;
    const AnimationSwapTable& table = AnimationSwapTables[currentSwapPlayer];
    auto entry = table.find(name);
    if (entry == table.end()) return false;
    *replacement = entry->second;
    return true;
}

void ClearAnimationSwaps() {
    for (AnimationSwapTable& table : AnimationSwapTables)
        table.clear();
}

bool SetAnimationSwap(std::uint64_t index, const char* source, const char* replacement) {
    if (index >= kSwapPlayers || !source || !replacement) return false;
    auto nameId = GameSlotAs<HashGuidFromNameFn>(GameSlot::HashGuidFromName);
    if (!nameId) return false;
    const std::uint64_t from = nameId(source, 0);
    const std::uint64_t to = nameId(replacement, 0);
    if (from == 0 || to == 0) return false;
    return InsertSwap(AnimationSwapTables[index], static_cast<std::uint32_t>(from),
                      static_cast<std::uint32_t>(to));
}

bool RemoveAnimationSwap(std::uint64_t index, const char* source) {
    if (index >= kSwapPlayers || !source) return false;
    auto nameId = GameSlotAs<HashGuidFromNameFn>(GameSlot::HashGuidFromName);
    if (!nameId) return false;
    const std::uint64_t from = nameId(source, 0);
    if (from == 0) return false;
    // Erasing an absent name does nothing, so the answer is true for it too.
    AnimationSwapTables[index].erase(static_cast<std::uint32_t>(from));
    return true;
}

} // namespace Vell
