// Hook records under calls on several threads, through functions compiled
// for the MSVC ABI (tests/shapes): which calls run their callbacks together,
// a claim left by a killed thread whose id is reused, a wait that cannot
// hang, and the writes made while other threads stand where they must not
// be written under (deep in a call made from the first bytes, holding the
// loader's lock), and the functions no form can hook.
#include "hook_callbacks.h"
#include "native/code_batch.h"
#include "native/inline_hook.h"
#include "plugin_log.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vell;

using ShapeFn = int (*)(volatile int*, int);
using ShapeHook = InlineHook<int(volatile int*, int)>;
using Slots = Forwarded<ShapeHook>;
using OtherSlots = Forwarded<ShapeHook, 1>;

ShapeHook* firstRecord;
std::atomic<long> firstEntries{0};
int FirstDetour(volatile int* p, int n) {
    firstEntries.fetch_add(1, std::memory_order_relaxed);
    return firstRecord->Run(p, n);
}
ShapeHook* secondRecord;
int SecondDetour(volatile int* p, int n) {
    return secondRecord->Run(p, n);
}

std::wstring BesideProgram(const wchar_t* file) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.find_last_of(L'\\') + 1) + file;
}

ShapeFn Shape(const char* name) {
    static HMODULE module = LoadLibraryW(BesideProgram(L"msvc_shapes.dll").c_str());
    return module ? reinterpret_cast<ShapeFn>(GetProcAddress(module, name)) : nullptr;
}

// A thread whose end is waited for with a bound.
struct Bounded {
    std::atomic<bool> done{false};
    std::thread thread;
    template <class F>
    explicit Bounded(F body)
        : thread([this, body] {
              body();
              done = true;
          }) {}
};

