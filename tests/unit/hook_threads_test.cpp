// The hook record under calls from two threads at once, and when a call
// leaves abnormally: a fault the caller catches, a Lua error a script catches.
#include "hook_callbacks.h"
#include "hook_targets.h"
#include "native/inline_hook.h"

#include <gtest/gtest.h>
#include <lua.hpp>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using namespace Vell;

// A detour is a plain function with no room for a context argument, so it finds its record through
// this global. Each test hands the pointer's address to the hook's constructor, and the detour
// reads it on every call.
InlineHook<int(int)>* twiceRecord;
int TwiceDetour(int v) {
    return twiceRecord->Run(v);
}
InlineHook<int(int)>* thriceRecord;
int ThriceDetour(int v) {
    return thriceRecord->Run(v);
}
InlineHook<int(const int*)>* readRecord;
int ReadDetour(const int* cell) {
    return readRecord->Run(cell);
}

// N selects a separate set of callbacks for one hook type, so two hooks of the same signature can
// be live together as 0 and 1. Callbacks are set after this returns, since it starts with a Reset.
// A failed ASSERT_TRUE leaves only this helper, not the test that called it.
template <int N = 0, class Hook> void InstallOn(Hook& hook, std::uint64_t target) {
    Forwarded<Hook, N>::Reset();
    InstallForwarded<N>(hook, target);
    ASSERT_TRUE(hook.Installed());
}

using UnaryHook = InlineHook<int(int)>;
using ReadHook = InlineHook<int(const int*)>;

DWORD ProtectionAt(std::uint64_t address) {
    // Zeroed first, so a failed query yields 0, which equals no PAGE_ constant.
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info);
    return info.Protect;
}

struct Counts {
    std::atomic<long> befores{0}, afters{0};
};

// The callbacks hold a reference to `counts`, so it must outlive every hooked call made while they
// are set.
template <int N> void Count(Counts& counts) {
    Forwarded<UnaryHook, N>::before = [&counts](int&) {
        // Relaxed order is enough: only the totals matter, and they are read after the threads are
        // joined.
        counts.befores.fetch_add(1, std::memory_order_relaxed);
    };
    Forwarded<UnaryHook, N>::after = [&counts](int r) {
        counts.afters.fetch_add(1, std::memory_order_relaxed);
        return r;
    };
}

constexpr long kCalls = 1000000;

// Calls `fn` kCalls times and counts results that are not `factor` times
// the argument.
long WrongResults(targets::UnaryFn volatile& fn, int factor) {
    // The volatile reference makes each pass load the function pointer again, so the compiler
    // cannot fold the call into a known result.
    long wrong = 0;
    // The mask keeps arguments within 0 to 65535, so the product cannot overflow an int. With k =
    // 65537 and factor 2 the argument is 1 and the expected result 2.
    for (long k = 0; k < kCalls; ++k)
        if (fn(static_cast<int>(k & 0xFFFF)) != factor * static_cast<int>(k & 0xFFFF)) ++wrong;
    return wrong;
}

TEST(HookThreads, TwoThreadsThroughOneHookedFunction) {
    const auto target = targets::Address(targets::twice);
    // Taken before the hook is installed, so the last check compares against the untouched page
    // while the hook is still in place.
    const DWORD protection = ProtectionAt(target);
    InlineHook<int(int)> hook(TwiceDetour, &twiceRecord);
    InstallOn(hook, target);
    Counts counts;
    Count<0>(counts);
    // Each thread writes only its own element, and the sum is read after both joins, so no lock is
    // needed.
    long wrong[2] = {};
    std::thread a([&] { wrong[0] = WrongResults(targets::twice, 2); });
    std::thread b([&] { wrong[1] = WrongResults(targets::twice, 2); });
    a.join();
    b.join();
    EXPECT_EQ(wrong[0] + wrong[1], 0);
    // A call ran its callbacks, or arrived while the other thread's call was
    // inside the record and went straight to the function.
    EXPECT_EQ(counts.befores.load(), counts.afters.load());
    // Without this lower bound, a run in which the callbacks were never called would pass, since 0
    // equals 0 above.
    EXPECT_GT(counts.befores.load(), 0);
    EXPECT_LE(counts.befores.load(), 2 * kCalls);
    std::printf("one function: %ld of %ld calls ran the callbacks, %ld went straight through\n",
                counts.befores.load(), 2 * kCalls, 2 * kCalls - counts.befores.load());
    EXPECT_EQ(ProtectionAt(target), protection);
}

