#include "matchflow/profile_boot.h"

#include "native/bare_patch.h"
#include "native/inline_hook.h"
#include "native/seh_guard.h"
#include "plugin/installers.h"
#include "plugin/log.h"
#include "plugin/touch_points.h"

#include <lua.hpp>

#include <cstdio>
#include <cstring>

namespace Vell {

void* CachedScreenManager = nullptr;

namespace {

using SetupProfilesFn = void(void* screen);
using StartOrContinueGameFn = void (*)(void* screen);
using SaveValidCheckpointFn = std::int32_t (*)(void* progress, bool flag);

constexpr std::size_t kScreenManagerOffset = 0x48;
constexpr std::size_t kContinueFlagOffset = 0x2A8;
constexpr std::size_t kNewGameFlagOffset = 0x2A9;
// Continue flag 0 at 0x2A8, new-game flag 1 at 0x2A9, in one store.
constexpr std::uint16_t kForcedNewGameFlags = 0x0100;
// The game's sgg::LoadResult for a save that was not made.
constexpr std::int32_t kSuppressedLoadResult = 3;

StartOrContinueGameFn StartOrContinueGameEntry = nullptr;
std::uint64_t SaveValidCheckpointEntry = 0;
BarePatch CheckpointPatch;
DisarmAtUnload checkpointPatchAtUnload{CheckpointPatch};
bool BootArmed = false;
// The symbols were found, but SetupProfiles could not be patched.
bool BootPatchFailed = false;
bool BootRequested = false;
bool SaveBlockActive = false;
std::int32_t SuppressedWrites = 0;
void* CachedProfileScreen = nullptr;
// The set-up in progress found a boot pending and captured its screen.
bool ScreenCapturedThisCall = false;
bool SkippedSaveLogged = false;

InlineHook<SetupProfilesFn>* setupProfilesRecord;
void SetupProfilesDetour(void* screen) {
    setupProfilesRecord->Run(screen);
}
__attribute__((init_priority(2000))) InlineHook<SetupProfilesFn> SetupProfilesHook{
    SetupProfilesDetour, &setupProfilesRecord};

std::int32_t SaveValidCheckpointDetour(void* progress, bool flag);

// A separate function, so that the guard catches a fault of this read.
__attribute__((noinline)) void ReadScreenManager(void* screen) {
    void* manager;
    std::memcpy(&manager, static_cast<char*>(screen) + kScreenManagerOffset, sizeof manager);
    CachedScreenManager = manager;
}

void CaptureProfileScreen(void*& screen) {
    ScreenCapturedThisCall = BootRequested;
    if (!BootRequested) return;
    CachedProfileScreen = screen;
    if (!screen) return;
    if (!RunGuarded(ReadScreenManager, screen)) CachedScreenManager = nullptr;
}

void LogProfileFlags(const char* tag) {
    if (!CachedProfileScreen) return;
    const auto* screen = static_cast<const std::uint8_t*>(CachedProfileScreen);
    char line[128];
    std::snprintf(line, sizeof line, "profile-boot: %s flags continue(0x2A8)=%u new-game(0x2A9)=%u",
                  tag, static_cast<unsigned>(screen[kContinueFlagOffset]),
                  static_cast<unsigned>(screen[kNewGameFlagOffset]));
    LogLine(line);
}

void RunPendingBoot() {
    // A request made during this set-up waits for the next one: the screen
    // cached by an earlier set-up may be gone.
    if (!ScreenCapturedThisCall || !BootRequested) return;
    ScreenCapturedThisCall = false;
    BootRequested = false;
    LogLine("profile-boot: profiles set up with a pending Versus boot - forcing the native "
            "new-game pump branch");
    if (!CachedProfileScreen || !StartOrContinueGameEntry) return;
    LogProfileFlags("before force");
    std::memcpy(static_cast<char*>(CachedProfileScreen) + kContinueFlagOffset, &kForcedNewGameFlags,
                sizeof kForcedNewGameFlags);
    LogProfileFlags("after force");
    LogLine("profile-boot: issuing late StartOrContinueGame after profile setup (forcing native "
            "new-game gameplay pump)");
    // The block relies on the checkpoint patch: put it back if a save that
    // faulted before took it off.
    if (SaveValidCheckpointEntry) ArmBarePatch(CheckpointPatch);
    SaveBlockActive = true;
    StartOrContinueGameEntry(CachedProfileScreen);
}

// A save whose first instructions could not be relocated runs at its own
// entry, one at a time, with the patch taken off for the call and put back
// however the call leaves, so that a fault the game catches does not leave saves unblocked.
// A patch that cannot be taken off leaves no way to run the save: its entry
// leads back here. The save is then not made, and says so by its result.
std::int32_t SaveInPlace(void* progress, bool flag) {
    const auto save = reinterpret_cast<SaveValidCheckpointFn>(BeginCallAtEntry(CheckpointPatch));
    if (!save) {
        EndCallAtEntry(CheckpointPatch);
        LogSkippedCall("sgg::ProgressManager::SaveValidCheckpoint", SkippedSaveLogged);
        return kSuppressedLoadResult;
    }
    std::int32_t result = 0;
    __try {
        result = save(progress, flag);
    } __finally {
        EndCallAtEntry(CheckpointPatch);
    }
    return result;
}

std::int32_t SaveValidCheckpointDetour(void* progress, bool flag) {
    if (SaveBlockActive) {
        ++SuppressedWrites;
        if (SuppressedWrites == 1 || SuppressedWrites % 20 == 0)
            LogLine("profile-boot: suppressed native SaveValidCheckpoint (blocking Profile*.v.sav "
                    "during Versus)");
        return kSuppressedLoadResult;
    }
    // The save runs in full from its trampoline; the patch stays in place.
    if (const std::uint64_t trampoline = BarePatchTrampoline(CheckpointPatch))
        return reinterpret_cast<SaveValidCheckpointFn>(trampoline)(progress, flag);
    return SaveInPlace(progress, flag);
}

void CheckpointPatched(bool armed) {
    if (!armed)
        LogLine("profile-boot: could not patch ProgressManager::SaveValidCheckpoint - native "
                "Profile*.v.sav writes will not be blocked");
}

void SetupProfilesPatched(void*, bool installed) {
    if (!installed) {
        BootPatchFailed = true;
        LogLine("profile-boot: could not patch RemoteProfileScreen::SetupProfiles - save-free boot "
                "DISABLED, Versus will fall back to the profile picker");
        return;
    }
    BootArmed = true;
    LogLine("profile-boot: armed - RemoteProfileScreen::SetupProfiles hooked, late "
            "StartOrContinueGame resolved (save-free Versus boot enabled)");
}

} // namespace

void InstallProfileBootHook() {
    const std::uint64_t setupProfiles = ResolveTouchPoint(Touch::SetupProfiles, nullptr);
    StartOrContinueGameEntry = reinterpret_cast<StartOrContinueGameFn>(
        ResolveTouchPoint(Touch::StartOrContinueGame, nullptr));
    SaveValidCheckpointEntry = ResolveTouchPoint(Touch::SaveValidCheckpoint, nullptr);

    if (!setupProfiles || !StartOrContinueGameEntry) {
        LogLine("profile-boot: could not resolve RemoteProfileScreen symbols (SetupProfiles or "
                "StartOrContinueGame) - save-free boot DISABLED, Versus will fall back to the "
                "profile picker");
        return;
    }
    if (!SaveValidCheckpointEntry) {
        LogLine("profile-boot: could not resolve ProgressManager::SaveValidCheckpoint - native "
                "Profile*.v.sav writes will not be blocked");
    } else if (!CheckpointPatch.patched) {
        SaveBarePatchBytes(CheckpointPatch, SaveValidCheckpointEntry,
                           reinterpret_cast<std::uint64_t>(&SaveValidCheckpointDetour),
                           TouchPointOf(Touch::SaveValidCheckpoint).logName);
        ArmBarePatch(CheckpointPatch, CheckpointPatched);
    }
    SetupProfilesHook.Install(
        setupProfiles, TouchPointOf(Touch::SetupProfiles).logName,
        {CaptureProfileScreen, RunPendingBoot, nullptr, CallsAtOnce::OneAtATime},
        SetupProfilesPatched);
}

void RequestSaveFreeBoot() {
    if (!BootArmed) {
        LogLine(
            BootPatchFailed
                ? "profile-boot: save-free boot requested but RemoteProfileScreen::SetupProfiles "
                  "could not be patched - the picker will be used"
                : "profile-boot: save-free boot requested but symbols are unresolved - the "
                  "picker will be used");
        return;
    }
    BootRequested = true;
    LogLine("profile-boot: save-free boot requested - will start the active profile when the "
            "profile screen builds");
}

bool HasProfileScreen() {
    return CachedProfileScreen != nullptr;
}

void ReleaseSaveBlock() {
    if (!SaveBlockActive) return;
    SaveBlockActive = false;
    char line[128];
    std::snprintf(line, sizeof line,
                  "profile-boot: v.sav write block released at the menu (suppressed %d write(s) "
                  "during Versus)",
                  SuppressedWrites);
    LogLine(line);
    SuppressedWrites = 0;
}

int LuaRequestSaveFreeBoot(lua_State*) {
    RequestSaveFreeBoot();
    return 0;
}

int LuaHasProfileScreen(lua_State* L) {
    lua_pushboolean(L, HasProfileScreen());
    return 1;
}

int LuaReleaseSaveBlock(lua_State*) {
    ReleaseSaveBlock();
    return 0;
}

} // namespace Vell
