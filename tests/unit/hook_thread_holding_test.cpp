// Patches written while other threads run the function: installs and
// removals hold them, and move one stopped inside the bytes being replaced;
// and a hook that took the 5-byte patch under calls from two threads.
#include "hook_callbacks.h"
#include "native/inline_hook.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using namespace Vell;

using UnaryFn = int (*)(int);

constexpr std::size_t kFlagAt = 0x800;

// Code in executable memory of its own, with a flag it can read.
struct Placed {
    std::uint8_t* block = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));

    explicit Placed(std::initializer_list<std::uint8_t> code) {
        std::memset(block, 0xCC, 0x1000);
        std::copy(code.begin(), code.end(), block);
    }
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
    ~Placed() { VirtualFree(block, 0, MEM_RELEASE); }
    std::uint64_t Entry() const { return reinterpret_cast<std::uint64_t>(block); }
    UnaryFn Function() const { return reinterpret_cast<UnaryFn>(block); }
    volatile std::int32_t& Flag() {
        return *reinterpret_cast<volatile std::int32_t*>(block + kFlagAt);
    }
};

// spin: cmp dword [rip+flag], 0 ; je spin ; mov eax, ecx ; add eax, 1 ; ret
// A thread waits on the flag (at 0x800: 0x7F9 past the cmp) inside the
// first 12 bytes.
Placed SpinWait() {
    static_assert(kFlagAt == 0x800);
    return Placed{0x83, 0x3D, 0xF9, 0x07, 0,    0,    0x00, 0x74,
                  0xF7, 0x89, 0xC8, 0x83, 0xC0, 0x01, 0xC3};
}

// xor eax, eax ; mov edx, 3 ; again: add eax, ecx ; nop3 ; dec edx ;
// jne again ; ret: a loop back to byte 7, which takes the 5-byte patch.
Placed LoopToByteSeven() {
    return Placed{0x31, 0xC0, 0xBA, 3,    0,    0,    0,    0x01, 0xC8,
                  0x0F, 0x1F, 0x00, 0xFF, 0xCA, 0x75, 0xF7, 0xC3};
}

// lea eax, [rcx+rcx*2] ; add eax, 0 (imm32) ; nop4 ; ret: three times.
Placed Plain() {
    return Placed{0x8D, 0x04, 0x49, 0x05, 0, 0, 0, 0, 0x0F, 0x1F, 0x40, 0x00, 0xC3};
}

InlineHook<int(int)>* heldRecord;
int HeldDetour(int x) {
    return heldRecord->Run(x);
}

using UnaryHook = InlineHook<int(int)>;

void Install(UnaryHook& hook, std::uint64_t target) {
    Forwarded<UnaryHook>::Reset();
    InstallForwarded(hook, target);
}

TEST(ThreadHolding, AThreadStoppedInsideTheFirstBytesIsMovedToTheSlot) {
    Placed code = SpinWait();
    const UnaryFn function = code.Function();
    for (int round = 0; round < 1000; ++round) {
        code.Flag() = 0;
        std::atomic<int> result{0};
        std::atomic<bool> started{false};
        std::thread waiter([&] {
            started = true;
            result = function(41);
        });
        while (!started) {
        }
        Sleep(0);
        {
            InlineHook<int(int)> hook(HeldDetour, &heldRecord);
            Install(hook, code.Entry());
            ASSERT_TRUE(hook.Installed());
            ASSERT_FALSE(hook.LiftsPatch());
            code.Flag() = 1;
            waiter.join();
            EXPECT_EQ(result, 42) << "round " << round;
            EXPECT_EQ(function(1), 2) << "hooked";
        }
        EXPECT_EQ(function(1), 2) << "unhooked";
    }
}

// One record, armed and taken out over and over: a thread may still be in
// its detour when the patch is taken out, so it outlives every round.
InlineHook<int(int)>* lastingRecord;
int LastingDetour(int x) {
    return lastingRecord->Run(x);
}
InlineHook<int(int)> heldHook(LastingDetour, &lastingRecord);

// Installs and removes a hook over and over while another thread calls the
// function without a pause; every result must be right.
void HookOverAndOverWhileCalled(const Placed& code, int (*model)(int), std::size_t patchLength) {
    const UnaryFn function = code.Function();
    std::atomic<bool> stop{false};
    std::atomic<long long> calls{0}, wrong{0};
    std::thread caller([&] {
        for (int x = 0; !stop; x = (x + 1) & 0xFFFF, ++calls)
            if (function(x) != model(x)) ++wrong;
    });
    for (int round = 0; round < 1000; ++round) {
        Install(heldHook, code.Entry());
        ASSERT_TRUE(heldHook.Installed());
        ASSERT_EQ(heldHook.PatchLength(), patchLength);
        heldHook.Uninstall();
    }
    stop = true;
    caller.join();
    EXPECT_GT(calls, 0);
    EXPECT_EQ(wrong, 0);
}

TEST(ThreadHolding, InstallAndRemovalWhileAThreadCallsTheFunction) {
    HookOverAndOverWhileCalled(
        Plain(), [](int x) { return 3 * x; }, 12);
    HookOverAndOverWhileCalled(
        LoopToByteSeven(), [](int x) { return 3 * x; }, 5);
}

TEST(ThreadHolding, TwoThreadsThroughAHookWithTheShortPatch) {
    Placed code = LoopToByteSeven();
    const auto function = reinterpret_cast<UnaryFn volatile>(code.block);
    InlineHook<int(int)> hook(HeldDetour, &heldRecord);
    Install(hook, code.Entry());
    ASSERT_TRUE(hook.Installed());
    ASSERT_EQ(hook.PatchLength(), 5u);
    std::atomic<long> befores{0}, afters{0};
    Forwarded<UnaryHook>::before = [&](int&) { befores.fetch_add(1, std::memory_order_relaxed); };
    Forwarded<UnaryHook>::after = [&](int r) {
        afters.fetch_add(1, std::memory_order_relaxed);
        return r;
    };
    constexpr long kCalls = 1000000;
    std::atomic<long> wrong{0};
    auto calls = [&] {
        for (long k = 0; k < kCalls; ++k)
            if (function(static_cast<int>(k & 0xFFFF)) != 3 * static_cast<int>(k & 0xFFFF)) ++wrong;
    };
    std::thread a(calls), b(calls);
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
    // A call that meets the record claimed by the other thread runs the
    // function alone; every other call runs both callbacks.
    EXPECT_EQ(befores, afters);
    EXPECT_GT(befores, 0);
    EXPECT_LE(befores, 2 * kCalls);
}

} // namespace