TEST(HookThreads, TwoThreadsThroughTwoHookedFunctionsOnOnePage) {
    const auto first = targets::Address(targets::twice);
    const auto second = targets::Address(targets::thrice);
    // Dropping the low 12 bits leaves the number of a 4096-byte page: 0x5230 and 0x5FF0 both give
    // 5. On different pages the two hooks would not share one protection, and the test would prove
    // nothing.
    ASSERT_EQ(first >> 12, second >> 12) << "both functions on one page";
    const DWORD protection = ProtectionAt(first);
    InlineHook<int(int)> twiceHook(TwiceDetour, &twiceRecord);
    InlineHook<int(int)> thriceHook(ThriceDetour, &thriceRecord);
    InstallOn<0>(twiceHook, first);
    InstallOn<1>(thriceHook, second);
    Counts twiceCounts, thriceCounts;
    Count<0>(twiceCounts);
    Count<1>(thriceCounts);
    long wrong[2] = {};
    std::thread a([&] { wrong[0] = WrongResults(targets::twice, 2); });
    std::thread b([&] { wrong[1] = WrongResults(targets::thrice, 3); });
    a.join();
    b.join();
    EXPECT_EQ(wrong[0] + wrong[1], 0);
    // Each function has one caller: every call ran its own callbacks.
    EXPECT_EQ(twiceCounts.befores.load(), kCalls);
    EXPECT_EQ(thriceCounts.afters.load(), kCalls);
    EXPECT_EQ(ProtectionAt(first), protection);
}

// Another module re-protecting the page for writes of its own, as a mod or
// an anti-tamper layer may: RW for its write, then RX again.
struct Reprotector {
    // Freshly committed memory is zero-filled, so the first old bytes the tests read from it are
    // zeros. The allocation can fail, which is why each test checks `page` before using it.
    std::uint8_t* page = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READ));
    std::atomic<bool> stop{false};
    std::atomic<long> cycles{0};

    void Toggle() {
        DWORD previous;
        // VirtualProtect fails when it is given no place to store the old protection, so
        // `previous` is passed although its value is not used. Until the second call the page
        // cannot be executed.
        VirtualProtect(page, 4096, PAGE_READWRITE, &previous);
        VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &previous);
        ++cycles;
    }
    // MEM_RELEASE requires a size of 0. Threads that touch the page must be joined before this
    // runs.
    ~Reprotector() { VirtualFree(page, 0, MEM_RELEASE); }
};

