#include "time_limit.h"

#include <lua.hpp>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace sim {
namespace {

// How long the watcher waits for the Lua state to reach its hook before it
// ends the run itself: the run may be stuck in the game's or the plug-in's
// code, or inside a coroutine, whose own hook the watcher cannot reach.
constexpr DWORD kHookGraceMs = 3000;

double limitSeconds = 0;
HANDLE stopEvent = nullptr;
HANDLE watcher = nullptr;
// The state the watcher may hook, under `stateLock`: once the host has
// taken it away (before it closes the state), the watcher cannot touch it.
SRWLOCK stateLock = SRWLOCK_INIT;
lua_State* watchedState = nullptr;
// Plain text under `stateLock`; written before each script runs.
char currentScript[1024] = "(start-up)";
std::atomic<bool> ending{false};

[[noreturn]] void EndRun(const std::string& where, const char* how) {
    // The hook and the watcher may both get here: one line only.
    if (ending.exchange(true)) {
        for (;;)
            Sleep(INFINITE);
    }
    std::fprintf(stderr, "GameSim: time limit: %s the run passed its limit of %.10g s%s\n",
                 where.c_str(), limitSeconds, how);
    std::fflush(stderr);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), kTimeLimitStatus);
    for (;;)
        Sleep(INFINITE);
}

// "path:12:" of the innermost Lua function running, its path whole (a
// chunk's short name is cut at 60 characters).
std::string RunningLine(lua_State* L) {
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        if (!lua_getinfo(L, "Sl", &ar) || ar.currentline <= 0) continue;
        const std::string chunk = ar.source && ar.source[0] == '@' ? ar.source + 1 : ar.short_src;
        return chunk + ":" + std::to_string(ar.currentline) + ":";
    }
    return std::string(currentScript) + ":";
}

// Runs on the Lua state's own thread, between two instructions.
void LimitHook(lua_State* L, lua_Debug*) {
    EndRun(RunningLine(L), "");
}

DWORD WINAPI Watch(void*) {
    // The command line takes at most 4294967 s: below INFINITE's milliseconds.
    const auto limitMs = static_cast<DWORD>(std::min(limitSeconds * 1000, 4294967000.0));
    if (WaitForSingleObject(stopEvent, limitMs) != WAIT_TIMEOUT) return 0;
    // lua_sethook may be called from another thread (as from a signal
    // handler): the state's next instruction runs the hook.
    AcquireSRWLockExclusive(&stateLock);
    if (watchedState)
        lua_sethook(watchedState, LimitHook,
                    LUA_MASKCOUNT | LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, 1);
    ReleaseSRWLockExclusive(&stateLock);
    if (WaitForSingleObject(stopEvent, kHookGraceMs) != WAIT_TIMEOUT) return 0;
    AcquireSRWLockExclusive(&stateLock);
    const std::string script = currentScript;
    ReleaseSRWLockExclusive(&stateLock);
    EndRun(script + ":",
           ", outside the script's Lua code (in the game, the plug-in or a coroutine)");
}

} // namespace

void StartTimeLimit(double seconds) {
    limitSeconds = seconds;
    if (seconds <= 0 || watcher) return;
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent) watcher = CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr);
    if (!watcher)
        std::fprintf(stderr,
                     "GameSim: the time limit's watcher could not start (error %lu); "
                     "this run has no limit\n",
                     GetLastError());
}

void WatchTimeOf(lua_State* L, const char* script) {
    AcquireSRWLockExclusive(&stateLock);
    std::snprintf(currentScript, sizeof currentScript, "%s", script);
    watchedState = L;
    ReleaseSRWLockExclusive(&stateLock);
}

void StopTimeLimit() {
    if (!watcher) return;
    SetEvent(stopEvent);
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);
    CloseHandle(stopEvent);
    watcher = stopEvent = nullptr;
}

} // namespace sim

extern "C" {

__declspec(dllexport) void SimGame_StartTimeLimit(double seconds) {
    sim::StartTimeLimit(seconds);
}

__declspec(dllexport) void SimGame_WatchTimeOf(lua_State* L, const char* script) {
    sim::WatchTimeOf(L, script);
}

__declspec(dllexport) void SimGame_StopTimeLimit() {
    sim::StopTimeLimit();
}
}
