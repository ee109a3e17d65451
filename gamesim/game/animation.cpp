// The game's animation names, data and name-swap lookups, and the three
// places where a thing's animation is set or queried.
#include "game_entries.h"
#include "game_state.h"

#include <windows.h>

#include <set>

namespace sim {

// Defining a known name again keeps its id and changes only its data: true adds data if there is
// none, false erases it and so ends the pointers AnimationDataOf gave out.
std::uint32_t DefineAnimation(const std::string& name, bool hasData) {
    AnimationState& s = Game().animation;
    auto found = s.ids.find(name);
    std::uint32_t id;
    if (found != s.ids.end()) {
        id = found->second;
    } else {
        // The count is taken before the name is added: the first name gets 0x1000, the third
        // 0x1002. That leaves 0 free to mean an unknown name.
        id = 0x1000 + static_cast<std::uint32_t>(s.ids.size());
        s.ids[name] = id;
        s.names[id] = name;
        // The animation, like the data below, points at the string held in s.names, so that entry
        // must outlive both.
        s.animations[name] = std::make_unique<sgg::Animation>(sgg::Animation{s.names[id].c_str()});
    }
    if (hasData && !s.data.count(id)) {
        s.data[id] = std::make_unique<sgg::AnimationData>();
        s.data[id]->nameId = id;
        s.data[id]->name = s.names[id].c_str();
    } else if (!hasData) {
        s.data.erase(id);
    }
    return id;
}

// A set's nodes do not move and nothing is erased from it, so the pointer stays valid as the set
// grows, and equal names give the same pointer.
const char* InternName(const std::string& name) {
    static std::set<std::string> names;
    return names.insert(name).first->c_str();
}

std::uint32_t AnimationId(const std::string& name) {
    auto found = Game().animation.ids.find(name);
    return found == Game().animation.ids.end() ? 0 : found->second;
}

const char* AnimationName(std::uint32_t id) {
    auto found = Game().animation.names.find(id);
    return found == Game().animation.names.end() ? nullptr : found->second.c_str();
}

sgg::AnimationData* AnimationDataOf(std::uint32_t id) {
    auto found = Game().animation.data.find(id);
    return found == Game().animation.data.end() ? nullptr : found->second.get();
}

// HashGuidFromName (name, 0): the name's id, 0 when the game does not know it.
extern "C" std::uint64_t SimHashGuidFromName(const char* name, int) {
    MaybeFault(Fault::HashGuidFromName);
    return name ? AnimationId(name) : 0;
}

extern "C" sgg::AnimationData* SimAnimationDataFromHashGuid(std::uint32_t id) {
    MaybeFault(Fault::AnimationDataFromHashGuid);
    return AnimationDataOf(id);
}

} // namespace sim

namespace sgg {

// Takes one step only: with swaps from A to B and from B to C, asking for A gives B.
__attribute__((noinline)) HashGuid* AnimationManager::GetNameSwap(HashGuid* result, HashGuid name) {
    sim::MaybeFault(sim::Fault::NameSwapById);
    auto& swaps = sim::Game().animation.gameSwaps;
    auto found = swaps.find(name.id);
    result->id = found == swaps.end() ? name.id : found->second;
    return result;
}

// Falls back to the data passed in when the swapped name has none, so only null data gives null.
__attribute__((noinline)) AnimationData* AnimationManager::GetNameSwap(AnimationData* data) {
    sim::MaybeFault(sim::Fault::NameSwapByData);
    if (!data) return nullptr;
    auto& swaps = sim::Game().animation.gameSwaps;
    auto found = swaps.find(data->nameId);
    if (found == swaps.end()) return data;
    AnimationData* swapped = sim::AnimationDataOf(found->second);
    return swapped ? swapped : data;
}

__attribute__((noinline)) Animation* Thing::SetAnimation(HashGuid name, bool, bool, bool,
                                                         HashGuid blend) {
    sim::MaybeFault(sim::Fault::SetAnimation);
    // The animation to blend from is set first, through the game's own entry.
    if (blend.id != 0) {
        // The inner call passes a blend of 0, so it goes no deeper; the animation it sets is then
        // taken as the one to blend from.
        sim::CallSetAnimation(this, blend, HashGuid{0});
        blendAnimation = currentAnimation;
    }
    const char* applied = sim::AnimationName(sim::CallNameSwapById(name.id));
    currentAnimation = applied;
    if (!applied) return nullptr;
    return sim::Game().animation.animations[applied].get();
}

} // namespace sgg

namespace sim {

using sgg::AnimationData;

extern "C" void SimAnimationResetBody(sgg::AnimationManager* manager, std::uint64_t passes) {
    // The entry's loop makes three passes; any other count is a relocation fault.
    if (passes != 3) RaiseException(0xE0000003u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    MaybeFault(Fault::AnimationReset);
    // Counted only after the possible fault, so a reset that faults there is not counted.
    ++manager->resets;
}

extern "C" void SimPlayMoveAnimationBody(sgg::Unit* unit, bool, std::uint64_t passes) {
    // The entry's loop makes three passes; any other count is a relocation fault.
    if (passes != 3) RaiseException(0xE0000003u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    MaybeFault(Fault::PlayMoveAnimation);
    // A null move animation is looked up as an empty name, since a std::string cannot be built
    // from null.
    const char* moveAnimation = unit->moveAnimation;
    AnimationData* data =
        sim::AnimationDataOf(sim::AnimationId(moveAnimation ? moveAnimation : ""));
    AnimationData* applied = sim::CallNameSwapByData(data);
    unit->currentAnimation = applied ? applied->name : nullptr;
}

extern "C" std::uint64_t SimIsPlayingMoveAnimationBody(sgg::Unit* unit) {
    MaybeFault(Fault::IsPlayingMoveAnimation);
    const char* moveAnimation = unit->moveAnimation;
    AnimationData* data =
        sim::AnimationDataOf(sim::AnimationId(moveAnimation ? moveAnimation : ""));
    AnimationData* expected = sim::CallNameSwapByData(data);
    // Compares pointers, not text. SetAnimation and the move animation both store the name held in
    // s.names, so the same animation has the same address; an equal spelling stored elsewhere
    // would not count as playing.
    return expected && unit->currentAnimation && expected->name == unit->currentAnimation;
}

} // namespace sim
