// Patches written while other threads run the function: installs and
// removals hold them, and move one stopped inside the bytes being replaced;
// and a hook that took the 5-byte patch under calls from two threads.
#include "hook_callbacks.h"
#include "native/bare_patch.h"
#include "native/inline_hook.h"
#include "native/thread_hold.h"
#include "plugin_log.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace Vell;

using UnaryFn = int (*)(int);

constexpr std::size_t kFlagAt = 0x800;
constexpr std::size_t kHelperAt = 0x100;

// Code in executable memory of its own, with a flag it can read.
struct Placed {
    std::uint8_t* block = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));

    // `helper`, when given, is placed at kHelperAt.
    explicit Placed(std::initializer_list<std::uint8_t> code,
                    std::initializer_list<std::uint8_t> helper = {}) {
        std::memset(block, 0xCC, 0x1000);
        std::copy(code.begin(), code.end(), block);
        std::copy(helper.begin(), helper.end(), block + kHelperAt);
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

// Spin loops on the flag placed so that a held thread stands on each kind
// of copied instruction; each returns its argument plus one.
struct SpinRow {
    const char* where;
    Placed (*code)();
};

// nop3 ; L: cmp dword [rip+flag], 0 ; je L ; mov eax, ecx ; add eax, 1 ;
// ret: the je at bytes 10-11 is the last instruction the 12-byte patch
// covers.
Placed SpinOnLastCopied() {
    return Placed{0x0F, 0x1F, 0x00, 0x83, 0x3D, 0xF6, 0x07, 0,    0,
                  0x00, 0x74, 0xF7, 0x89, 0xC8, 0x83, 0xC0, 0x01, 0xC3};
}

// jmp short +0 ; L: cmp dword [rip+flag], 0 ; je L ; nop ; mov eax, ecx ;
// add eax, 1 ; ret: the first jmp is widened to 5 bytes in the slot, so the
// loop lies 3 bytes further on there than at the entry.
Placed SpinAfterWidenedBranch() {
    return Placed{0xEB, 0x00, 0x83, 0x3D, 0xF7, 0x07, 0,    0,    0x00,
                  0x74, 0xF7, 0x90, 0x89, 0xC8, 0x83, 0xC0, 0x01, 0xC3};
}

// call flagAddress ; L: cmp dword [rax], 0 ; je L ; mov eax, ecx ;
// add eax, 1 ; ret, with flagAddress at 0x100: lea rax, [rip+flag] ; ret.
// In the slot the call is followed by its nop: the loop lies one byte on.
Placed SpinAfterCall() {
    static_assert(kHelperAt == 0x100);
    return Placed{
        {0xE8, 0xFB, 0x00, 0, 0, 0x83, 0x38, 0x00, 0x74, 0xFB, 0x89, 0xC8, 0x83, 0xC0, 0x01, 0xC3},
        {0x48, 0x8D, 0x05, 0xF9, 0x06, 0, 0, 0xC3}};
}

const SpinRow spinRows[] = {
    {"on the first instruction", SpinWait},
    {"on the last copied instruction", SpinOnLastCopied},
    {"after a widened branch", SpinAfterWidenedBranch},
    {"after a call and its nop", SpinAfterCall},
};

// A thread that spins on the flag when the call begins, released at once
// or after `releaseMs`; joined by Finish.
struct Spinner {
    Placed& code;
    std::atomic<int> result{0};
    std::atomic<bool> started{false};
    std::thread thread;

    Spinner(Placed& placed, int argument) : code(placed) {
        code.Flag() = 0;
        const UnaryFn function = code.Function();
        thread = std::thread([this, function, argument] {
            started = true;
            result = function(argument);
        });
        while (!started) {
        }
        Sleep(0);
    }
    int Finish() {
        code.Flag() = 1;
        thread.join();
        return result;
    }
};

TEST(ThreadHolding, AThreadStoppedInsideTheFirstBytesIsMovedToItsInstructionsCopy) {
    for (const SpinRow& row : spinRows) {
        SCOPED_TRACE(row.where);
        Placed code = row.code();
        code.Flag() = 1;
        ASSERT_EQ(code.Function()(1), 2) << "the code itself";
        for (int round = 0; round < 300; ++round) {
            Spinner spinner(code, 41);
            {
                InlineHook<int(int)> hook(HeldDetour, &heldRecord);
                Install(hook, code.Entry());
                ASSERT_TRUE(hook.Installed());
                ASSERT_EQ(hook.Form(), HookForm::Patch);
                ASSERT_EQ(hook.PatchLength(), 12u);
                // On its own instruction's copy it spins on until released.
                EXPECT_EQ(spinner.result, 0) << "round " << round << ": it left the spin";
                EXPECT_EQ(spinner.Finish(), 42) << "round " << round;
                EXPECT_EQ(code.Function()(1), 2) << "hooked";
            }
            EXPECT_EQ(code.Function()(1), 2) << "unhooked";
        }
    }
}

// L: cmp dword [rip+flag], 0 ; je L ; mov eax, ecx ; nop3 ; test eax, eax ;
// js L ; jo table ; inc eax ; ret ; table: jmp [rcx+rax*8]: a branch from
// past the first bytes back to the entry, so that no patch can leave them
// in place, and a jump through a table that no copy can follow (never
// taken: test clears OF): the function runs in place.
Placed SpinInPlace() {
    return Placed{0x83, 0x3D, 0xF9, 0x07, 0,    0,    0x00, 0x74, 0xF7, 0x89, 0xC8, 0x0F, 0x1F,
                  0x00, 0x85, 0xC0, 0x78, 0xEE, 0x70, 0x03, 0xFF, 0xC0, 0xC3, 0xFF, 0x24, 0xC1};
}

// The same without the table: the function is copied whole.
Placed SpinWhole() {
    return Placed{0x83, 0x3D, 0xF9, 0x07, 0,    0,    0x00, 0x74, 0xF7, 0x89, 0xC8,
                  0x0F, 0x1F, 0x00, 0x85, 0xC0, 0x78, 0xEE, 0xFF, 0xC0, 0xC3};
}

// mov eax, ecx ; L: inc eax ; nop4 ; nop4 ; S: cmp dword [rip+flag], 0 ;
// je S ; cmp eax, 42 ; jl L ; ret: a spin past the first 12 bytes, then a
// branch back to byte 2, inside the patch.
Placed SpinThenLoopIntoTheHead() {
    return Placed{0x89, 0xC8, 0xFF, 0xC0, 0x0F, 0x1F, 0x40, 0x00, 0x0F,
                  0x1F, 0x40, 0x00, 0x83, 0x3D, 0xED, 0x07, 0,    0,
                  0x00, 0x74, 0xF7, 0x83, 0xF8, 0x2A, 0x7C, 0xE8, 0xC3};
}

// The same with lea rdx, [rip+L] before the spin (in place of the second
// nop4): a thread parked in the spin holds an address of the original's
// body, as one does that took a switch table's base before it stopped, and
// that could lead it back into the original from the copy.
Placed SpinHoldingAnAddressOfTheBody() {
    return Placed{0x89, 0xC8, 0xFF, 0xC0, 0x0F, 0x1F, 0x40, 0x00, 0x48, 0x8D,
                  0x15, 0xF3, 0xFF, 0xFF, 0xFF, 0x83, 0x3D, 0xEA, 0x07, 0,
                  0,    0x00, 0x74, 0xF7, 0x83, 0xF8, 0x2A, 0x7C, 0xE5, 0xC3};
}

// The same kept in rbp: push rbp ; mov eax, ecx ; L: inc eax ; nop3 ;
// lea rbp, [rip+L] ; S: cmp dword [rip+flag], 0 ; je S ; cmp eax, 42 ;
// jl L ; pop rbp ; ret. rbp is a register like any other to a compiler that
// keeps no frame pointer, and some systems count it among the control ones.
Placed SpinHoldingAnAddressOfTheBodyInRbp() {
    return Placed{0x55, 0x89, 0xC8, 0xFF, 0xC0, 0x0F, 0x1F, 0x00, 0x48, 0x8D, 0x2D,
                  0xF4, 0xFF, 0xFF, 0xFF, 0x83, 0x3D, 0xEA, 0x07, 0,    0,    0x00,
                  0x74, 0xF7, 0x83, 0xF8, 0x2A, 0x7C, 0xE6, 0x5D, 0xC3};
}

// The same beside a jump through a table no copy can follow (jo table ;
// ret ; table: jmp [rcx+rax*8], never taken): it runs in place.
Placed SpinThenLoopIntoTheHeadInPlace() {
    return Placed{0x89, 0xC8, 0xFF, 0xC0, 0x0F, 0x1F, 0x40, 0x00, 0x0F, 0x1F, 0x40,
                  0x00, 0x83, 0x3D, 0xED, 0x07, 0,    0,    0x00, 0x74, 0xF7, 0x83,
                  0xF8, 0x2A, 0x7C, 0xE8, 0x70, 0x01, 0xC3, 0xFF, 0x24, 0xC1};
}

// mov eax, ecx ; nop4 ; nop4 ; nop2 ; S: cmp dword [rip+flag], 0 ; je S ;
// cmp eax, 42 ; jge done ; inc ecx ; jmp <entry> ; done: ret: a spin past
// the first 12 bytes, then a jump back to the entry itself (at least 42).
Placed SpinThenJumpToTheEntry() {
    return Placed{0x89, 0xC8, 0x0F, 0x1F, 0x40, 0x00, 0x0F, 0x1F, 0x40, 0x00, 0x66,
                  0x90, 0x83, 0x3D, 0xED, 0x07, 0,    0,    0x00, 0x74, 0xF7, 0x83,
                  0xF8, 0x2A, 0x7D, 0x04, 0xFF, 0xC1, 0xEB, 0xE2, 0xC3};
}

// A function that no form can relocate is not hooked, whether a thread is
// inside or not: nothing is written. Copied whole, a function has a copy of
// every instruction at the same offset: a thread parked in its first bytes
// goes there, and so does one parked in its body, whose loop (or jump) back
// into the patched bytes would meet the patch half way, run on in the
// original: the write does not wait for it, and it comes back right. One
// whose registers name the original's body is not moved: it is waited for.
TEST(ThreadHolding, AThreadInAFunctionRunInPlaceOrCopiedWholeIsMovedOrWaitedFor) {
    struct Row {
        const char* what;
        Placed (*code)();
        DWORD releaseAfterMs; // INFINITE: only once the install has returned
        bool installed;
        bool refused;   // no form can be made
        int afterwards; // what a call with 1 gives
    };
    const Row rows[] = {
        {"in place, parked", SpinInPlace, INFINITE, false, true, 2},
        {"in place, passing for 10 ms", SpinInPlace, 10, false, true, 2},
        {"copied whole, parked in the first bytes", SpinWhole, INFINITE, true, false, 2},
        {"copied whole, parked in the body", SpinThenLoopIntoTheHead, INFINITE, true, false, 42},
        {"copied whole, in the body for 10 ms", SpinThenLoopIntoTheHead, 10, true, false, 42},
        {"copied whole, parked in the body holding an address of it", SpinHoldingAnAddressOfTheBody,
         INFINITE, false, false, 42},
        {"copied whole, in the body holding an address of it for 10 ms",
         SpinHoldingAnAddressOfTheBody, 10, true, false, 42},
        {"copied whole, parked in the body holding an address of it in rbp",
         SpinHoldingAnAddressOfTheBodyInRbp, INFINITE, false, false, 42},
        {"copied whole, in the body holding an address of it in rbp for 10 ms",
         SpinHoldingAnAddressOfTheBodyInRbp, 10, true, false, 42},
        {"in place, parked in the body", SpinThenLoopIntoTheHeadInPlace, INFINITE, false, true, 42},
        {"in place, in the body for 10 ms", SpinThenLoopIntoTheHeadInPlace, 10, false, true, 42},
        // Run on in place, it would jump to the patched entry half way
        // through its call: it runs on in the copy.
        {"copied whole, parked in the body before a jump to the entry", SpinThenJumpToTheEntry,
         INFINITE, true, false, 42},
        {"copied whole, in the body before a jump to the entry for 10 ms", SpinThenJumpToTheEntry,
         10, true, false, 42}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Placed code = row.code();
        std::uint8_t original[12];
        std::memcpy(original, code.block, sizeof original);
        Spinner spinner(code, 41);
        std::thread releaser([&] {
            if (row.releaseAfterMs == INFINITE) return;
            Sleep(row.releaseAfterMs);
            code.Flag() = 1;
        });
        {
            InlineHook<int(int)> hook(HeldDetour, &heldRecord);
            int befores = 0;
            Install(hook, code.Entry());
            Forwarded<UnaryHook>::before = [&](int&) { ++befores; };
            EXPECT_EQ(hook.Installed(), row.installed);
            EXPECT_EQ(hook.Form(), row.refused ? HookForm::Refused : HookForm::WholeCopy);
            // A thread parked in the body was moved, not waited for: it is
            // still in its spin.
            if (row.releaseAfterMs == INFINITE) EXPECT_EQ(spinner.result, 0);
            if (!row.installed) EXPECT_EQ(0, std::memcmp(code.block, original, sizeof original));
            EXPECT_EQ(spinner.Finish(), 42);
            releaser.join();
            EXPECT_EQ(code.Function()(1), row.afterwards);
            EXPECT_EQ(befores, row.installed ? 1 : 0);
        }
        EXPECT_EQ(0, std::memcmp(code.block, original, sizeof original));
    }
}

std::uint64_t BareDetourAt = 0;
int BareDetour(int x) {
    return reinterpret_cast<UnaryFn>(BareDetourAt)(x) * 10;
}

TEST(ThreadHolding, ABarePatchArmedOverAThreadInItsEntryMovesIt) {
    Placed code = SpinWait();
    for (int round = 0; round < 300; ++round) {
        Spinner spinner(code, 41);
        BarePatch patch;
        SaveBarePatchBytes(patch, code.Entry(), reinterpret_cast<std::uint64_t>(&BareDetour),
                           "SpinWait");
        BareDetourAt = BarePatchTrampoline(patch);
        ASSERT_NE(BareDetourAt, 0u);
        ASSERT_TRUE(ArmBarePatch(patch));
        EXPECT_EQ(spinner.Finish(), 42) << "round " << round;
        EXPECT_EQ(code.Function()(1), 20) << "through the detour";
        ASSERT_TRUE(DisarmBarePatch(patch));
        EXPECT_EQ(code.Function()(1), 2);
    }
}

TEST(ThreadHolding, OurPatchPutBackByAnotherModuleIsTakenAsArmedWithNoWrite) {
    Placed code = Plain();
    BarePatch patch;
    SaveBarePatchBytes(patch, code.Entry(), reinterpret_cast<std::uint64_t>(&BareDetour), "Plain");
    BareDetourAt = BarePatchTrampoline(patch);
    ASSERT_TRUE(ArmBarePatch(patch));
    std::uint8_t ours[12];
    std::memcpy(ours, code.block, sizeof ours);
    ASSERT_TRUE(DisarmBarePatch(patch));
    // A module that saved our patch when it hooked puts it back as it goes.
    ASSERT_TRUE(WriteCodeBytes(code.Entry(), ours, sizeof ours));
    const std::uint64_t holds = ThreadHoldCount();
    EXPECT_TRUE(ArmBarePatch(patch));
    EXPECT_TRUE(patch.patched);
    EXPECT_EQ(ThreadHoldCount(), holds) << "nothing written";
    EXPECT_EQ(code.Function()(2), 60) << "through the detour";
    ASSERT_TRUE(DisarmBarePatch(patch));
    EXPECT_EQ(code.Function()(2), 6);
}

// A bare patch lifted around each call, with a detour like the checkpoint
// save's: its call at the entry, the patch taken off for it and put back
// after. Two threads call it at once: a call never finds the patch taken off
// or put back under it by the other thread's, so none is skipped, the patch
// is never given up as displaced, and nothing is logged.
BarePatch liftedPatch;
std::atomic<long> liftedSkipped{0};
int LiftedDetour(int x) {
    const auto function = reinterpret_cast<UnaryFn>(BeginCallAtEntry(liftedPatch));
    const int result = function ? function(x) : -1;
    if (!function) ++liftedSkipped;
    EndCallAtEntry(liftedPatch);
    return result;
}

TEST(ThreadHolding, TwoThreadsThroughALiftedBarePatchEachFindItTheirs) {
    Placed code = SpinInPlace();
    code.Flag() = 1;
    const auto function = reinterpret_cast<UnaryFn volatile>(code.block);
    ASSERT_EQ(function(4), 5);
    liftedPatch = BarePatch{};
    liftedSkipped = 0;
    SaveBarePatchBytes(liftedPatch, code.Entry(), reinterpret_cast<std::uint64_t>(&LiftedDetour),
                       "Lifted");
    ASSERT_EQ(liftedPatch.form, HookForm::Lifted);
    ASSERT_EQ(liftedPatch.length, 5u);
    ASSERT_TRUE(ArmBarePatch(liftedPatch));
    testlog::Clear();
    constexpr int kCalls = 300;
    std::atomic<long> wrong{0};
    auto calls = [&] {
        for (int k = 0; k < kCalls; ++k)
            if (function(k) != k + 1) ++wrong;
    };
    std::thread a(calls), b(calls);
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(liftedSkipped, 0) << "a call skipped as if another module had the entry";
    EXPECT_FALSE(liftedPatch.displaced) << "the patch given up for good";
    EXPECT_TRUE(testlog::Lines().empty()) << testlog::Lines().front();
    EXPECT_TRUE(liftedPatch.patched);
    EXPECT_EQ(0, std::memcmp(code.block, liftedPatch.patchBytes, liftedPatch.length))
        << "armed again";
    ASSERT_TRUE(DisarmBarePatch(liftedPatch));
    EXPECT_EQ(function(4), 5);
}

// What the later of two such calls finds, made one after the other: the
// function's own bytes already back where it expected its patch is the
// patch taken off, and the function runs; another module's jump there is
// that module's hook, which the detour can no longer run under.
TEST(ThreadHolding, ATakeOffThatFindsTheFunctionsOwnBytesBackIsDone) {
    struct Row {
        const char* found;
        bool ours;
    };
    const Row rows[] = {{"the function's own bytes", true}, {"another module's jump", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.found);
        Placed code = SpinInPlace();
        code.Flag() = 1;
        Placed stub{0xB8, 99, 0, 0, 0, 0xC3};
        BarePatch patch;
        SaveBarePatchBytes(patch, code.Entry(), reinterpret_cast<std::uint64_t>(&BareDetour),
                           "FoundBack");
        ASSERT_EQ(patch.form, HookForm::Lifted);
        ASSERT_TRUE(ArmBarePatch(patch));
        std::uint8_t other[12];
        BuildInlinePatch(other, stub.Entry());
        ASSERT_TRUE(row.ours ? WriteCodeBytes(code.Entry(), patch.savedBytes, patch.length)
                             : WriteCodeBytes(code.Entry(), other, sizeof other));
        testlog::Clear();
        EXPECT_EQ(DisarmBarePatch(patch), row.ours);
        EXPECT_FALSE(patch.patched);
        EXPECT_EQ(patch.displaced, !row.ours);
        EXPECT_EQ(BarePatchOriginal(patch), row.ours ? code.Entry() : 0u);
        EXPECT_EQ(testlog::Lines().empty(), row.ours) << "another module's code is said once";
        EXPECT_EQ(code.Function()(4), row.ours ? 5 : 99);
        if (!row.ours) continue;
        EXPECT_TRUE(ArmBarePatch(patch));
        EXPECT_EQ(0, std::memcmp(code.block, patch.patchBytes, patch.length)) << "armed again";
        EXPECT_TRUE(DisarmBarePatch(patch));
    }
}

// A word on a held thread's stack that points into a lifted patch's first
// bytes: putting the function's own bytes back cannot break a return there
// (nothing can call from inside a jump, and a real one would return to its
// own instruction again), so taking the patch off does not wait for it; the
// save it is taken off for is not skipped. Writing the patch does wait: over
// a return site its bytes would be the jump's.
TEST(ThreadHolding, ALiftedPatchIsTakenOffWhateverAStackSeemsToReturnInto) {
    Placed code = SpinInPlace();
    code.Flag() = 1;
    std::uint8_t original[12];
    std::memcpy(original, code.block, sizeof original);
    BarePatch patch;
    SaveBarePatchBytes(patch, code.Entry(), reinterpret_cast<std::uint64_t>(&BareDetour),
                       "SeemsToReturnInto");
    ASSERT_EQ(patch.form, HookForm::Lifted);
    ASSERT_EQ(patch.length, 5u);
    ASSERT_TRUE(ArmBarePatch(patch));
    std::atomic<bool> started{false}, stop{false};
    std::thread holder([&] {
        volatile std::uint64_t words[2] = {code.Entry() + 2, 0};
        started = true;
        while (!stop)
            Sleep(1);
        words[1] = words[0];
    });
    while (!started)
        Sleep(1);
    EXPECT_TRUE(DisarmBarePatch(patch)) << "waited for a word that only looks like a return";
    EXPECT_FALSE(patch.patched);
    EXPECT_EQ(0, std::memcmp(code.block, original, sizeof original));
    EXPECT_FALSE(ArmBarePatch(patch)) << "written over what may be a return site";
    EXPECT_EQ(0, std::memcmp(code.block, original, sizeof original));
    stop = true;
    holder.join();
    EXPECT_TRUE(ArmBarePatch(patch));
    EXPECT_TRUE(DisarmBarePatch(patch));
}

// A before-callback that, on the argument -5, ends its thread (as a game
// function that calls ExitThread) or waits there to be terminated.
std::atomic<long> endingBefores{0};
std::atomic<bool> waitingToBeEnded{false};
bool terminateInstead = false;
void EndThreadOnMinusFive(int& x) {
    ++endingBefores;
    if (x != -5) return;
    if (!terminateInstead) ExitThread(0);
    waitingToBeEnded = true;
    for (;;)
        Sleep(1);
}

// The abandoned callback: which thread ran it, how many times.
std::atomic<long> endingAbandons{0};
std::atomic<DWORD> abandonedOn{0};
void CountAbandoned() {
    ++endingAbandons;
    abandonedOn = GetCurrentThreadId();
}

DWORD WINAPI CallWithMinusFive(void* function) {
    reinterpret_cast<UnaryFn>(function)(-5);
    return 1; // not reached
}

TEST(ThreadHolding, AClaimLeftByAThreadThatEndedInsideTheCallIsTakenBack) {
    struct Row {
        const char* form;
        Placed (*code)();
        bool terminated;
        long abandons; // on the ending thread
    };
    // A thread terminated inside a call: nothing of the plug-in runs for its
    // abandoned callback, which undoes what is kept on that thread.
    const Row rows[] = {{"trampoline, ExitThread", Plain, false, 1},
                        {"trampoline, TerminateThread", Plain, true, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.form);
        terminateInstead = row.terminated;
        waitingToBeEnded = false;
        Placed code = row.code();
        code.Flag() = 1;
        const auto function = reinterpret_cast<UnaryFn volatile>(code.block);
        const int factor = function(1) == 3 ? 3 : 1;
        auto model = [&](int x) { return factor == 3 ? 3 * x : x + 1; };
        InlineHook<int(int)> hook(HeldDetour, &heldRecord);
        hook.Install(code.Entry(), row.form, {EndThreadOnMinusFive, nullptr, CountAbandoned});
        ASSERT_TRUE(hook.Installed());
        endingBefores = 0;
        endingAbandons = 0;
        abandonedOn = 0;
        HANDLE ended = CreateThread(nullptr, 0, CallWithMinusFive, code.block, 0, nullptr);
        ASSERT_NE(ended, nullptr);
        const DWORD endedId = GetThreadId(ended);
        if (row.terminated) {
            while (!waitingToBeEnded)
                Sleep(0);
            TerminateThread(ended, 0);
        }
        WaitForSingleObject(ended, INFINITE);
        DWORD status = 0;
        GetExitCodeThread(ended, &status);
        CloseHandle(ended);
        ASSERT_EQ(status, 0u) << "the thread ended inside the call";
        ASSERT_EQ(endingBefores, 1);
        EXPECT_EQ(endingAbandons, row.abandons);
        if (row.abandons) EXPECT_EQ(abandonedOn, endedId) << "run on the ending thread";
        // Calls that meet the claim run alone until one finds its owner gone.
        long wrong = 0;
        for (int k = 0; k < 1000; ++k)
            if (function(k) != model(k)) ++wrong;
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(endingBefores, 1) << "the claim was taken back";
        const long before = endingBefores;
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(function(k), model(k));
        EXPECT_EQ(endingBefores, before + 10) << "every call runs its callbacks again";
        std::uint8_t entry[12];
        std::memcpy(entry, code.block, sizeof entry);
        std::uint8_t patch[12];
        BuildInlinePatch(patch, reinterpret_cast<std::uint64_t>(&HeldDetour));
        EXPECT_EQ(0, std::memcmp(entry, patch, sizeof patch)) << "the patch is at the entry";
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

// Holds made while another thread makes threads without a pause: a thread
// being made cannot reach its stop while its maker is held, so a hold that
// waits for it after holding its maker never ends. Every thread of the
// process is held, a watchdog too, so the holds run in a copy of this
// program, ended with a bound.
constexpr int kHoldsWhileMaking = 400;

int HoldWhileMakingThreads() {
    Placed code = Plain();
    std::atomic<bool> stop{false};
    std::thread maker([&] {
        while (!stop) {
            const HANDLE t = CreateThread(
                nullptr, 0, [](void*) -> DWORD { return 0; }, nullptr, 0, nullptr);
            if (t) CloseHandle(t);
        }
    });
    std::uint8_t bytes[2][4] = {{0x0F, 0x1F, 0x40, 0x00}, {0x0F, 0x1F, 0x40, 0x01}};
    int written = 0;
    for (int k = 0; k < kHoldsWhileMaking; ++k)
        written += ReplaceCodeBytesHoldingThreads(code.Entry() + 8, bytes[k & 1],
                                                  bytes[(k + 1) & 1], 4, {}) == CodeWrite::Written;
    stop = true;
    maker.join();
    return written;
}

TEST(ThreadHolding, HoldsWhileAThreadMakesThreadsAllEnd) {
    if (GetEnvironmentVariableW(L"VELL_HOLDS_WHILE_MAKING", nullptr, 0) > 0) {
        std::fflush(stdout);
        ExitProcess(static_cast<UINT>(HoldWhileMakingThreads()));
    }
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) +
                           L"\" --gtest_filter=ThreadHolding.HoldsWhileAThreadMakesThreadsAllEnd";
    SetEnvironmentVariableW(L"VELL_HOLDS_WHILE_MAKING", L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableW(L"VELL_HOLDS_WHILE_MAKING", nullptr);
    ASSERT_TRUE(started);
    const bool ended = WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(child.hProcess, 3);
    DWORD written = 0;
    GetExitCodeProcess(child.hProcess, &written);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    ASSERT_TRUE(ended) << "a hold did not end within 60 s: hung";
    EXPECT_EQ(written, static_cast<DWORD>(kHoldsWhileMaking));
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
