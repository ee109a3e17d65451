#include "native/thread_hold.h"

#include "native/process_lifetime.h"

#include <windows.h>

#include <atomic>

namespace Vell {
namespace {

constexpr std::size_t kMaxHeld = 1024;
constexpr int kWaitRounds = 50;
constexpr std::uint64_t kSecondInstruction = 10; // jmp rax, after mov rax, imm64

// The held threads, and what was read of each; used only under the
// code-write lock.
struct HeldThread {
    HANDLE handle;
    bool suspended;
    bool read;
    bool started; // past its start: it can stop whoever else is held
    std::uint64_t rip;
    std::uint64_t rsp;
    std::uint64_t stackEnd; // end of the committed stack above rsp
    std::uint64_t moveTo;   // a new rip set after the write, or 0
};
HeldThread held[kMaxHeld];
std::size_t heldCount = 0;

std::atomic<std::uint64_t> holds{0};

constexpr ACCESS_MASK kThreadAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT |
                                      THREAD_SET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION;

// The system's walk over one process's threads: a handle to each in turn,
// far cheaper than a snapshot of every process's.
using NextThreadFn = LONG(NTAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access,
                                  ULONG attributes, ULONG flags, PHANDLE next);

// The system's query of a thread's basic information (what GetThreadId reads
// its id from): its id and where its thread block lies, in one round trip.
struct ThreadBasics {
    LONG exitStatus;
    void* teb;
    void* process;
    void* thread; // the thread's id
    ULONG_PTR affinity;
    LONG priority;
    LONG basePriority;
};
using QueryThreadFn = LONG(NTAPI*)(HANDLE thread, ULONG what, void* out, ULONG size,
                                   ULONG* written);
constexpr ULONG kThreadBasicInformation = 0;
// The thread block's pointer to the thread's own TLS slots, set by the
// thread itself as its start runs the loader's thread start-up.
constexpr std::size_t kTebTlsPointer = 0x58;

// Looked up before the code-write lock is taken, and kept: the lookup takes
// the loader's lock, which a thread running a DllMain or a TLS callback holds
// while it may call a hooked function that needs the code-write lock. (A C++
// static's one-time guard would allocate, and crash when that fails.)
std::atomic<NextThreadFn> nextThread{nullptr};
std::atomic<QueryThreadFn> queryThread{nullptr};

void LookUpWhatHoldsNeed() {
    if (nextThread.load(std::memory_order_acquire)) return;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return;
    queryThread.store(
        reinterpret_cast<QueryThreadFn>(GetProcAddress(ntdll, "NtQueryInformationThread")),
        std::memory_order_release);
    nextThread.store(reinterpret_cast<NextThreadFn>(GetProcAddress(ntdll, "NtGetNextThread")),
                     std::memory_order_release);
}

// Opens every thread of the process, the caller's among them, before any
// is held. The walk is the system's (every Windows since Vista has it);
// without it no thread is held, and the write goes on as it would unheld.
void OpenThreads() {
    heldCount = 0;
    const NextThreadFn next = nextThread.load(std::memory_order_acquire);
    if (!next) return;
    HANDLE thread = nullptr;
    for (HANDLE found; heldCount < kMaxHeld &&
                       next(GetCurrentProcess(), thread, kThreadAccess, 0, 0, &found) == 0;) {
        held[heldCount] = HeldThread{};
        held[heldCount++].handle = thread = found;
    }
}

void CloseThreads() {
    for (std::size_t k = 0; k < heldCount; ++k)
        CloseHandle(held[k].handle);
    heldCount = 0;
}

void Resume() {
    for (std::size_t k = 0; k < heldCount; ++k)
        if (held[k].suspended) ResumeThread(held[k].handle);
}

// The end of the committed, readable memory from `rsp` on within its
// stack's allocation: the whole of the stack in use above the thread's
// place, however deep the calls below a return site (the system's own
// query, which takes no lock a held thread can own).
std::uint64_t CommittedStackEnd(std::uint64_t rsp) {
    std::uint64_t end = rsp;
    void* allocation = nullptr;
    for (;;) {
        MEMORY_BASIC_INFORMATION region{};
        if (!VirtualQuery(reinterpret_cast<void*>(end), &region, sizeof region) ||
            region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) ||
            (allocation && region.AllocationBase != allocation))
            return end;
        allocation = region.AllocationBase;
        end = reinterpret_cast<std::uint64_t>(region.BaseAddress) + region.RegionSize;
    }
}

struct TlsRead {
    std::uint64_t at;
    std::uint64_t value;
};

__attribute__((noinline)) void ReadTlsPointer(TlsRead* read) {
    read->value = *reinterpret_cast<const volatile std::uint64_t*>(read->at);
}

// Whether the thread is past its start: its thread block is known and its
// TLS slots are set, which the thread does itself once it runs. One that is
// not may be a thread being made, which cannot reach its stop while its
// maker is held (Wine). `isSelf` is set for the calling thread.
bool HasStarted(HANDLE thread, DWORD self, bool* isSelf) {
    const QueryThreadFn query = queryThread.load(std::memory_order_acquire);
    ThreadBasics basics{};
    if (!query || query(thread, kThreadBasicInformation, &basics, sizeof basics, nullptr) != 0) {
        *isSelf = GetThreadId(thread) == self;
        return false;
    }
    *isSelf = reinterpret_cast<ULONG_PTR>(basics.thread) == self;
    if (!basics.teb) return false;
    TlsRead read{reinterpret_cast<std::uint64_t>(basics.teb) + kTebTlsPointer, 0};
    __try {
        ReadTlsPointer(&read);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        return false; // gone meanwhile: no telling
    }
    return read.value != 0;
}

// Reads where a suspended thread stands; waits for it to be stopped for real.
void ReadThread(HeldThread& t) {
    alignas(16) CONTEXT context;
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(t.handle, &context)) return;
    t.read = true;
    t.rip = context.Rip;
    t.rsp = context.Rsp;
    t.stackEnd = CommittedStackEnd(t.rsp);
}

