#include "matchflow/quit_to_menu.h"

#include "matchflow/profile_boot.h"
#include "native/bare_patch.h"
#include "native/seh_guard.h"
#include "plugin/installers.h"
#include "plugin/log.h"
#include "plugin/touch_points.h"

#include <lua.hpp>

#include <atomic>
#include <cstring>

namespace Vell {
namespace {

using AppUpdateFn = void (*)(void* app, float dt);
using WorldResetFn = void (*)(void* world, bool flag);
using GoToMainMenuFn = void (*)(void* screenManager);

AppUpdateFn AppUpdateEntry = nullptr;
WorldResetFn WorldResetEntry = nullptr;
void** WorldVariable = nullptr;
std::int32_t* SaveOnLoadVariable = nullptr;
GoToMainMenuFn GoToMainMenuEntry = nullptr;
BarePatch UpdatePatch;
DisarmAtUnload updatePatchAtUnload{UpdatePatch};
bool QuitAvailable = false;
// The switch the frame's detour reads: set by a request on the scripts'
// thread, taken by the next frame on the game's.
std::atomic<bool> QuitPending{false};
bool PlayWriteLogged = false;

void AppUpdateDetour(void* app, float dt);

constexpr const char* kArmedLine =
    "quit-to-menu: armed (symbols resolved; detour installs per request)";

// The start-up write's outcome, told once the batch is written: the log says
// the quit is armed only when its patch is really in place.
void UpdatePatchWritten(bool armed) {
    if (armed) {
        LogLine(kArmedLine);
        return;
    }
    LogLine("quit-to-menu: could not patch App::Update at start-up - VellQuitToMenu will try "
            "again and return false while it cannot");
}

void TransitionBody(void* outcome) {
    if (SaveOnLoadVariable) *SaveOnLoadVariable = 0;
    if (void* world = *WorldVariable) WorldResetEntry(world, true);
    if (!CachedScreenManager || !GoToMainMenuEntry) {
        *static_cast<QuitOutcome*>(outcome) = QuitNoMenu;
        return;
    }
    GoToMainMenuEntry(CachedScreenManager);
    *static_cast<QuitOutcome*>(outcome) = QuitReturned;
}

void AppUpdateDetour(void* app, float dt) {
    // Run in place, the update needs its own bytes back; from its trampoline
    // the patch stays, and every frame passes through here.
    if (!BarePatchTrampoline(UpdatePatch)) DisarmBarePatch(UpdatePatch);
    if (QuitPending.exchange(false, std::memory_order_acq_rel)) {
        switch (ReturnToMainMenu()) {
        case QuitReturned:
            LogLine("quit-to-menu: returned to the Shell save-free (SaveOnLoad=0, "
                    "world->Reset(true), ScreenManager::GoToMainMenu())");
            break;
        case QuitNoMenu:
            LogLine("quit-to-menu: world reset but GoToMainMenu unavailable (no cached "
                    "ScreenManager or unresolved symbol) - screen may be black; use r2modman "
                    "relaunch");
            break;
        default:
            LogLine("quit-to-menu: FAULT during the transition (SEH-caught) - state unknown");
            break;
        }
    }
    // The frame's own update runs as if it had been called directly. From
    // the trampoline it runs in full; a quit requested meanwhile waits for
    // the next frame. In place, under another module's code that leads back
    // here, it cannot run.
    const auto update = reinterpret_cast<AppUpdateFn>(BarePatchOriginal(UpdatePatch));
    if (!update) return;
    [[clang::musttail]] return update(app, dt);
}

} // namespace

QuitOutcome ReturnToMainMenu() {
    QuitOutcome outcome = QuitFault;
    if (!RunGuarded(TransitionBody, &outcome)) return QuitFault;
    return outcome;
}

void InstallQuitToMenuHook() {
    AppUpdateEntry = reinterpret_cast<AppUpdateFn>(ResolveTouchPoint(Touch::AppUpdate, nullptr));
    WorldResetEntry = reinterpret_cast<WorldResetFn>(ResolveTouchPoint(Touch::WorldReset, nullptr));
    WorldVariable = reinterpret_cast<void**>(ResolveTouchPoint(Touch::World, nullptr));
    SaveOnLoadVariable =
        reinterpret_cast<std::int32_t*>(ResolveTouchPoint(Touch::SaveOnLoad, nullptr));
    GoToMainMenuEntry =
        reinterpret_cast<GoToMainMenuFn>(ResolveTouchPoint(Touch::GoToMainMenu, nullptr));

    if (!AppUpdateEntry || !WorldResetEntry || !WorldVariable) {
        LogLine("quit-to-menu: could not resolve App::Update / World::Reset / sgg::world - the "
                "save-free exit hop is DISABLED (victory screen will say so)");
        return;
    }
    if (!SaveOnLoadVariable)
        LogLine("quit-to-menu: LaunchScreen::SaveOnLoad unresolved - continuing without clearing "
                "it (the v.sav block still covers checkpoint writes)");
    if (!GoToMainMenuEntry)
        LogLine("quit-to-menu: ScreenManager::GoToMainMenu unresolved - the world will reset but "
                "the menu won't come up (black screen)");
    QuitAvailable = true;
    SaveBarePatchBytes(UpdatePatch, reinterpret_cast<std::uint64_t>(AppUpdateEntry),
                       reinterpret_cast<std::uint64_t>(&AppUpdateDetour),
                       TouchPointOf(Touch::AppUpdate).logName);
    // With a trampoline the patch is written now, with start-up's others, and
    // a request only sets the switch; the armed line waits for the write.
    // Run in place, each frame would lift it: it is then written per
    // request, and taken off by the next frame.
    if (BarePatchTrampoline(UpdatePatch)) {
        ArmBarePatch(UpdatePatch, UpdatePatchWritten);
        return;
    }
    LogLine(kArmedLine);
}

bool RequestQuitToMenu() {
    if (!QuitAvailable) {
        LogLine("quit-to-menu: requested but unavailable (symbols unresolved)");
        return false;
    }
    if (QuitPending.load(std::memory_order_acquire)) return true;
    QuitPending.store(true, std::memory_order_release);
    if (!UpdatePatch.patched && !UpdatePatch.displaced) {
        // Run in place, or its start-up write failed: the patch is written
        // now, during play.
        if (!ArmBarePatch(UpdatePatch)) {
            QuitPending.store(false, std::memory_order_release);
            LogLine("quit-to-menu: could not patch App::Update - the quit is not armed");
            return false;
        }
        if (!PlayWriteLogged) {
            PlayWriteLogged = true;
            LogLine("hook engine: sgg::App::Update is patched during play (run in place, or its "
                    "start-up write failed), holding the game's threads for the write");
        }
    }
    LogLine("quit-to-menu: armed for the next frame entry");
    return true;
}

int LuaQuitToMenu(lua_State* L) {
    lua_pushboolean(L, RequestQuitToMenu());
    return 1;
}

} // namespace Vell
