// Claims given back when their thread ends inside a hooked call.
//
// A thread that leaves the game function by ExitThread (or ends in it by a
// callback's ExitThread) unwinds nothing: the detour's __finally never runs,
// and the record would stay claimed, a patch run in place would stay lifted.
// The system tells every module's TLS callbacks of a thread's end on that
// thread, before it goes: each record that thread has claimed is released
// there, after its abandoned callback, as for a call left by a fault. (A
// record whose calls run on several threads at once has no claim: its
// per-thread flag ends with the thread.) A thread ended by TerminateThread
// gets no such call; a claim it leaves is taken back by the next call that
// finds its owner gone, and what its before-callback began stays, since an
// abandoned callback run on another thread would undo that thread's state.
#include "native/inline_hook.h"

#include <windows.h>

#include <atomic>

namespace Vell {
namespace {

constexpr std::size_t kMaxRecords = kHookRecordSlots;

// Records in the process, set while the module loads (and by tests' own
// records); a slot is null when free.
std::atomic<HookCore*> records[kMaxRecords];

void NTAPI ThreadEnding(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_DETACH) return;
    // A thread that never claimed a record has no identity read yet.
    if (!threadIdentity.id) return;
    const ThreadIdentity self = threadIdentity;
    for (std::atomic<HookCore*>& slot : records) {
        HookCore* core = slot.load(std::memory_order_acquire);
        if (!core || core->sharedCalls || !SameThread(ClaimOwner(core->claim), self)) continue;
        // On the ending thread, so that what its before-callback began
        // (kept per thread, like a pending swap) is undone as on a fault.
        if (core->abandoned) core->abandoned();
        ReleaseHookClaim(*core);
    }
}

} // namespace

void RegisterHookCore(HookCore& core) {
    for (std::size_t k = 0; k < kMaxRecords; ++k) {
        HookCore* none = nullptr;
        if (records[k].compare_exchange_strong(none, &core, std::memory_order_acq_rel)) {
            core.slot = k;
            return;
        }
    }
}

HookCore* RegisteredHookCore(std::size_t k) {
    return k < kMaxRecords ? records[k].load(std::memory_order_acquire) : nullptr;
}

void UnregisterHookCore(HookCore& core) {
    for (std::atomic<HookCore*>& slot : records) {
        HookCore* expected = &core;
        if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return;
    }
}

} // namespace Vell

// The loader runs the callbacks of this section at every thread's end, in the
// plug-in's module as in a program that links the engine.
extern "C" __attribute__((section(".CRT$XLV"), used)) const PIMAGE_TLS_CALLBACK vellThreadEnding =
    Vell::ThreadEnding;