// Busy-waits because Sleep is far too coarse for microseconds. Multiplying before dividing keeps
// the precision: at 10,000,000 ticks a second, 200 elapsed ticks give 200 * 1000000 / 10000000 =
// 20. A wait of 0 ends after one reading.
void SpinMicroseconds(long us) {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    do
        QueryPerformanceCounter(&now);
    while ((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart < us);
}

using CodeFn = int (*)();
__attribute__((noinline)) int CallCode(CodeFn f) {
    return f();
}
// Tells whether the call came back, whatever value it returned.
bool CallGuarded(CodeFn f) {
    __try {
        CallCode(f);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        return false;
    }
    return true;
}

// Each trial: the other module has made the page writable and puts its
// execute access back a moment later, while our write runs; from that
// put-back on, a thread runs code on the page until our write is over and a
// little after: it never faults, and the page is left as the module left it.
TEST(CodeWrites, AWriteLeavesThePageExecutableWhateverAnotherModuleDidMeanwhile) {
    Reprotector other;
    ASSERT_NE(other.page, nullptr);
    DWORD previous;
    VirtualProtect(other.page, 4096, PAGE_READWRITE, &previous);
    const std::uint8_t returnOne[] = {0xB8, 1, 0, 0, 0, 0xC3}; // mov eax, 1 ; ret
    std::memcpy(other.page + 0x800, returnOne, sizeof returnOne);
    VirtualProtect(other.page, 4096, PAGE_EXECUTE_READ, &previous);
    // The code that runs is at 0x800 and the bytes being replaced are at 0x100. They share the
    // page's protection but no bytes, so a fault in the runner can only come from lost execute
    // access.
    const auto code = reinterpret_cast<CodeFn>(other.page + 0x800);
    const auto at = reinterpret_cast<std::uint64_t>(other.page + 0x100);
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    long left = 0, faulted = 0, codeFaults = 0;
    for (int trial = 0; trial < 500; ++trial) {
        std::atomic<int> phase{0}; // 1: writable, 2: its protection put back
        std::atomic<bool> ourWriteDone{false};
        std::thread toggler([&] {
            DWORD was;
            VirtualProtect(other.page, 4096, PAGE_READWRITE, &was);
            phase = 1;
            // Moves the put-back across the write: 0 microseconds in trial 0, 4 in trial 1, up to
            // 196 in trial 49, then 0 again in trial 50. Each delay is tried ten times.
            SpinMicroseconds(trial % 50 * 4);
            VirtualProtect(other.page, 4096, PAGE_EXECUTE_READ, &was);
            phase = 2;
        });
        std::thread runner([&] {
            // Running the code earlier would fault on the module's own read-write protection and
            // be counted wrongly.
            while (phase != 2) {
            }
            while (!ourWriteDone)
                codeFaults += !CallGuarded(code);
            // These runs start after the write is known to be over, so they catch a protection
            // that was left wrong at its end.
            for (int k = 0; k < 100; ++k)
                codeFaults += !CallGuarded(code);
        });
        // Holds our write back until the page has been made writable. With a short delay the phase
        // may already be 2 here.
        while (phase == 0) {
        }
        // Read anew in each trial, because the page holds the new bytes after a successful write
        // and the earlier ones after an undone write.
        const std::uint8_t old[4] = {other.page[0x100], other.page[0x101], other.page[0x102],
                                     other.page[0x103]};
        // A fault is an accepted outcome here, since the module may take write access away during
        // the copy. It is only counted for the printed summary.
        if (ReplaceCodeBytes(at, old, bytes, sizeof bytes) == CodeWrite::Faulted) ++faulted;
        // Joined before the flag is set, so the runner is not released until the protection has
        // been put back. Both threads are finished before the protection is checked.
        toggler.join();
        ourWriteDone = true;
        runner.join();
        if (ProtectionAt(reinterpret_cast<std::uint64_t>(other.page)) != PAGE_EXECUTE_READ) ++left;
        // Restores the starting state, so one bad trial is counted once and does not spoil the
        // next.
        VirtualProtect(other.page, 4096, PAGE_EXECUTE_READ, &previous);
    }
    std::printf("500 trials: %ld writes faulted and were undone\n", faulted);
    EXPECT_EQ(left, 0) << "trials that left the other module's write access as the code's";
    EXPECT_EQ(codeFaults, 0) << "code on the page faulted after the module put its protection back";
}

// Kept out of line because Clang does not promise to catch a fault from a memory access written
// directly in a __try body, while a fault inside a called function is caught.
__attribute__((noinline)) void Store(volatile std::uint8_t* at, std::uint8_t value) {
    *at = value;
}

bool StoreGuarded(volatile std::uint8_t* at, std::uint8_t value) {
    __try {
        Store(at, value);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        return false;
    }
    return true;
}

// The other module has made the page writable for a write of its own and is
// still writing when ours begins and ends: its stores must not start to
// fault under it, and once it puts its protection back the page is code's.
TEST(CodeWrites, AnotherModulesWriteInProgressOnThePageGoesOnThroughOurs) {
    Reprotector other;
    ASSERT_NE(other.page, nullptr);
    const auto at = reinterpret_cast<std::uint64_t>(other.page + 0x100);
    long faults = 0, stores = 0;
    for (int trial = 0; trial < 50; ++trial) {
        std::atomic<bool> writing{false}, stop{false};
        std::thread module([&] {
            DWORD previous;
            VirtualProtect(other.page, 4096, PAGE_READWRITE, &previous);
            writing = true;
            // The counter wraps from 255 to 0, so this runs until `stop` is set, with stores
            // before, during and after our write.
            for (std::uint8_t k = 0; !stop; ++k, ++stores)
                if (!StoreGuarded(other.page + 0x800, k)) ++faults;
            // All of these stores follow the return of ReplaceCodeBytes, so they fault if it took
            // the module's write access away.
            for (int k = 0; k < 1000; ++k, ++stores)
                if (!StoreGuarded(other.page + 0x800, static_cast<std::uint8_t>(k))) ++faults;
            VirtualProtect(other.page, 4096, previous, &previous);
        });
        while (!writing) {
        }
        const std::uint8_t old[4] = {other.page[0x100], other.page[0x101], other.page[0x102],
                                     other.page[0x103]};
        // Flipping the lowest bit makes the new bytes differ from the old in every trial: 0
        // becomes 1, then 0 again.
        const std::uint8_t bytes[4] = {old[0] ^ 1u, old[1], old[2], old[3]};
        // Unlike the trials above, nothing removes write access during this write, so only Written
        // is accepted.
        EXPECT_EQ(ReplaceCodeBytes(at, old, bytes, sizeof bytes), CodeWrite::Written);
        stop = true;
        module.join();
        EXPECT_EQ(ProtectionAt(reinterpret_cast<std::uint64_t>(other.page)), PAGE_EXECUTE_READ);
    }
    EXPECT_GT(stores, 0);
    EXPECT_EQ(faults, 0) << "the other module's stores that faulted after our write";
}

TEST(CodeWrites, AWriteWhoseCopyFaultsLeavesTheOldBytesAndTheGameRunning) {
    Reprotector other;
    ASSERT_NE(other.page, nullptr);
    const auto at = reinterpret_cast<std::uint64_t>(other.page + 0x100);
    const std::uint8_t a[12] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,
                                0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC};
    const std::uint8_t b[12] = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
                                0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC};
    // Done before the toggling thread exists, so nothing competes with this first write, and a
    // failed assertion returns with no thread left to join.
    ASSERT_TRUE(WriteCodeBytes(at, a, sizeof a));
    // A pause between re-protections: Wine's memory lock is not fair, and a
    // thread toggling without one can keep a faulting writer waiting on it
    // for minutes.
    std::thread toggler([&] {
        while (!other.stop) {
            other.Toggle();
            SpinMicroseconds(20);
        }
    });
    long counts[5] = {};
    long torn = 0;
    // The bytes memory should hold. It moves on only after a Written result, so after a failed
    // write the same replacement is tried again.
    const std::uint8_t* now = a;
    for (int k = 0; k < 40000; ++k) {
        const std::uint8_t* next = now == a ? b : a;
        const CodeWrite result = ReplaceCodeBytes(at, now, next, sizeof a);
        // The result is used as an index, so every CodeWrite value must stay below the array's
        // size of 5.
        ++counts[static_cast<int>(result)];
        if (result == CodeWrite::Written) now = next;
        // `a` and `b` differ at every index, so a copy that stopped partway, say five new bytes
        // and seven old, matches neither and is counted.
        if (std::memcmp(reinterpret_cast<const void*>(at), now, sizeof a) != 0) ++torn;
    }
    other.stop = true;
    toggler.join();
    std::printf("40000 writes against %ld re-protections: %ld written, %ld faulted and undone, "
                "%ld unwritable\n",
                other.cycles.load(), counts[static_cast<int>(CodeWrite::Written)],
                counts[static_cast<int>(CodeWrite::Faulted)],
                counts[static_cast<int>(CodeWrite::Unwritable)]);
    EXPECT_GT(counts[static_cast<int>(CodeWrite::Written)], 0);
    EXPECT_EQ(counts[static_cast<int>(CodeWrite::NotOurs)], 0) << "every write saw its own bytes";
    EXPECT_EQ(torn, 0) << "writes that left other bytes than the old or the new";
}