// Suspends each thread but the caller, newest first. A thread being made
// cannot reach its stop while its maker is held (Wine), and the walk lists
// makers before the threads they make: one that has not started yet is read
// at once, before its maker is suspended. The others are read after all are
// suspended, so that their stops, each a wake-up of the thread, overlap
// instead of following one another. One that cannot be suspended is not
// held, and not moved.
void HoldAndReadThreads() {
    const DWORD self = GetCurrentThreadId();
    for (std::size_t k = heldCount; k-- > 0;) {
        HeldThread& t = held[k];
        bool isSelf = false;
        t.started = HasStarted(t.handle, self, &isSelf);
        t.suspended = !isSelf && SuspendThread(t.handle) != static_cast<DWORD>(-1);
        if (t.suspended && !t.started) ReadThread(t);
    }
    for (std::size_t k = heldCount; k-- > 0;)
        if (held[k].suspended && held[k].started) ReadThread(held[k]);
}

struct StackScan {
    std::uint64_t from, to;   // the words scanned
    std::uint64_t begin, end; // a return address in (begin, end) counts
    bool found;
};

__attribute__((noinline)) void ScanWords(StackScan* scan) {
    for (std::uint64_t at = scan->from & ~7ull; at + 8 <= scan->to; at += 8) {
        const std::uint64_t word = *reinterpret_cast<const volatile std::uint64_t*>(at);
        if (word > scan->begin && word < scan->end) {
            scan->found = true;
            return;
        }
    }
}

// Whether the held thread's stack holds an address inside the bytes past
// the first of [begin, end): the return site of a call made from them. A
// word that only looks like one makes the write wait all the same.
bool ReturnsInto(const HeldThread& t, std::uint64_t begin, std::uint64_t end) {
    if (t.stackEnd <= t.rsp) return false;
    StackScan scan{t.rsp, t.stackEnd, begin, end, false};
    __try {
        ScanWords(&scan);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        return true; // an unreadable stack: no telling, so wait
    }
    return scan.found;
}

