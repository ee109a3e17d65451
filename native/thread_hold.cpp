#include "native/thread_hold.h"

#include "native/process_lifetime.h"

#include <windows.h>

namespace Vell {
namespace {

constexpr std::size_t kMaxHeld = 1024;
constexpr int kWaitRounds = 50;
constexpr std::uint64_t kSecondInstruction = 10; // jmp rax, after mov rax, imm64

// The held threads' handles; used only under the code-write lock.
HANDLE held[kMaxHeld];
std::size_t heldCount = 0;

constexpr ACCESS_MASK kThreadAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT |
                                      THREAD_SET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION;

// The system's walk over one process's threads: a handle to each in turn,
// far cheaper than a snapshot of every process's.
using NextThreadFn = LONG(NTAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access,
                                  ULONG attributes, ULONG flags, PHANDLE next);

// Looked up on each use (under the code-write lock, before any thread is
// held): a C++ static's one-time guard allocates, and crashes when that
// fails.
NextThreadFn NextThread() {
    return reinterpret_cast<NextThreadFn>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtGetNextThread"));
}

// Opens every thread of the process, the caller's among them, before any
// is held. The walk is the system's (every Windows since Vista has it);
// without it no thread is held, and the write goes on as it would unheld.
void OpenThreads() {
    heldCount = 0;
    const NextThreadFn next = NextThread();
    if (!next) return;
    HANDLE thread = nullptr;
    for (HANDLE found; heldCount < kMaxHeld &&
                       next(GetCurrentProcess(), thread, kThreadAccess, 0, 0, &found) == 0;)
        held[heldCount++] = thread = found;
}

void CloseThreads() {
    for (std::size_t k = 0; k < heldCount; ++k)
        CloseHandle(held[k]);
    heldCount = 0;
}

// Suspends each but the caller; one that cannot be suspended is not held,
// and not moved.
void Hold(bool* suspended) {
    const DWORD self = GetCurrentThreadId();
    for (std::size_t k = 0; k < heldCount; ++k)
        suspended[k] =
            GetThreadId(held[k]) != self && SuspendThread(held[k]) != static_cast<DWORD>(-1);
}

void Resume(const bool* suspended) {
    for (std::size_t k = 0; k < heldCount; ++k)
        if (suspended[k]) ResumeThread(held[k]);
}

// Moves each held thread stopped in [begin, end) as `moves` says; false
// when one is there that cannot be moved.
bool MoveThreads(const bool* suspended, std::uint64_t begin, std::uint64_t end,
                 const ThreadMoves& moves) {
    bool clear = true;
    for (std::size_t k = 0; k < heldCount; ++k) {
        if (!suspended[k]) continue;
        alignas(16) CONTEXT context;
        context.ContextFlags = CONTEXT_CONTROL;
        // Waits for the thread to be stopped for real.
        if (!GetThreadContext(held[k], &context)) continue;
        if (context.Rip < begin || context.Rip >= end) continue;
        std::uint64_t to = 0;
        if (moves.into) to = MovedIntoSlot(*moves.into, begin, context.Rip);
        if (moves.detour && context.Rip == begin + kSecondInstruction) to = moves.detour;
        if (!to && !(moves.detour && context.Rip == begin)) {
            clear = false;
            continue;
        }
        if (!to) continue; // at the patch's first instruction: the function's own will run
        context.Rip = to;
        if (!SetThreadContext(held[k], &context)) clear = false;
    }
    return clear;
}

} // namespace

CodeWrite ReplaceCodeBytesHoldingThreads(std::uint64_t destination, const void* expected,
                                         const void* source, std::size_t count,
                                         const ThreadMoves& moves) {
    CodeWrite result = CodeWrite::Busy;
    LockCodeWrites();
    for (int round = 0; round < kWaitRounds && result == CodeWrite::Busy; ++round) {
        if (round > 0) Sleep(1);
        OpenThreads();
        bool suspended[kMaxHeld];
        Hold(suspended);
        if (MoveThreads(suspended, destination, destination + count, moves))
            result = ReplaceCodeBytesLocked(destination, expected, source, count);
        Resume(suspended);
        CloseThreads();
    }
    UnlockCodeWrites();
    if (result == CodeWrite::Written) PinPluginModule();
    return result;
}

} // namespace Vell
