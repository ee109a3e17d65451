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

template <int N = 0, class Hook> void InstallOn(Hook& hook, std::uint64_t target) {
    Forwarded<Hook, N>::Reset();
    InstallForwarded<N>(hook, target);
    ASSERT_TRUE(hook.Installed());
}

using UnaryHook = InlineHook<int(int)>;
using ReadHook = InlineHook<int(const int*)>;

DWORD ProtectionAt(std::uint64_t address) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info);
    return info.Protect;
}

struct Counts {
    std::atomic<long> befores{0}, afters{0};
};

template <int N> void Count(Counts& counts) {
    Forwarded<UnaryHook, N>::before = [&counts](int&) {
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
    long wrong = 0;
    for (long k = 0; k < kCalls; ++k)
        if (fn(static_cast<int>(k & 0xFFFF)) != factor * static_cast<int>(k & 0xFFFF)) ++wrong;
    return wrong;
}

TEST(HookThreads, TwoThreadsThroughOneHookedFunction) {
    const auto target = targets::Address(targets::twice);
    const DWORD protection = ProtectionAt(target);
    InlineHook<int(int)> hook(TwiceDetour, &twiceRecord);
    InstallOn(hook, target);
    Counts counts;
    Count<0>(counts);
    long wrong[2] = {};
    std::thread a([&] { wrong[0] = WrongResults(targets::twice, 2); });
    std::thread b([&] { wrong[1] = WrongResults(targets::twice, 2); });
    a.join();
    b.join();
    EXPECT_EQ(wrong[0] + wrong[1], 0);
    // A call ran its callbacks, or arrived while the other thread's call was
    // inside the record and went straight to the function.
    EXPECT_EQ(counts.befores.load(), counts.afters.load());
    EXPECT_GT(counts.befores.load(), 0);
    EXPECT_LE(counts.befores.load(), 2 * kCalls);
    std::printf("one function: %ld of %ld calls ran the callbacks, %ld went straight through\n",
                counts.befores.load(), 2 * kCalls, 2 * kCalls - counts.befores.load());
    EXPECT_EQ(ProtectionAt(target), protection);
}

TEST(HookThreads, TwoThreadsThroughTwoHookedFunctionsOnOnePage) {
    const auto first = targets::Address(targets::twice);
    const auto second = targets::Address(targets::thrice);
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

// The game's own handler, above the detour.
int CallCatchingFaults(const int* cell, bool* faulted) {
    __try {
        *faulted = false;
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
    EXPECT_EQ(CallCatchingFaults(&cell, &faulted), 17);
    EXPECT_FALSE(faulted);
    EXPECT_EQ(befores, 2) << "the next call runs its callbacks again";
    EXPECT_EQ(afters, 1);
    EXPECT_EQ(abandoned, 1);
}

lua_State* scriptState;

int CallHookedFromLua(lua_State* L) {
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
        if (*cell < 0) luaL_error(scriptState, "no negative cells");
    };
    Forwarded<ReadHook>::abandoned = [&] { ++abandoned; };
    scriptState = luaL_newstate();
    luaL_openlibs(scriptState);
    lua_register(scriptState, "Read", CallHookedFromLua);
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