// Whether a held thread stopped in a whole copy's original body can go on
// in the copy: none of its registers, and no word of its stack, names an
// address in the original's copied range past its entry. One that does (a
// switch table's base, taken by a `lea` before the stop) would lead it back
// into the original, and from there into the patch: it is waited for
// instead. The entry itself leads through the patch, as any call does.
bool CanGoOnInCopy(const HeldThread& t, std::uint64_t begin, std::uint64_t copyEnd) {
    alignas(16) CONTEXT context;
    // Wine counts rbp among the control registers: with the integer ones
    // alone it is left unread.
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    if (!GetThreadContext(t.handle, &context)) return false;
    const DWORD64 registers[] = {context.Rax, context.Rcx, context.Rdx, context.Rbx, context.Rbp,
                                 context.Rsi, context.Rdi, context.R8,  context.R9,  context.R10,
                                 context.R11, context.R12, context.R13, context.R14, context.R15};
    for (const DWORD64 value : registers)
        if (value > begin && value < copyEnd) return false;
    return !ReturnsInto(t, begin, copyEnd);
}

enum class Plan { Write, Wait, TakeShorter };

// Works out where each held thread inside the edit's bytes goes: Wait when
// one is there (or returns there) that cannot be moved; TakeShorter when a
// return site lies in the bytes past the shorter patch the edit offers and
// none in its own, whatever else would make this edit wait: that form's
// write makes its own checks.
Plan PlanMoves(const CodeEdit& edit) {
    const std::uint64_t begin = edit.destination;
    const std::uint64_t end = begin + edit.count;
    const ThreadMoves& moves = edit.moves;
    const std::uint64_t shorterEnd =
        moves.shorter && moves.shorter < edit.count ? begin + moves.shorter : 0;
    const std::uint64_t guard = moves.waitBefore;
    const bool whole = moves.into && moves.into->whole;
    bool wait = false, pastShorter = false, intoShorter = false;
    for (std::size_t k = 0; k < heldCount; ++k) {
        HeldThread& t = held[k];
        if (!t.read) continue;
        // Taking a patch off puts the function's own bytes back: a return
        // into them finds its instruction again (and none can lie inside a
        // jump: such a word only looks like one).
        if (!moves.detour && ReturnsInto(t, begin, end)) {
            wait = true;
            if (!shorterEnd) break;
            if (ReturnsInto(t, begin, shorterEnd))
                intoShorter = true;
            else
                pastShorter = true;
            continue;
        }
        // Return sites in the body, where it comes back into the patched
        // bytes, wait: a return address cannot be moved (a word that only
        // looks like one may be data).
        if (guard > end && ReturnsInto(t, end - 1, guard)) {
            wait = true;
            continue;
        }
        bool waits = false;
        for (std::size_t r = 0; r < moves.waitInCount && !waits; ++r) {
            const CodeRange& in = moves.waitIn[r];
            waits = (t.rip >= in.begin && t.rip < in.end) || ReturnsInto(t, in.begin - 1, in.end);
        }
        if (waits) {
            wait = true;
            continue;
        }
        std::uint64_t to = 0;
        const bool inHead = t.rip >= begin && t.rip < end;
        // A whole copy has every instruction of the original's copied range
        // at the same offset: a thread stopped in the body goes there too,
        // so that it never runs on into the patch from the original; one
        // that carries an address of the original with it, in its first
        // bytes or its body, is not moved.
        if (moves.into && (inHead || (whole && t.rip >= end && t.rip < moves.into->copyEnd)))
            to = MovedIntoSlot(*moves.into, begin, t.rip);
        if (whole && to && !CanGoOnInCopy(t, begin, moves.into->copyEnd)) to = 0;
        if (!inHead) {
            if (!to && guard > end && t.rip >= end && t.rip < guard) {
                wait = true;
                continue;
            }
            t.moveTo = to;
            continue;
        }
        if (moves.detour && t.rip == begin + kSecondInstruction) to = moves.detour;
        // At a 12-byte patch's first instruction the function's own runs.
        if (!to && !(moves.detour && t.rip == begin)) {
            wait = true;
            continue;
        }
        t.moveTo = to;
    }
    if (pastShorter && !intoShorter) return Plan::TakeShorter;
    return wait ? Plan::Wait : Plan::Write;
}

