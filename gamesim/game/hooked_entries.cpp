/*
 * Detects patches on game functions by comparing the first 12 bytes at each entry with copies
 * taken earlier. RecordOriginalEntries fills the baseline that the later checks depend on,
 * SnapshotEntries takes a second copy before the unload, and ReportEntriesAfterUnload picks which
 * of the two the entries must match. The copies live in `watched`, which has no lock.
 */
#include "hooked_entries.h"

#include "game_entries.h"
#include "game_state.h"
#include "sim_lua.h"

#include <cstring>

namespace sim {
namespace {

struct WatchedEntry {
    const char* name;
    void* Entries::*entry;
    bool hookRecord; // false: a bare patch
    std::uint8_t original[12];
    std::uint8_t beforeUnload[12];
};

// Lookups match these strings exactly and stop at the first hit, so each name must be unique; the
// GetNameSwap overloads differ by their suffix.
WatchedEntry watched[] = {
    {"sgg::Thing::SetAnimation", &Entries::setAnimation, true, {}, {}},
    {"sgg::Unit::PlayMoveAnimation", &Entries::playMoveAnimation, true, {}, {}},
    {"sgg::Unit::IsPlayingMoveAnimation", &Entries::isPlayingMoveAnimation, true, {}, {}},
    {"sgg::AnimationManager::GetNameSwap(HashGuid)", &Entries::nameSwapById, true, {}, {}},
    {"sgg::AnimationManager::GetNameSwap(AnimationData)", &Entries::nameSwapByData, true, {}, {}},
    {"sgg::AnimationManager::Reset", &Entries::animationReset, true, {}, {}},
    {"luaL_loadbufferx", &Entries::loadBuffer, true, {}, {}},
    {"sgg::MagnetismSystem::UpdateThing", &Entries::updateThing, true, {}, {}},
    {"sgg::RemoteProfileScreen::SetupProfiles", &Entries::setupProfiles, true, {}, {}},
    {"sgg::ProgressManager::SaveValidCheckpoint", &Entries::saveValidCheckpoint, false, {}, {}},
    {"sgg::App::Update", &Entries::appUpdate, false, {}, {}},
};

bool Changed(const WatchedEntry& e) {
    return std::memcmp(entries->*e.entry, e.original, sizeof e.original) != 0;
}

} // namespace

// Has to run before anything patches an entry, or the patch becomes the baseline and Changed
// returns false for it.
void RecordOriginalEntries() {
    for (WatchedEntry& e : watched)
        std::memcpy(e.original, entries->*e.entry, sizeof e.original);
}

// `known` is written on both paths, so a caller can tell an unpatched function from an unknown
// name, as both return false.
bool EntryPatched(const char* name, bool* known) {
    for (const WatchedEntry& e : watched) {
        if (std::strcmp(e.name, name) != 0) continue;
        *known = true;
        return Changed(e);
    }
    *known = false;
    return false;
}

void* EntryAddress(const char* name) {
    for (const WatchedEntry& e : watched)
        if (std::strcmp(e.name, name) == 0) return entries->*e.entry;
    return nullptr;
}

bool SnapshotEntries() {
    bool patched = false;
    for (WatchedEntry& e : watched) {
        // Kept apart from the test below: once `patched` is true, Changed is skipped, but the
        // remaining entries still need their bytes saved.
        std::memcpy(e.beforeUnload, entries->*e.entry, sizeof e.beforeUnload);
        patched = patched || Changed(e);
    }
    return patched;
}

int ReportEntriesAfterUnload(bool pluginLoaded, void (*report)(const char*, const char*)) {
    int wrong = 0;
    for (const WatchedEntry& e : watched) {
        const std::uint8_t* expected = pluginLoaded ? e.beforeUnload : e.original;
        if (std::memcmp(entries->*e.entry, expected, sizeof e.original) == 0) continue;
        report(e.name, pluginLoaded ? "was changed when the host unloaded the plug-in, which stays"
                                    : "is still changed after the plug-in was unloaded");
        ++wrong;
    }
    return wrong;
}

namespace {

void CallEach(void*) {
    CallAnimationReset();
    CallNameSwapById(1);
    CallAppUpdate(1.0f / 60);
    CallSaveValidCheckpoint(false);
}

} // namespace

// The frame update and the checkpoint save run Lua callbacks while these are set, so the drop has
// to come before the calls.
bool CallThroughPatches() {
    // The scripts are over, also when one failed: these calls are the game's.
    DropScriptCallbacks();
    return RunGameCall(CallEach, nullptr);
}

} // namespace sim
