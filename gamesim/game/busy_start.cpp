#include "busy_start.h"

#include "game_entries.h"
#include "game_state.h"
#include "hooked_entries.h"

#include <lua.hpp>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

constexpr int kMaxThreads = 8;

std::atomic<bool> stop{false};
std::atomic<std::uint64_t> wrongResults{0};
std::atomic<std::uint64_t> missedCallbacks{0};
std::atomic<std::uint64_t> throughPatch{0};
HANDLE threads[kMaxThreads];
int threadCount = 0;
// What the calls change in the game, put back when they stop.
std::uint64_t framesAtStart = 0;
double lastDtAtStart = 0;
std::uint64_t savesAtStart = 0;
std::uint64_t resetsAtStart = 0;

// Each read of a Skull's owner field by the plug-in's magnetism callback.
thread_local std::uint64_t ownerReads = 0;

// __index of the Skull's table: the owner is player 1, the main player, so
// that the plug-in's callback reads it and swaps nobody.
int CountOwnerRead(lua_State* L) {
    ++ownerReads;
    lua_pushinteger(L, 1);
    return 1;
}

bool Patched(const char* name) {
    bool known = false;
    return EntryPatched(name, &known) && known;
}

// The magnetism update of a Skull owned by player 1. Once its entry carries
// the patch, every call must reach the plug-in's callback, which reads the
// owner: a call that passed the patch without reading it ran a record whose
// callbacks were not in place yet.
DWORD WINAPI UpdateMagnetism(void*) {
    lua_State* L = luaL_newstate();
    if (!L) return 1;
    lua_newtable(L);
    lua_newtable(L);
    lua_pushcfunction(L, CountOwnerRead);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    sgg::Thing thing;
    std::memset(&thing, 0, sizeof thing);
    thing.kind = sgg::kSkullAmmoKind;
    thing.luaState = L;
    thing.luaRef = ref;
    while (!stop.load(std::memory_order_relaxed)) {
        const bool patched = Patched("sgg::MagnetismSystem::UpdateThing");
        const std::uint64_t reads = ownerReads;
        if (CallUpdateThing(&thing, 0.5f) != Game().magnetism.nextResult) ++wrongResults;
        if (patched) {
            ++throughPatch;
            if (ownerReads == reads) ++missedCallbacks;
        }
    }
    lua_close(L);
    return 0;
}

DWORD WINAPI LoadChunks(void*) {
    lua_State* L = luaL_newstate();
    if (!L) return 1;
    static const char chunk[] = "return 1";
    while (!stop.load(std::memory_order_relaxed)) {
        if (CallLoadBuffer(L, chunk, sizeof chunk - 1, "=EnemyData") != LUA_OK) ++wrongResults;
        lua_settop(L, 0);
    }
    lua_close(L);
    return 0;
}

DWORD WINAPI LookUpNameSwaps(void*) {
    // No name is known yet: the game's lookup gives the name itself.
    while (!stop.load(std::memory_order_relaxed))
        if (CallNameSwapById(7) != 7) ++wrongResults;
    return 0;
}

// A unit of the thread's own, animated by names the game does not know yet:
// each call gives nothing, whatever the plug-in's callbacks look at.
DWORD WINAPI AnimateUnit(void*) {
    sgg::Unit unit;
    std::memset(&unit, 0, sizeof unit);
    unit.kind = sgg::kUnitKind;
    while (!stop.load(std::memory_order_relaxed)) {
        if (CallSetAnimation(&unit, sgg::HashGuid{7}) != nullptr) ++wrongResults;
        CallPlayMoveAnimation(&unit);
        if (CallIsPlayingMoveAnimation(&unit) != 0) ++wrongResults;
        if (CallNameSwapByData(nullptr) != nullptr) ++wrongResults;
    }
    return 0;
}

DWORD WINAPI ResetAnimations(void*) {
    while (!stop.load(std::memory_order_relaxed))
        CallAnimationReset();
    return 0;
}

DWORD WINAPI SaveCheckpoints(void*) {
    while (!stop.load(std::memory_order_relaxed))
        if (CallSaveValidCheckpoint(false) != Game().flow.checkpointResult) ++wrongResults;
    return 0;
}

DWORD WINAPI RunFrames(void*) {
    while (!stop.load(std::memory_order_relaxed))
        CallAppUpdate(1.0f / 60);
    return 0;
}

} // namespace

void StartBusyThreads() {
    FlowState& flow = Game().flow;
    framesAtStart = flow.frames;
    lastDtAtStart = flow.lastDt;
    savesAtStart = flow.savesWritten;
    resetsAtStart = Game().animation.manager.resets;
    flow.checkpointForce = false;
    stop.store(false);
    for (LPTHREAD_START_ROUTINE routine :
         {UpdateMagnetism, LoadChunks, LookUpNameSwaps, AnimateUnit, ResetAnimations,
          SaveCheckpoints, RunFrames}) {
        HANDLE thread = CreateThread(nullptr, 0, routine, nullptr, 0, nullptr);
        if (thread) threads[threadCount++] = thread;
    }
    // Let every thread reach its loop before the plug-in starts.
    Sleep(20);
}

std::string StopBusyThreads() {
    stop.store(true);
    WaitForMultipleObjects(static_cast<DWORD>(threadCount), threads, TRUE, INFINITE);
    for (int k = 0; k < threadCount; ++k)
        CloseHandle(threads[k]);
    threadCount = 0;
    FlowState& flow = Game().flow;
    flow.frames = framesAtStart;
    flow.lastDt = lastDtAtStart;
    flow.savesWritten = savesAtStart;
    Game().animation.manager.resets = resetsAtStart;
    char problem[256] = "";
    if (wrongResults.load())
        std::snprintf(problem, sizeof problem,
                      "%llu game call(s) on threads running while the plug-in started gave a "
                      "wrong result",
                      static_cast<unsigned long long>(wrongResults.load()));
    else if (missedCallbacks.load())
        std::snprintf(problem, sizeof problem,
                      "%llu of %llu call(s) through the patched sgg::MagnetismSystem::UpdateThing "
                      "while the plug-in started ran without its callbacks",
                      static_cast<unsigned long long>(missedCallbacks.load()),
                      static_cast<unsigned long long>(throughPatch.load()));
    return problem;
}

} // namespace sim
