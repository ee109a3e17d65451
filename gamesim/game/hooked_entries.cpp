#include "hooked_entries.h"

#include "game_entries.h"

#include <cstring>

namespace sim {
namespace {

struct WatchedEntry {
    const char* name;
    void* Entries::*entry;
    bool hookRecord; // false: a bare patch, which may stay behind at unload
    std::uint8_t original[12];
};

WatchedEntry watched[] = {
    {"sgg::Thing::SetAnimation", &Entries::setAnimation, true, {}},
    {"sgg::Unit::PlayMoveAnimation", &Entries::playMoveAnimation, true, {}},
    {"sgg::Unit::IsPlayingMoveAnimation", &Entries::isPlayingMoveAnimation, true, {}},
    {"sgg::AnimationManager::GetNameSwap(HashGuid)", &Entries::nameSwapById, true, {}},
    {"sgg::AnimationManager::GetNameSwap(AnimationData)", &Entries::nameSwapByData, true, {}},
    {"sgg::AnimationManager::Reset", &Entries::animationReset, true, {}},
    {"luaL_loadbufferx", &Entries::loadBuffer, true, {}},
    {"sgg::MagnetismSystem::UpdateThing", &Entries::updateThing, true, {}},
    {"sgg::RemoteProfileScreen::SetupProfiles", &Entries::setupProfiles, true, {}},
    {"sgg::ProgressManager::SaveValidCheckpoint", &Entries::saveValidCheckpoint, false, {}},
    {"sgg::App::Update", &Entries::appUpdate, false, {}},
};

bool Changed(const WatchedEntry& e) {
    return std::memcmp(entries->*e.entry, e.original, sizeof e.original) != 0;
}

} // namespace

void RecordOriginalEntries() {
    for (WatchedEntry& e : watched)
        std::memcpy(e.original, entries->*e.entry, sizeof e.original);
}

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

int ReportChangedHookedEntries(void (*report)(const char* name)) {
    int changed = 0;
    for (const WatchedEntry& e : watched) {
        if (!e.hookRecord || !Changed(e)) continue;
        report(e.name);
        ++changed;
    }
    return changed;
}

} // namespace sim