// The game's own handler, above the detour.
int CallCatchingFaults(const int* cell, bool* faulted) {
    __try {
        *faulted = false;
        // The target is hooked by now, so a fault passes out through the record and the detour
        // before this handler takes it.
        return targets::readThrough(cell);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        *faulted = true;
        return -1;
    }
}

TEST(HookFaults, AFaultCaughtAboveTheDetourLeavesTheHookWorking) {
    InlineHook<int(const int*)> hook(ReadDetour, &readRecord);
    InstallOn(hook, targets::Address(targets::readThrough));
    int befores = 0, afters = 0, abandoned = 0;
    Forwarded<ReadHook>::before = [&](const int*&) { ++befores; };
    Forwarded<ReadHook>::after = [&](int r) {
        ++afters;
        return r;
    };
    Forwarded<ReadHook>::abandoned = [&] { ++abandoned; };
    bool faulted = false;
    EXPECT_EQ(CallCatchingFaults(nullptr, &faulted), -1);
    EXPECT_TRUE(faulted);
    EXPECT_EQ(befores, 1);
    EXPECT_EQ(afters, 0) << "the call did not return";
    EXPECT_EQ(abandoned, 1) << "what the before-callback began is undone";
    const int cell = 17;
    // `faulted` needs no reset here, as the function clears it on entry.
    EXPECT_EQ(CallCatchingFaults(&cell, &faulted), 17);
    EXPECT_FALSE(faulted);
    EXPECT_EQ(befores, 2) << "the next call runs its callbacks again";
    EXPECT_EQ(afters, 1);
    EXPECT_EQ(abandoned, 1);
}