// A thread that is not back within the bound has hung: the test cannot end
// cleanly (the process's exit would wait on the same locks), so it ends the
// process, failing.
void JoinOrEnd(Bounded& t, const char* what, DWORD ms = 20000) {
    for (DWORD waited = 0; !t.done; ++waited) {
        if (waited >= ms) {
            std::printf("%s did not come back within %lu ms: hung\n", what, ms);
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        Sleep(1);
    }
    t.thread.join();
}

// One call of a shape with a scratch array of its own, set up so that
// each call does the same work.
struct CompiledRow {
    const char* name;
    HookForm form;
    int (*call)(ShapeFn f, volatile int* scratch);
};

int Plain(ShapeFn f, volatile int* s) {
    s[0] = 4;
    return f(s, 3);
}
int CountUp(ShapeFn f, volatile int* s) {
    s[0] = 0;
    return f(s, 1);
}
int OnePass(ShapeFn f, volatile int* s) {
    s[0] = 2;
    s[1] = 5;
    s[2] = 6;
    s[3] = 7;
    s[4] = 9;
    return f(s, 1);
}

const CompiledRow trampolineRows[] = {
    {"NullCheckReturnsZero", HookForm::Patch, Plain},
    {"CatchesItsOwnFault", HookForm::Relay, Plain},
    {"CountTo20000AtEntry", HookForm::WholeCopy, CountUp},
};
// Larger than a whole copy is made of, with a loop back into its first
// bytes: no form leaves every thread safe. The first begins with a one-byte
// instruction (push rsi), the second with a longer one: the same answer.
const CompiledRow refusedRows[] = {
    {"PushThenLargeLoop", HookForm::Refused, OnePass},
    {"LargeLoopWithAFrame", HookForm::Refused, OnePass},
};

// Installs `hook` on the row's shape with the slots' forwarders, calls run
// as `calls` says; the row's form is checked.
template <class S = Slots>
ShapeFn InstallRow(ShapeHook& hook, const CompiledRow& row, CallsAtOnce calls) {
    const ShapeFn f = Shape(row.name);
    if (!f) return nullptr;
    typename ShapeHook::Callbacks callbacks = S::Callbacks();
    callbacks.calls = calls;
    hook.Install(reinterpret_cast<std::uint64_t>(f), row.name, callbacks);
    EXPECT_TRUE(hook.Installed());
    EXPECT_EQ(hook.Form(), row.form) << HookFormName(hook.Form());
    return f;
}

// Runs `calls` calls of the row on this thread and as many on another:
// how many gave another result than `expected`.
long WrongOfTwoThreads(const CompiledRow& row, ShapeFn f, int expected, long calls) {
    std::atomic<long> wrong{0};
    auto run = [&] {
        volatile int scratch[16] = {};
        for (long k = 0; k < calls; ++k)
            if (row.call(f, scratch) != expected) wrong.fetch_add(1);
    };
    Bounded other(run);
    run();
    JoinOrEnd(other, "the other caller");
    return wrong;
}

int Unhooked(const CompiledRow& row) {
    volatile int scratch[16] = {};
    return row.call(Shape(row.name), scratch);
}

// Callbacks safe on two threads: each thread's calls run them, and the two
// threads' first calls are inside them at the same moment.
TEST(CallsAtOnce, PerThreadCallbacksRunOnEveryThreadTogetherInEveryForm) {
    for (const CompiledRow& row : trampolineRows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(Shape(row.name), nullptr);
        const int expected = Unhooked(row);
        const long calls = row.call == CountUp ? 2000 : 200000;
        ShapeHook hook(FirstDetour, &firstRecord);
        Slots::Reset();
        std::atomic<long> befores{0}, afters{0};
        // Each thread's first call: the first to arrive waits inside its
        // callback for the other (then shuts the door, so that a late one does
        // not count); the second, arriving while the first waits, has met it.
        std::atomic<int> arrived{0};
        std::atomic<bool> met{false};
        static int generation = 0;
        const int now = ++generation;
        Slots::before = [&, now](volatile int*&, int&) {
            static thread_local int seen = 0;
            befores.fetch_add(1, std::memory_order_relaxed);
            if (seen == now) return;
            seen = now;
            const int order = ++arrived;
            if (order == 2) met = true;
            if (order != 1) return;
            for (int waited = 0; arrived == 1 && waited < 5000; ++waited)
                Sleep(1);
            int alone = 1;
            arrived.compare_exchange_strong(alone, 100);
        };
        Slots::after = [&](int r) {
            afters.fetch_add(1, std::memory_order_relaxed);
            return r;
        };
        const ShapeFn f = InstallRow(hook, row, CallsAtOnce::PerThread);
        EXPECT_EQ(WrongOfTwoThreads(row, f, expected, calls), 0);
        EXPECT_TRUE(met) << "the other thread's call never ran its before-callback meanwhile";
        EXPECT_EQ(befores, 2 * calls) << "calls that ran without their callbacks";
        EXPECT_EQ(afters, 2 * calls);
    }
}

// Callbacks that change process-wide state: every call that enters the
// detour runs them, never two at once, from its before-callback to the end of
// its after-callback.
void OneAtATimeThroughTwoThreads(const CompiledRow& row, long calls) {
    SCOPED_TRACE(row.name);
    ASSERT_NE(Shape(row.name), nullptr);
    const int expected = Unhooked(row);
    ShapeHook hook(FirstDetour, &firstRecord);
    Slots::Reset();
    std::atomic<long> befores{0}, afters{0}, overlaps{0};
    std::atomic<bool> busy{false};
    Slots::before = [&](volatile int*&, int&) {
        befores.fetch_add(1, std::memory_order_relaxed);
        if (busy.exchange(true)) ++overlaps;
    };
    // What the before-callback began (a swap) ends in the after-callback.
    Slots::after = [&](int r) {
        afters.fetch_add(1, std::memory_order_relaxed);
        for (int k = 0; k < 100; ++k)
            __builtin_ia32_pause();
        busy = false;
        return r;
    };
    const ShapeFn f = InstallRow(hook, row, CallsAtOnce::OneAtATime);
    firstEntries = 0;
    EXPECT_EQ(WrongOfTwoThreads(row, f, expected, calls), 0);
    EXPECT_EQ(overlaps, 0) << "two threads' callbacks ran at once";
    EXPECT_EQ(befores, firstEntries) << "calls that entered the detour ran without callbacks";
    EXPECT_EQ(afters, befores);
    EXPECT_EQ(firstEntries, 2 * calls);
    std::printf("%s: %ld of %ld calls entered the detour\n", row.name, firstEntries.load(),
                2 * calls);
}

TEST(CallsAtOnce, OneAtATimeCallbacksRunForEveryCallNeverTwoAtOnce) {
    for (const CompiledRow& row : trampolineRows)
        OneAtATimeThroughTwoThreads(row, row.call == CountUp ? 2000 : 100000);
}

// A call inside its record that calls the function again on its own thread
// (from its before-callback) runs that call alone, of either kind.
TEST(CallsAtOnce, ACallFromInsideOnTheSameThreadRunsAloneOfEitherKind) {
    const CompiledRow& row = trampolineRows[0];
    const int expected = Unhooked(row);
    for (CallsAtOnce calls : {CallsAtOnce::OneAtATime, CallsAtOnce::PerThread}) {
        SCOPED_TRACE(static_cast<int>(calls));
        ShapeHook hook(FirstDetour, &firstRecord);
        Slots::Reset();
        int befores = 0, inner = -1;
        ShapeFn f = nullptr;
        Slots::before = [&](volatile int*& p, int& n) {
            if (++befores == 1) inner = f(p, n);
        };
        f = InstallRow(hook, row, calls);
        volatile int scratch[16] = {};
        EXPECT_EQ(row.call(f, scratch), expected);
        EXPECT_EQ(inner, expected);
        EXPECT_EQ(befores, 1) << "the inner call ran the callbacks too";
        EXPECT_EQ(row.call(f, scratch), expected);
        EXPECT_EQ(befores, 2) << "the next call runs them again";
    }
}

// The call a thread waits for may itself wait for that thread (a lock of
// the game's, here an event the waiting thread sets once its call is done):
// after its bounded wait the waiting call runs alone, says so, and both go
// on.
TEST(CallsAtOnce, ACallWaitingForOneThatWaitsForItRunsAloneAfterItsBound) {
    const CompiledRow& row = trampolineRows[0];
    const int expected = Unhooked(row);
    ShapeHook hook(FirstDetour, &firstRecord);
    Slots::Reset();
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> firstInside{false};
    std::atomic<int> befores{0};
    DWORD firstWait = WAIT_FAILED;
    Slots::before = [&](volatile int*&, int&) {
        if (++befores > 1) return;
        firstInside = true;
        firstWait = WaitForSingleObject(done, 20000);
    };
    const ShapeFn f = InstallRow(hook, row, CallsAtOnce::OneAtATime);
    testlog::Clear();
    int firstResult = 0, secondResult = 0;
    Bounded first([&] {
        volatile int scratch[16] = {};
        firstResult = row.call(f, scratch);
    });
    while (!firstInside)
        Sleep(1);
    ULONGLONG waited = 0;
    Bounded second([&] {
        volatile int scratch[16] = {};
        const ULONGLONG since = GetTickCount64();
        secondResult = row.call(f, scratch);
        waited = GetTickCount64() - since;
        SetEvent(done);
    });
    JoinOrEnd(second, "the waiting call");
    JoinOrEnd(first, "the call it waited for");
    CloseHandle(done);
    EXPECT_EQ(firstWait, WAIT_OBJECT_0);
    EXPECT_EQ(firstResult, expected);
    EXPECT_EQ(secondResult, expected);
    EXPECT_EQ(befores, 1) << "the waiting call ran alone";
    EXPECT_GE(waited + 20, kTurnWaitMs) << "it waited its bound first";
    const auto lines = testlog::Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("hook engine: a call of NullCheckReturnsZero waited more than 1000 ms") !=
               std::string::npos;
    }));
}

