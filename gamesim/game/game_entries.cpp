/*
 * Collects the addresses of the game's functions in one table and calls each function through it,
 * so that whatever stands at an entry at that moment runs. InitEntries must run before the first
 * call, since the table holds null pointers until then. Each wrapper casts the untyped address
 * back to a signature written out by hand, with the object first; it must match the real function,
 * because the compiler cannot check it. Some wrappers supply the simulated game's own object and
 * fixed flags.
 */
#include "game_entries.h"

#include "game_state.h"

#include <windows.h>

#include <cstring>

namespace sim {
namespace {

Entries table;

// A non-virtual member function's address: the first word of its pointer.
template <class M> void* MemberAddress(M member) {
    void* address;
    // A cast from a member pointer to void* is not standard C++, so the bytes are copied. Only the
    // first word is taken; the adjustment to `this` stored after it is dropped, so the member must
    // need none.
    std::memcpy(&address, &member, sizeof address);
    return address;
}

template <class Fn> Fn At(void* address) {
    return reinterpret_cast<Fn>(address);
}

} // namespace

Entries* volatile entries = &table;

void InitEntries() {
    table.setAnimation = MemberAddress(&sgg::Thing::SetAnimation);
    table.playMoveAnimation = MemberAddress(&sgg::Unit::PlayMoveAnimation);
    table.isPlayingMoveAnimation = MemberAddress(&sgg::Unit::IsPlayingMoveAnimation);
    // GetNameSwap is overloaded, and the static_cast picks the overload by its exact signature.
    // Both overloads convert to plain function pointers, so they need no MemberAddress.
    table.nameSwapById =
        reinterpret_cast<void*>(static_cast<sgg::HashGuid* (*)(sgg::HashGuid*, sgg::HashGuid)>(
            &sgg::AnimationManager::GetNameSwap));
    table.nameSwapByData =
        reinterpret_cast<void*>(static_cast<sgg::AnimationData* (*)(sgg::AnimationData*)>(
            &sgg::AnimationManager::GetNameSwap));
    table.animationReset = MemberAddress(&sgg::AnimationManager::Reset);
    table.updateThing = MemberAddress(&sgg::MagnetismSystem::UpdateThing);
    table.setupProfiles = MemberAddress(&sgg::RemoteProfileScreen::SetupProfiles);
    table.startOrContinueGame = MemberAddress(&sgg::RemoteProfileScreen::StartOrContinueGame);
    table.saveValidCheckpoint = MemberAddress(&sgg::ProgressManager::SGG_SAVE_VALID_CHECKPOINT);
    table.appUpdate = MemberAddress(&sgg::App::Update);
    table.worldReset = MemberAddress(&sgg::World::Reset);
    table.goToMainMenu = MemberAddress(&sgg::ScreenManager::SGG_GO_TO_MAIN_MENU);
    // GetModuleHandleA finds a module that is already loaded and loads none, so lua52.dll must be
    // in the process by now.
    table.loadBuffer =
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("lua52.dll"), "luaL_loadbufferx"));
}

sgg::Animation* CallSetAnimation(sgg::Thing* thing, sgg::HashGuid name, sgg::HashGuid blend) {
    using Fn = sgg::Animation* (*)(sgg::Thing*, sgg::HashGuid, bool, bool, bool, sgg::HashGuid);
    return At<Fn>(entries->setAnimation)(thing, name, false, true, false, blend);
}

void CallPlayMoveAnimation(sgg::Unit* unit) {
    At<void (*)(sgg::Unit*, bool)>(entries->playMoveAnimation)(unit, true);
}

std::uint64_t CallIsPlayingMoveAnimation(sgg::Unit* unit) {
    return At<std::uint64_t (*)(sgg::Unit*)>(entries->isPlayingMoveAnimation)(unit);
}

std::uint32_t CallNameSwapById(std::uint32_t name) {
    sgg::HashGuid result{0};
    using Fn = sgg::HashGuid* (*)(sgg::HashGuid*, sgg::HashGuid);
    // The function gets the address of a result slot and returns a pointer to the result. The id
    // is read through the returned pointer, not from `result`, so whatever slot comes back decides
    // the answer, and null gives 0.
    sgg::HashGuid* slot = At<Fn>(entries->nameSwapById)(&result, sgg::HashGuid{name});
    return slot ? slot->id : 0;
}

sgg::AnimationData* CallNameSwapByData(sgg::AnimationData* data) {
    return At<sgg::AnimationData* (*)(sgg::AnimationData*)>(entries->nameSwapByData)(data);
}

void CallAnimationReset() {
    At<void (*)(sgg::AnimationManager*)>(entries->animationReset)(&Game().animation.manager);
}

std::uint8_t CallUpdateThing(sgg::Thing* thing, float dt) {
    using Fn = std::uint8_t (*)(sgg::MagnetismSystem*, sgg::Thing*, float);
    // The signature must keep dt as a float: Windows x64 passes a float third argument in xmm2,
    // where the function looks for it.
    return At<Fn>(entries->updateThing)(&Game().magnetism.system, thing, dt);
}

void CallSetupProfiles(sgg::RemoteProfileScreen* screen) {
    At<void (*)(sgg::RemoteProfileScreen*)>(entries->setupProfiles)(screen);
}

void CallStartOrContinueGame(sgg::RemoteProfileScreen* screen) {
    At<void (*)(sgg::RemoteProfileScreen*)>(entries->startOrContinueGame)(screen);
}

std::int32_t CallSaveValidCheckpoint(bool force) {
    using Fn = std::int32_t (*)(sgg::ProgressManager*, bool);
    // The save checks that it receives what its caller passed.
    FlowState& flow = Game().flow;
    // Stored before the call, because the save compares the argument it receives with this value.
    flow.checkpointForce = force;
    const std::uint64_t written = flow.savesWritten;
    const std::int32_t result = At<Fn>(entries->saveValidCheckpoint)(&flow.progress, force);
    // A save that was held back shows only as an unchanged counter: 4 before and 4 after adds one
    // blocked save, 4 before and 5 after adds none. The result is returned as it came in both
    // cases.
    if (flow.savesWritten == written) ++flow.blockedSavesThisRun;
    return result;
}

void CallAppUpdate(float dt) {
    At<void (*)(sgg::App*, float)>(entries->appUpdate)(&Game().flow.app, dt);
}

void CallWorldReset(sgg::World* world) {
    At<void (*)(sgg::World*, bool)>(entries->worldReset)(world, true);
}

void CallGoToMainMenu(sgg::ScreenManager* manager) {
    At<void (*)(sgg::ScreenManager*)>(entries->goToMainMenu)(manager);
}

int CallLoadBuffer(lua_State* L, const char* buffer, std::size_t size, const char* name) {
    using Fn = int (*)(lua_State*, const char*, std::size_t, const char*, const char*);
    // With a null mode, luaL_loadbufferx accepts both text and precompiled chunks. The Lua status
    // is returned, and the chunk or the error message is left on the stack of L.
    return At<Fn>(entries->loadBuffer)(L, buffer, size, name, nullptr);
}

} // namespace sim