// Sets the planned rip of each thread to be moved, after the write. Its
// context is read again for that: what a system counts as its control
// registers differs (Wine's take rbp too), so only the system's own copy is
// written back. One whose context cannot be set runs on at its old place.
void ApplyMoves() {
    for (std::size_t k = 0; k < heldCount; ++k) {
        HeldThread& t = held[k];
        if (!t.moveTo) continue;
        alignas(16) CONTEXT context;
        context.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(t.handle, &context)) {
            context.Rip = t.moveTo;
            SetThreadContext(t.handle, &context);
        }
        t.moveTo = 0;
    }
}

void ForgetMoves() {
    for (std::size_t k = 0; k < heldCount; ++k)
        held[k].moveTo = 0;
}

// One hold: every edit still Busy that no thread is inside is made.
// Returns how many are still Busy.
std::size_t MakeEditsOnce(CodeEdit* edits, std::size_t count) {
    OpenThreads();
    HoldAndReadThreads();
    holds.fetch_add(1, std::memory_order_relaxed);
    std::size_t busy = 0;
    for (std::size_t e = 0; e < count; ++e) {
        CodeEdit& edit = edits[e];
        if (edit.result != CodeWrite::Busy) continue;
        const Plan plan = PlanMoves(edit);
        if (plan != Plan::Write) {
            ForgetMoves();
            if (plan == Plan::TakeShorter)
                edit.result = CodeWrite::ReturnSite;
            else
                ++busy;
            continue;
        }
        edit.result =
            ReplaceCodeBytesLocked(edit.destination, edit.expected, edit.source, edit.count);
        if (edit.result == CodeWrite::Written) {
            ApplyMoves();
            continue;
        }
        ForgetMoves();
        // Bytes found to be those this write makes were made first by
        // another call through the same detour (a bare patch taken off or
        // put back on another thread), and with the threads held as they
        // are now: the write is done, with nothing written and no thread
        // moved. Judged after the hold is over, they could have changed
        // again meanwhile and be taken for another module's.
        if (edit.result == CodeWrite::NotOurs &&
            CodeHolds(edit.destination, edit.source, edit.count))
            edit.result = CodeWrite::Written;
    }
    Resume();
    CloseThreads();
    return busy;
}

} // namespace

void ReplaceCodeBytesHoldingThreads(CodeEdit* edits, std::size_t count) {
    if (count == 0) return;
    bool written = false;
    LookUpWhatHoldsNeed();
    LockCodeWrites();
    for (std::size_t e = 0; e < count; ++e)
        edits[e].result = CodeWrite::Busy;
    for (int round = 0; round < kWaitRounds; ++round) {
        if (round > 0) Sleep(1);
        if (MakeEditsOnce(edits, count) == 0) break;
    }
    for (std::size_t e = 0; e < count; ++e)
        written |= edits[e].result == CodeWrite::Written;
    UnlockCodeWrites();
    if (written) PinPluginModule();
}

CodeWrite ReplaceCodeBytesHoldingThreads(std::uint64_t destination, const void* expected,
                                         const void* source, std::size_t count,
                                         const ThreadMoves& moves) {
    CodeEdit edit;
    edit.destination = destination;
    edit.expected = expected;
    edit.source = source;
    edit.count = count;
    edit.moves = moves;
    ReplaceCodeBytesHoldingThreads(&edit, 1);
    return edit.result;
}

std::uint64_t ThreadHoldCount() {
    return holds.load(std::memory_order_relaxed);
}

} // namespace Vell
