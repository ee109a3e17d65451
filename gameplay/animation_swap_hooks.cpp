// The six hooks behind the animation swaps: three places that animate an
// object record its owner, the two name-swap lookups answer from that
// player's table, and the animation manager's reset empties every table.
#include "gameplay/animation_swaps.h"
#include "native/code_batch.h"
#include "native/inline_hook.h"
#include "plugin/game_address_table.h"
#include "plugin/installers.h"
#include "plugin/log.h"
#include "plugin/touch_points.h"

#include <string>

namespace Vell {
namespace {

using HashGuid = std::uint32_t;
using SetAnimationFn = void*(void* thing, HashGuid name, bool, bool, bool, HashGuid);
using PlayMoveAnimationFn = void(void* unit, bool);
using IsPlayingMoveAnimationFn = std::uint64_t(void* unit);
using NameSwapByIdFn = HashGuid*(HashGuid* result, HashGuid name);
using NameSwapByDataFn = void*(void* data);
using AnimationResetFn = void(void* manager);
using AnimationDataFromHashGuidFn = void* (*)(HashGuid name);

constexpr std::size_t kAnimationDataNameOffset = 0x08;

// The name asked about by the name-swap call in progress, and its result
// slot: per thread, so that lookups on two threads keep their own.
thread_local std::uint32_t pendingSwapName = 0;
thread_local HashGuid* pendingSwapResult = nullptr;
// Set before any hook is tried, so a second call of the installer does nothing, even when the
// first one left hooks missing.
bool installerRan = false;

// Lower numbers are constructed first, across source files too: at 2000 the hooks come after the
// swap tables at 1000 and are destroyed before them, and their callbacks reach into those tables.
#define VELL_HOOK_PRIORITY __attribute__((init_priority(2000)))

InlineHook<SetAnimationFn>* setAnimationRecord;
void* SetAnimationDetour(void* thing, HashGuid name, bool a, bool b, bool c, HashGuid d) {
    return setAnimationRecord->Run(thing, name, a, b, c, d);
}
VELL_HOOK_PRIORITY InlineHook<SetAnimationFn> SetAnimationHook{SetAnimationDetour,
                                                               &setAnimationRecord};

InlineHook<PlayMoveAnimationFn>* playMoveRecord;
void PlayMoveAnimationDetour(void* unit, bool flag) {
    playMoveRecord->Run(unit, flag);
}
VELL_HOOK_PRIORITY InlineHook<PlayMoveAnimationFn> PlayMoveAnimationHook{PlayMoveAnimationDetour,
                                                                         &playMoveRecord};

InlineHook<IsPlayingMoveAnimationFn>* isPlayingMoveRecord;
std::uint64_t IsPlayingMoveAnimationDetour(void* unit) {
    return isPlayingMoveRecord->Run(unit);
}
VELL_HOOK_PRIORITY InlineHook<IsPlayingMoveAnimationFn> IsPlayingMoveAnimationHook{
    IsPlayingMoveAnimationDetour, &isPlayingMoveRecord};

InlineHook<NameSwapByIdFn>* nameSwapByIdRecord;
HashGuid* NameSwapByIdDetour(HashGuid* result, HashGuid name) {
    return nameSwapByIdRecord->Run(result, name);
}
VELL_HOOK_PRIORITY InlineHook<NameSwapByIdFn> NameSwapByIdHook{NameSwapByIdDetour,
                                                               &nameSwapByIdRecord};

InlineHook<NameSwapByDataFn>* nameSwapByDataRecord;
void* NameSwapByDataDetour(void* data) {
    return nameSwapByDataRecord->Run(data);
}
VELL_HOOK_PRIORITY InlineHook<NameSwapByDataFn> NameSwapByDataHook{NameSwapByDataDetour,
                                                                   &nameSwapByDataRecord};

InlineHook<AnimationResetFn>* animationResetRecord;
void AnimationResetDetour(void* manager) {
    animationResetRecord->Run(manager);
}
VELL_HOOK_PRIORITY InlineHook<AnimationResetFn> AnimationResetHook{AnimationResetDetour,
                                                                   &animationResetRecord};

// Takes every argument of SetAnimation by reference to match its signature, but reads only the
// object. The owner is recorded before the game's function runs, so that a name-swap lookup made
// inside it already finds this player.
void RecordThingOwner(void*& thing, HashGuid&, bool&, bool&, bool&, HashGuid&) {
    RecordAnimatedOwner(thing);
}
void RecordMovingOwner(void*& unit, bool&) {
    RecordAnimatedOwner(unit);
}
// A query records the owner as well, or a lookup made during it would answer from the table of
// whichever player was recorded before.
void RecordQueriedOwner(void*& unit) {
    RecordAnimatedOwner(unit);
}

// The callback after the call is given only the game's result, so the name and the caller's result
// slot are kept here for it.
void KeepNameSwapById(HashGuid*& result, HashGuid& name) {
    pendingSwapName = name;
    pendingSwapResult = result;
}
// The table is asked for the name the caller passed in, not for the game's answer, so a player's
// swap wins over the game's own. With an entry from 0x1001 to 0x1005, the caller's slot is
// overwritten with 0x1005 and returned; with no entry the game's result goes back unchanged.
HashGuid* AnswerNameSwapById(HashGuid* gameResult) {
    std::uint32_t replacement;
    if (!pendingSwapResult || !FindAnimationSwap(pendingSwapName, &replacement)) return gameResult;
    *pendingSwapResult = replacement;
    return pendingSwapResult;
}

// Null data becomes name 0. SetAnimationSwap turns away a source whose id is 0, so the lookup then
// finds no entry and the game's answer stands.
void KeepNameSwapByData(void*& data) {
    pendingSwapName = data ? *reinterpret_cast<const std::uint32_t*>(
                                 static_cast<const char*>(data) + kAnimationDataNameOffset)
                           : 0;
}
// This lookup answers with data, not an id, so the replacement id has to be turned into data by
// the game's own function. If that function is unavailable, or gives no data for the replacement,
// the game's answer stands.
void* AnswerNameSwapByData(void* gameResult) {
    std::uint32_t replacement;
    if (!FindAnimationSwap(pendingSwapName, &replacement)) return gameResult;
    auto dataOf = GameSlotAs<AnimationDataFromHashGuidFn>(GameSlot::AnimationDataFromHashGuid);
    void* data = dataOf ? dataOf(replacement) : nullptr;
    return data ? data : gameResult;
}

void ClearSwapsOnReset(void*&) {
    ClearAnimationSwaps();
}

// Every hook found and patched; told by each hook's outcome.
bool allInstalled = true;

// The name comes back as the untyped pointer that InstallHook passed in. Success logs nothing
// here; one failure clears allInstalled, and nothing sets it again.
void HookPatched(void* logName, bool installed) {
    if (installed) return;
    allInstalled = false;
    LogLine(("animation swaps: could not patch " + std::string(static_cast<const char*>(logName)))
                .c_str());
}

// Reads allInstalled at the moment it runs, so running it earlier would miss failures reported
// later.
void LogOutcome() {
    LogLine(allInstalled ? "animation swaps: per-player hooks installed"
                         : "animation swaps: one or more hooks missing; per-player swaps partial");
}

// A template, as each hook has its own function type and callbacks. A missing symbol is counted
// and logged here because Install, and with it HookPatched, is never reached for it.
template <class Hook>
void InstallHook(Hook& hook, SymbolResolver resolver, Touch touch,
                 const typename Hook::Callbacks& callbacks) {
    const char* logName = TouchPointOf(touch).logName;
    const std::uint64_t address = ResolveTouchPoint(touch, resolver);
    if (address == 0) {
        allInstalled = false;
        LogLine(("animation swaps: missing symbol " + std::string(logName)).c_str());
        return;
    }
    hook.Install(address, logName, callbacks, HookPatched, const_cast<char*>(logName));
}

} // namespace

// The hooks are installed independently: a missing symbol for one leaves the others to be tried.
void InstallAnimationSwapHooks(SymbolResolver resolver) {
    if (installerRan) return;
    installerRan = true;
    // Recording the owner stores one word; a lookup keeps its name per
    // thread: these run on any number of threads at once. The reset empties
    // the tables: one at a time.
    constexpr CallsAtOnce kAnyThreads = CallsAtOnce::PerThread;
    InstallHook(SetAnimationHook, resolver, Touch::SetAnimation,
                {RecordThingOwner, nullptr, nullptr, kAnyThreads});
    InstallHook(PlayMoveAnimationHook, resolver, Touch::PlayMoveAnimation,
                {RecordMovingOwner, nullptr, nullptr, kAnyThreads});
    InstallHook(IsPlayingMoveAnimationHook, resolver, Touch::IsPlayingMoveAnimation,
                {RecordQueriedOwner, nullptr, nullptr, kAnyThreads});
    InstallHook(NameSwapByIdHook, resolver, Touch::NameSwapById,
                {KeepNameSwapById, AnswerNameSwapById, nullptr, kAnyThreads});
    InstallHook(NameSwapByDataHook, resolver, Touch::NameSwapByData,
                {KeepNameSwapByData, AnswerNameSwapByData, nullptr, kAnyThreads});
    InstallHook(AnimationResetHook, resolver, Touch::AnimationReset,
                {ClearSwapsOnReset, nullptr, nullptr, CallsAtOnce::OneAtATime});
    // After the hooks' outcomes, in the start-up batch as outside it.
    if (!QueueAfterWrites(LogOutcome)) LogOutcome();
}

} // namespace Vell