// This thread pinned to the first processor the process may use, with
// `count` busy threads pinned there too, until the end of the scope: the
// threads stopped and the affinity restored on every path out.
struct SharedProcessor {
    explicit SharedProcessor(int count) {
        DWORD_PTR process = 0, system = 0;
        if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || !process) return;
        processor = process & (~process + 1);
        previous = SetThreadAffinityMask(GetCurrentThread(), processor);
        if (!previous) return;
        for (int k = 0; k < count; ++k) {
            HANDLE t = CreateThread(nullptr, 0, Spin, this, CREATE_SUSPENDED, nullptr);
            if (!t) return;
            spinners.push_back(t);
            if (!SetThreadAffinityMask(t, processor)) return;
            ResumeThread(t);
        }
        ready = true;
    }
    ~SharedProcessor() {
        busy = false;
        for (HANDLE t : spinners) {
            ResumeThread(t); // one left suspended by a failed start
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
        if (previous) SetThreadAffinityMask(GetCurrentThread(), previous);
    }
    SharedProcessor(const SharedProcessor&) = delete;
    SharedProcessor& operator=(const SharedProcessor&) = delete;
    bool Ready() const { return ready; }

    static DWORD WINAPI Spin(void* self) {
        while (static_cast<SharedProcessor*>(self)->busy.load(std::memory_order_relaxed))
            ;
        return 0;
    }

    std::atomic<bool> busy{true};
    bool ready = false;
    DWORD_PTR processor = 0, previous = 0;
    std::vector<HANDLE> spinners;
};
// Enough that the yields of a wait of 64 spins outlast the bound.
constexpr int kBusyThreads = 8;

