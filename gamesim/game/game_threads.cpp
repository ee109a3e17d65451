/*
 * Keeps up to eight threads, each calling one chosen game function, and counts the calls.
 * StartSpinning looks the name up in `spinners` and hands the function to Spin, which loops until
 * `stop` is set; StopSpinning sets it, waits for the threads and takes the count. The handle list
 * and its length are not atomic, so starting and stopping belong on one thread.
 */
#include "game_threads.h"

#include "game_entries.h"
#include "game_state.h"

#include <windows.h>

#include <atomic>
#include <cstring>

namespace sim {
namespace {

constexpr int kMaxThreads = 8;

std::atomic<bool> stop{false};
std::atomic<std::uint64_t> calls{0};
HANDLE threads[kMaxThreads];
int threadCount = 0;

void CallReset() {
    CallAnimationReset();
}
void CallNameSwap() {
    CallNameSwapById(1);
}
// Unforced, as the checkpoint flag the game passes last was set for it.
void CallCheckpoint() {
    CallSaveValidCheckpoint(false);
}

struct Spinner {
    const char* name;
    void (*call)();
};

const Spinner spinners[] = {
    {"AnimationManager::Reset", CallReset},
    {"AnimationManager::GetNameSwap(HashGuid)", CallNameSwap},
    {"ProgressManager::SaveValidCheckpoint", CallCheckpoint},
};

DWORD WINAPI Spin(void* context) {
    const auto call = reinterpret_cast<void (*)()>(context);
    while (!stop.load(std::memory_order_relaxed)) {
        call();
        calls.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

} // namespace

bool StartSpinning(const char* name) {
    if (threadCount == kMaxThreads) return false;
    for (const Spinner& s : spinners) {
        if (std::strcmp(s.name, name) != 0) continue;
        // Set before the thread exists, because the save compares its argument, here false, with
        // this flag and reports a wrong call when they differ.
        if (s.call == CallCheckpoint) Game().flow.checkpointForce = false;
        stop.store(false);
        HANDLE thread = CreateThread(nullptr, 0, Spin, reinterpret_cast<void*>(s.call), 0, nullptr);
        if (!thread) return false;
        threads[threadCount++] = thread;
        return true;
    }
    return false;
}

std::uint64_t StopSpinning() {
    stop.store(true);
    WaitForMultipleObjects(static_cast<DWORD>(threadCount), threads, TRUE, INFINITE);
    for (int k = 0; k < threadCount; ++k)
        CloseHandle(threads[k]);
    threadCount = 0;
    // The threads have ended by now, so the total is complete; the exchange also zeroes it for the
    // next round.
    return calls.exchange(0);
}

std::uint64_t SpinCalls() {
    return calls.load();
}

} // namespace sim