// The before-callback receives only the hooked call's argument, so it reaches the Lua state
// through this global.
lua_State* scriptState;

int CallHookedFromLua(lua_State* L) {
    // A non-integer argument raises a Lua error here, before the hooked function is called.
    const int cell = static_cast<int>(luaL_checkinteger(L, 1));
    lua_pushinteger(L, targets::readThrough(&cell));
    return 1;
}

TEST(HookFaults, ALuaErrorFromACallbackCaughtByTheScriptLeavesTheHookWorking) {
    InlineHook<int(const int*)> hook(ReadDetour, &readRecord);
    InstallOn(hook, targets::Address(targets::readThrough));
    int befores = 0, abandoned = 0;
    Forwarded<ReadHook>::before = [&](const int*& cell) {
        ++befores;
        // luaL_error does not return: it leaves the callback, the record and the detour for the
        // script's pcall. The script uses no coroutines, so this is the same state that is running
        // Read.
        if (*cell < 0) luaL_error(scriptState, "no negative cells");
    };
    Forwarded<ReadHook>::abandoned = [&] { ++abandoned; };
    scriptState = luaL_newstate();
    luaL_openlibs(scriptState);
    lua_register(scriptState, "Read", CallHookedFromLua);
    // Read(-1) raises the error, so pcall gives false and the message. Read(5) then passes through
    // the same hook and returns 5. Together they account for the two befores and the single
    // abandoned call checked below.
    ASSERT_EQ(luaL_dostring(scriptState, "local ok, err = pcall(Read, -1)\n"
                                         "assert(not ok and err:find('no negative cells'))\n"
                                         "assert(Read(5) == 5)"),
              0)
        << lua_tostring(scriptState, -1);
    EXPECT_EQ(befores, 2);
    EXPECT_EQ(abandoned, 1);
    lua_close(scriptState);
}

} // namespace