// A thread killed inside a call leaves its claim; a new thread given its id
// is not its owner: the claim is taken back, and calls on every thread run
// their callbacks again.
std::atomic<bool> waitingToBeKilled{false};

TEST(CallsAtOnce, AClaimOfAKilledThreadIsTakenBackThoughItsIdIsReused) {
    for (const CompiledRow& row : trampolineRows) {
        if (row.form == HookForm::Relay) continue; // the same claim as the 12-byte form
        SCOPED_TRACE(row.name);
        const int expected = Unhooked(row);
        ShapeHook hook(FirstDetour, &firstRecord);
        Slots::Reset();
        std::atomic<long> befores{0};
        Slots::before = [&](volatile int*&, int& n) {
            ++befores;
            if (n != -5) return;
            waitingToBeKilled = true;
            for (;;)
                Sleep(1);
        };
        const ShapeFn f = InstallRow(hook, row, CallsAtOnce::OneAtATime);
        waitingToBeKilled = false;
        HANDLE killed = CreateThread(
            nullptr, 0,
            [](void* fn) -> DWORD {
                volatile int scratch[16] = {};
                return static_cast<DWORD>(reinterpret_cast<ShapeFn>(fn)(scratch, -5));
            },
            reinterpret_cast<void*>(f), 0, nullptr);
        ASSERT_NE(killed, nullptr);
        const DWORD id = GetThreadId(killed);
        while (!waitingToBeKilled)
            Sleep(0);
        TerminateThread(killed, 0);
        WaitForSingleObject(killed, INFINITE);
        CloseHandle(killed);
        // Threads until one is given the killed thread's id; it waits, alive.
        // Each is made suspended, its id read, and let run to its end (or
        // its wait) from there: one ended while it starts would end holding
        // the loader's lock.
        struct Start {
            HANDLE release;
            bool keep;
        };
        Start start{CreateEventW(nullptr, TRUE, FALSE, nullptr), false};
        HANDLE reused = nullptr;
        for (int k = 0; k < 5000 && !reused; ++k) {
            start.keep = false;
            HANDLE t = CreateThread(
                nullptr, 0,
                [](void* s) -> DWORD {
                    const auto* how = static_cast<const Start*>(s);
                    return how->keep ? WaitForSingleObject(how->release, INFINITE) : 0;
                },
                &start, CREATE_SUSPENDED, nullptr);
            ASSERT_NE(t, nullptr) << GetLastError();
            start.keep = GetThreadId(t) == id;
            ResumeThread(t);
            if (start.keep) {
                reused = t;
                break;
            }
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
        if (!reused) {
            CloseHandle(start.release);
            GTEST_SKIP() << "the system gave no new thread the killed thread's id";
        }
        befores = 0;
        volatile int scratch[16] = {};
        long wrong = 0;
        {
            // The calls share their processor with busy threads, as on a
            // loaded machine: each yield of a waiting call then gives up
            // several whole time slices, and the dead owner must still be
            // noticed within the bound.
            // Not returned from when the load cannot be made: the thread of
            // the reused id below is still let go.
            const SharedProcessor loaded(kBusyThreads);
            EXPECT_TRUE(loaded.Ready()) << "no processor shared with busy threads";
            // The first call meets the dead thread's claim and must take it
            // back well within the bound, however long each yield lasts.
            const std::uint64_t before = GetTickCount64();
            if (row.call(f, scratch) != expected) ++wrong;
            const std::uint64_t firstCall = GetTickCount64() - before;
            EXPECT_LT(firstCall, kTurnWaitMs) << "the wait outlasted its bound";
            for (int k = 1; k < 20; ++k)
                if (row.call(f, scratch) != expected) ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(befores, 20) << "calls that met the dead thread's claim ran without callbacks";
        SetEvent(start.release);
        WaitForSingleObject(reused, INFINITE);
        CloseHandle(reused);
        CloseHandle(start.release);
    }
}

// A claim whose id is 0 but whose time is not (a release cleared the id
// and stopped, or was killed, before the time) is free: a later call takes
// it and runs its callbacks, with no wait for good.
TEST(CallsAtOnce, AClaimLeftHalfGivenBackIsTakenByTheNextCall) {
    for (const CompiledRow& row : trampolineRows) {
        if (row.form == HookForm::Relay) continue; // the same claim as the 12-byte form
        SCOPED_TRACE(row.name);
        const int expected = Unhooked(row);
        ShapeHook hook(FirstDetour, &firstRecord);
        Slots::Reset();
        std::atomic<long> befores{0};
        Slots::before = [&](volatile int*&, int&) { ++befores; };
        const ShapeFn f = InstallRow(hook, row, CallsAtOnce::OneAtATime);
        HookCore* core = nullptr;
        for (std::size_t k = 0; k < kHookRecordSlots && !core; ++k)
            if (RegisteredHookCore(k) &&
                RegisteredHookCore(k)->target == reinterpret_cast<std::uint64_t>(f))
                core = RegisteredHookCore(k);
        ASSERT_NE(core, nullptr);
        core->claim.words[1] = CurrentThreadIdentity().born | 1;
        int result = 0;
        Bounded caller([&] {
            volatile int scratch[16] = {};
            result = row.call(f, scratch);
        });
        JoinOrEnd(caller, "a call meeting a half given back claim");
        EXPECT_EQ(result, expected);
        EXPECT_EQ(befores, 1);
        EXPECT_EQ(core->claim.words[0], 0u) << "the claim is given back after the call";
    }
}

// A thread waiting about 96 KB below a call made from the first bytes
// (sub rsp, 28h; call) returns into the bytes the 12-byte patch replaces:
// the start-up batch must not write that under it, and takes the 5-byte
// relay, which leaves the return site (byte 9) alone. Waiting only a while,
// the thread may be gone by the hold, and either form is right.
TEST(CallsAtOnce, AStartUpWriteTakesTheRelayForAThreadReturningFromDeepBelowTheFirstBytes) {
    const ShapeFn f = Shape("CallsDeepFirst");
    ASSERT_NE(f, nullptr);
    const auto* code = reinterpret_cast<const std::uint8_t*>(f);
    const std::uint8_t shape[] = {0x48, 0x83, 0xEC, 0x28, 0xE8};
    ASSERT_EQ(0, std::memcmp(code, shape, sizeof shape)) << "the compiler emitted another shape";
    std::uint8_t original[12];
    std::memcpy(original, code, sizeof original);
    struct Row {
        const char* what;
        DWORD releaseAfterMs; // INFINITE: only once the batch is written
    };
    const Row rows[] = {{"parked 96 frames deep", INFINITE}, {"96 frames deep for 10 ms", 10}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        volatile int flag = 0;
        std::atomic<int> result{0};
        Bounded waiter([&] { result = f(&flag, 96); });
        Sleep(50); // at the bottom of the frames
        std::thread releaser([&] {
            if (row.releaseAfterMs == INFINITE) return;
            Sleep(row.releaseAfterMs);
            flag = 5;
        });
        {
            ShapeHook hook(FirstDetour, &firstRecord);
            OpenCodeBatch();
            hook.Install(reinterpret_cast<std::uint64_t>(f), "CallsDeepFirst", {});
            WriteCodeBatch();
            EXPECT_TRUE(hook.Installed());
            if (row.releaseAfterMs == INFINITE || hook.PatchLength() != 12) {
                EXPECT_EQ(hook.Form(), HookForm::Relay) << HookFormName(hook.Form());
                EXPECT_EQ(hook.PatchLength(), 5u);
                EXPECT_EQ(0, std::memcmp(code + 5, original + 5, sizeof original - 5))
                    << "the return site's bytes are the function's own";
            }
            flag = 5;
            JoinOrEnd(waiter, "the waiting thread");
            releaser.join();
            EXPECT_EQ(result, 6) << "the waiting thread came back to the function's own code";
            volatile int one = 1;
            EXPECT_EQ(f(&one, 0), 2) << "a call after the install";
        }
        EXPECT_EQ(0, std::memcmp(code, original, sizeof original));
    }
}

// push rax ; call rdx ; pop rcx ; ret: a call made from the first five
// bytes, its return site at byte 3, inside either patch, so that an install
// must wait for a thread parked in the callee. No compiler emits a call this
// early for the MSVC ABI (its frame comes first), so it is written here; the
// callee, a spin on *p that touches no stack, is called with the stack
// aligned. Its stub lies in memory of its own, padded with int3.
struct CallsAtByteOne {
    std::uint8_t* code = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    CallsAtByteOne() {
        std::memset(code, 0xCC, 0x1000);
        const std::uint8_t entry[] = {0x50, 0xFF, 0xD2, 0x59, 0xC3};
        // spin: cmp dword [rcx], 0 ; je spin ; mov eax, [rcx] ; ret
        const std::uint8_t spin[] = {0x83, 0x39, 0x00, 0x74, 0xFB, 0x8B, 0x01, 0xC3};
        std::memcpy(code, entry, sizeof entry);
        std::memcpy(code + 0x100, spin, sizeof spin);
    }
    CallsAtByteOne(const CallsAtByteOne&) = delete;
    CallsAtByteOne& operator=(const CallsAtByteOne&) = delete;
    ~CallsAtByteOne() { VirtualFree(code, 0, MEM_RELEASE); }
    using Fn = int (*)(volatile int*, void* callee);
    int Call(volatile int* p) const { return reinterpret_cast<Fn>(code)(p, code + 0x100); }
};

// A thread holding the loader's lock (as a DllMain or a TLS callback runs)
// calls a hooked function while an install holds the code-write lock
// through its rounds of waiting for a thread parked in a call made from its
// first bytes: neither may wait for the other (a call takes no lock).
TEST(CallsAtOnce, ACallHoldingTheLoaderLockAndAnInstallHoldingTheWriteLockBothGoOn) {
    using LockFn = LONG(NTAPI*)(ULONG flags, ULONG * disposition, ULONG_PTR * cookie);
    using UnlockFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto lockLoader = reinterpret_cast<LockFn>(GetProcAddress(ntdll, "LdrLockLoaderLock"));
    const auto unlockLoader =
        reinterpret_cast<UnlockFn>(GetProcAddress(ntdll, "LdrUnlockLoaderLock"));
    ASSERT_TRUE(lockLoader && unlockLoader);
    const CallsAtByteOne parkedIn;
    const CompiledRow& row = trampolineRows[0];
    const int expected = Unhooked(row);

    ShapeHook hooked(FirstDetour, &firstRecord);
    Slots::Reset();
    std::atomic<int> befores{0};
    Slots::before = [&](volatile int*&, int&) { ++befores; };
    const ShapeFn f = InstallRow(hooked, row, CallsAtOnce::OneAtATime);

    // The loader lock's holder is made first and waits for the install's
    // rounds, so that its call meets a write lock already taken.
    volatile int flag = 0;
    std::thread parked([&] { parkedIn.Call(&flag); });
    std::atomic<bool> go{false};
    int result = 0;
    Bounded loaderLockHolder([&] {
        while (!go)
            Sleep(0);
        ULONG_PTR cookie = 0;
        lockLoader(0, nullptr, &cookie);
        volatile int scratch[16] = {};
        result = row.call(f, scratch);
        unlockLoader(0, cookie);
    });
    Sleep(20);
    ShapeHook refused(SecondDetour, &secondRecord);
    const std::uint64_t holds = ThreadHoldCount();
    Bounded installer([&] {
        refused.Install(reinterpret_cast<std::uint64_t>(parkedIn.code), "CallsAtByteOne", {});
    });
    for (int waited = 0; ThreadHoldCount() < holds + 3 && waited < 5000; ++waited)
        Sleep(1);
    go = true;
    ASSERT_GE(ThreadHoldCount(), holds + 3) << "the install is waiting, round after round";
    JoinOrEnd(loaderLockHolder, "the call holding the loader lock");
    JoinOrEnd(installer, "the install");
    flag = 5;
    parked.join();
    EXPECT_FALSE(refused.Installed()) << "a thread stayed in a call made from its first bytes";
    EXPECT_EQ(result, expected);
    EXPECT_EQ(befores, 1);
}

// A function no form can hook is not hooked, whatever its first
// instruction: the record is refused with the trampoline's own reason (the
// one the check of a game build reports from the same plan), the log line
// says so, nothing is written, and calls on two threads run it unhooked. A
// bare patch there is lifted, its writes holding the other threads.
TEST(CallsAtOnce, AFunctionNoFormCanHookIsRefusedWithItsReason) {
    for (const CompiledRow& row : refusedRows) {
        SCOPED_TRACE(row.name);
        const ShapeFn f = Shape(row.name);
        ASSERT_NE(f, nullptr);
        const auto at = reinterpret_cast<std::uint64_t>(f);
        const auto detour = reinterpret_cast<std::uint64_t>(&FirstDetour);
        const int expected = Unhooked(row);
        std::uint8_t original[12];
        std::memcpy(original, reinterpret_cast<const void*>(f), sizeof original);
        testlog::Clear();
        ShapeHook hook(FirstDetour, &firstRecord);
        Slots::Reset();
        std::atomic<long> befores{0};
        Slots::before = [&](volatile int*&, int&) { ++befores; };
        hook.Install(at, row.name, Slots::Callbacks());
        EXPECT_FALSE(hook.Installed());
        EXPECT_EQ(hook.Form(), HookForm::Refused) << HookFormName(hook.Form());
        const EntryPlan plan = PlanEntryPatch(at, detour, PatchOwner::Record);
        EXPECT_EQ(plan.form, HookForm::Refused);
        EXPECT_EQ(plan.reason, plan.trampoline.reason);
        EXPECT_EQ(plan.reason, Refusal::BranchIntoHead) << RefusalText(plan.reason);
        EXPECT_EQ(hook.Reason(), plan.reason);
        const EntryPlan bare = PlanEntryPatch(at, detour, PatchOwner::Bare);
        EXPECT_EQ(bare.form, HookForm::Lifted) << HookFormName(bare.form);
        const std::string line = std::string("hook engine: ") + row.name +
                                 " cannot be relocated (" + RefusalText(plan.reason) +
                                 "); not hooked";
        const auto lines = testlog::Lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "[VELL] " + line), lines.end()) << line;
        EXPECT_EQ(0, std::memcmp(original, reinterpret_cast<const void*>(f), sizeof original));
        EXPECT_EQ(WrongOfTwoThreads(row, f, expected, 100000), 0);
        EXPECT_EQ(befores, 0);
    }
}

} // namespace
