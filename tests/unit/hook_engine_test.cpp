// The hook engine on real code: records, detours, the bare patch and the
// patch writer.
#include "hook_callbacks.h"
#include "hook_targets.h"
#include "native/bare_patch.h"
#include "native/function_reading.h"
#include "native/inline_hook.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace Vell;

std::array<std::uint8_t, 12> BytesAt(std::uint64_t address) {
    std::array<std::uint8_t, 12> bytes;
    std::memcpy(bytes.data(), reinterpret_cast<const void*>(address), bytes.size());
    return bytes;
}

std::array<std::uint8_t, 12> Patch(const void* detour) {
    std::array<std::uint8_t, 12> bytes;
    BuildInlinePatch(bytes.data(), reinterpret_cast<std::uint64_t>(detour));
    return bytes;
}

// One record per target, each reached by its detour through its pointer.
InlineHook<int(int, int)>* scaleRecord;
int ScaleDetour(int v, int f) {
    return scaleRecord->Run(v, f);
}

InlineHook<int(int)>* factorialRecord;
int FactorialDetour(int n) {
    return factorialRecord->Run(n);
}

InlineHook<int(int)>* outerRecord;
int OuterDetour(int v) {
    return outerRecord->Run(v);
}
InlineHook<int(int)>* innerRecord;
int InnerDetour(int v) {
    return innerRecord->Run(v);
}

InlineHook<std::uint8_t(void*, void*, float)>* updateRecord;
std::uint8_t UpdateDetour(void* s, void* t, float dt) {
    return updateRecord->Run(s, t, dt);
}

InlineHook<void(int*)>* touchRecord;
void TouchDetour(int* cell) {
    touchRecord->Run(cell);
}

// Installs with the forwarders of slot set N, emptied first.
template <int N = 0, class Hook> void InstallOn(Hook& hook, std::uint64_t target) {
    Forwarded<Hook, N>::Reset();
    InstallForwarded<N>(hook, target);
}

template <class Hook, int N = 0> using Slots = Forwarded<Hook, N>;
using ScaleHook = InlineHook<int(int, int)>;
using UnaryHook = InlineHook<int(int)>;

TEST(InlinePatch, BytesAreMovRaxJmpRax) {
    std::uint8_t bytes[12];
    BuildInlinePatch(bytes, 0x1122334455667788ull);
    const std::uint8_t expected[12] = {0x48, 0xB8, 0x88, 0x77, 0x66, 0x55,
                                       0x44, 0x33, 0x22, 0x11, 0xFF, 0xE0};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
}

TEST(InlineHook, EmptyRecordPassesThroughWithThePatchInPlace) {
    const std::uint64_t target = targets::Address(targets::scale);
    const auto original = BytesAt(target);
    auto hook = std::make_unique<InlineHook<int(int, int)>>(ScaleDetour, &scaleRecord);
    hook->Install(target, "Scale", {});
    ASSERT_TRUE(hook->Installed());
    EXPECT_EQ(hook->Form(), HookForm::Patch);
    EXPECT_EQ(BytesAt(target), Patch(reinterpret_cast<void*>(ScaleDetour)));
    EXPECT_EQ(std::vector<std::uint8_t>(original.begin(), original.end()), hook->SavedBytes());

    for (int k = 0; k < 3; ++k) {
        std::memset(targets::entrySeen, 0, sizeof targets::entrySeen);
        EXPECT_EQ(targets::scale(6, 7), 42);
        // The function ran from its trampoline: its entry held the patch throughout.
        EXPECT_EQ(0, std::memcmp(targets::entrySeen,
                                 Patch(reinterpret_cast<void*>(ScaleDetour)).data(), 12));
    }
    hook.reset();
    EXPECT_EQ(BytesAt(target), original) << "destruction puts the saved bytes back";
}

TEST(InlineHook, BeforeChangesArgumentsAfterChangesTheResult) {
    const std::uint64_t target = targets::Address(targets::scale);
    auto hook = std::make_unique<InlineHook<int(int, int)>>(ScaleDetour, &scaleRecord);
    InstallOn(*hook, target);
    int seenResult = 0;
    Slots<ScaleHook>::before = [](int& value, int& factor) {
        value += 1;
        factor = 10;
    };
    EXPECT_EQ(targets::scale(2, 3), 30) << "the function received the changed values";
    Slots<ScaleHook>::after = [&](int result) {
        seenResult = result;
        return -5;
    };
    EXPECT_EQ(targets::scale(2, 3), -5) << "the caller receives the after-callback's value";
    EXPECT_EQ(seenResult, 30);
}

TEST(InlineHook, SecondInstallChangesNothing) {
    const std::uint64_t target = targets::Address(targets::scale);
    const auto original = BytesAt(target);
    auto hook = std::make_unique<InlineHook<int(int, int)>>(ScaleDetour, &scaleRecord);
    InstallOn(*hook, target);
    const auto saved = hook->SavedBytes();
    int befores = 0;
    Slots<ScaleHook>::before = [&](int&, int&) { ++befores; };
    hook->Install(target, "Scale again", {});
    EXPECT_EQ(hook->SavedBytes(), saved);
    EXPECT_EQ(std::vector<std::uint8_t>(original.begin(), original.end()), hook->SavedBytes());
    EXPECT_EQ(targets::scale(2, 3), 6);
    EXPECT_EQ(befores, 1) << "the first Install's callbacks stay";
    hook.reset();
    EXPECT_EQ(BytesAt(target), original);
}

// A game thread may enter the detour the moment the patch is written. The
// install's outcome is told right after that write, before Install returns:
// a call made then must already run the callbacks, on a record installed in
// play (no start-up batch) as at start-up.
struct CallOnInstalled {
    int result = 0;
    static void Call(void* context, bool installed) {
        if (installed) static_cast<CallOnInstalled*>(context)->result = targets::scale(2, 3);
    }
};

TEST(InlineHook, ACallMadeAsSoonAsThePatchIsWrittenRunsTheCallbacks) {
    const std::uint64_t target = targets::Address(targets::scale);
    auto hook = std::make_unique<InlineHook<int(int, int)>>(ScaleDetour, &scaleRecord);
    Slots<ScaleHook>::Reset();
    int befores = 0;
    Slots<ScaleHook>::before = [&](int&, int& factor) {
        ++befores;
        factor = 10;
    };
    CallOnInstalled call;
    hook->Install(target, "Scale", Forwarded<ScaleHook>::Callbacks(), CallOnInstalled::Call, &call);
    ASSERT_TRUE(hook->Installed());
    EXPECT_EQ(call.result, 20) << "the call went through the detour without its callbacks";
    EXPECT_EQ(befores, 1);
}

TEST(InlineHook, WithoutTargetNothingIsInstalledOrRestored) {
    auto hook = std::make_unique<InlineHook<int(int, int)>>(ScaleDetour, &scaleRecord);
    hook->Install(0, "nothing", {});
    EXPECT_FALSE(hook->Installed());
    EXPECT_TRUE(hook->SavedBytes().empty());
    const std::uint64_t target = targets::Address(targets::scale);
    const auto original = BytesAt(target);
    hook.reset();
    EXPECT_EQ(BytesAt(target), original);
}

// Another module's jump written over a record's patch, leading on to a copy
// of that patch, as a module that hooks after the plug-in leaves it.
struct OtherModule {
    std::uint8_t* stub = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    std::array<std::uint8_t, 12> jump;

    void HookOver(std::uint64_t target) {
        std::memcpy(stub, reinterpret_cast<const void*>(target), 12);
        jump = Patch(stub);
        ASSERT_TRUE(WriteCodeBytes(target, jump.data(), jump.size()));
    }
    ~OtherModule() { VirtualFree(stub, 0, MEM_RELEASE); }
};

TEST(InlineHook, ARestoreOverAnotherModulesCodeWritesNothing) {
    const std::uint64_t target = targets::Address(targets::scale);
    const auto original = BytesAt(target);
    auto hook = std::make_unique<InlineHook<int(int, int)>>(ScaleDetour, &scaleRecord);
    InstallOn(*hook, target);
    ASSERT_TRUE(hook->Installed());
    OtherModule other;
    other.HookOver(target);
    EXPECT_EQ(targets::scale(2, 3), 6) << "through the other module and the record";
    hook.reset();
    EXPECT_EQ(BytesAt(target), other.jump) << "the other module's jump is left as it is";
    ASSERT_TRUE(WriteCodeBytes(target, original.data(), original.size()));
}

// A loop from byte 13 back to byte 2, which no patch can leave in place,
// beside a jump through a table that no copy can follow: no form leaves
// every thread safe. The record is refused, as a value with its reason and
// its line; the game's bytes stay as they were and the function runs
// unhooked; the installed callback hears false, and a second Install
// changes nothing.
TEST(InlineHook, ARecordNoFormCanMakeIsRefusedLeavingTheFunctionAsItWas) {
    // xor eax, eax ; again: add eax, ecx ; mov r8, rcx ; mov r9, rdx ;
    // cmp eax, 12 ; jb again ; jo table ; ret ; table: jmp [rcx+rax*8]
    const std::uint8_t code[] = {0x31, 0xC0, 0x01, 0xC8, 0x49, 0x89, 0xC8, 0x49, 0x89, 0xD1, 0x83,
                                 0xF8, 0x0C, 0x72, 0xF3, 0x70, 0x01, 0xC3, 0xFF, 0x24, 0xC1};
    auto* block = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xCC, 4096);
    std::memcpy(block, code, sizeof code);
    const auto target = reinterpret_cast<std::uint64_t>(block);
    const auto function = reinterpret_cast<targets::UnaryFn volatile>(block);
    ASSERT_EQ(function(4), 12);
    const std::uint64_t holds = ThreadHoldCount();
    {
        InlineHook<int(int)> hook(InnerDetour, &innerRecord);
        int befores = 0;
        int told = -1;
        Slots<UnaryHook>::before = [&](int&) { ++befores; };
        InlineHook<int(int)>::Callbacks callbacks;
        callbacks.before = Slots<UnaryHook>::Before;
        hook.Install(
            target, "NoForm", callbacks,
            [](void* context, bool installed) { *static_cast<int*>(context) = installed; }, &told);
        EXPECT_EQ(told, 0) << "told it is not installed";
        EXPECT_FALSE(hook.Installed());
        EXPECT_EQ(hook.Form(), HookForm::Refused);
        // The 12-byte patch's reason; the relay's and the whole copy's (a
        // table it cannot read) come after it.
        EXPECT_EQ(hook.Reason(), Refusal::BranchIntoHead) << RefusalText(hook.Reason());
        EXPECT_EQ(0, std::memcmp(block, code, sizeof code)) << "the game's bytes untouched";
        EXPECT_EQ(ThreadHoldCount(), holds) << "nothing written, no thread held";
        EXPECT_EQ(function(4), 12);
        EXPECT_EQ(function(5), 15);
        EXPECT_EQ(befores, 0) << "unhooked";
        hook.Install(target, "NoForm", callbacks);
        EXPECT_FALSE(hook.Installed());
        EXPECT_EQ(0, std::memcmp(block, code, sizeof code));
    }
    EXPECT_EQ(0, std::memcmp(block, code, sizeof code)) << "nothing put back at its end";
    VirtualFree(block, 0, MEM_RELEASE);
}

TEST(InlineHook, RecursionRunsTheCallbacksOnTheOuterCallOnly) {
    const std::uint64_t target = targets::Address(targets::factorial);
    auto hook = std::make_unique<InlineHook<int(int)>>(FactorialDetour, &factorialRecord);
    InstallOn(*hook, target);
    int befores = 0, afters = 0;
    Slots<UnaryHook>::before = [&](int&) { ++befores; };
    Slots<UnaryHook>::after = [&](int r) {
        ++afters;
        return r;
    };
    targets::calls = 0;
    EXPECT_EQ(targets::factorial(5), 120);
    EXPECT_EQ(targets::calls, 5);
    EXPECT_EQ(befores, 1);
    EXPECT_EQ(afters, 1);
    EXPECT_EQ(BytesAt(target), Patch(reinterpret_cast<void*>(FactorialDetour)));
}

TEST(InlineHook, AHookedFunctionCallingAnotherRunsBothCallbacks) {
    auto outerHook = std::make_unique<InlineHook<int(int)>>(OuterDetour, &outerRecord);
    auto innerHook = std::make_unique<InlineHook<int(int)>>(InnerDetour, &innerRecord);
    InstallOn<0>(*outerHook, targets::Address(targets::outer));
    InstallOn<1>(*innerHook, targets::Address(targets::inner));
    std::string order;
    Slots<UnaryHook, 0>::before = [&](int&) { order += "outer-before "; };
    Slots<UnaryHook, 0>::after = [&](int r) {
        order += "outer-after";
        return r;
    };
    Slots<UnaryHook, 1>::before = [&](int& v) {
        order += "inner-before ";
        v = 1;
    };
    Slots<UnaryHook, 1>::after = [&](int r) {
        order += "inner-after ";
        return r + 1;
    };
    EXPECT_EQ(targets::outer(50), (1 + 100 + 1) * 2);
    EXPECT_EQ(order, "outer-before inner-before inner-after outer-after");
}

TEST(InlineHook, FloatArgumentAndByteResultPassThrough) {
    auto hook = std::make_unique<InlineHook<std::uint8_t(void*, void*, float)>>(UpdateDetour,
                                                                                &updateRecord);
    InstallOn(*hook, targets::Address(targets::updateLike));
    float seen = 0;
    void* seenThing = nullptr;
    using UpdateHook = InlineHook<std::uint8_t(void*, void*, float)>;
    Slots<UpdateHook>::before = [&](void*&, void*& thing, float& dt) {
        seen = dt;
        seenThing = thing;
    };
    int thing = 0;
    auto* self = reinterpret_cast<void*>(0x1003);
    EXPECT_EQ(targets::updateLike(self, &thing, 2.5f), 3 + 1 + 25);
    EXPECT_EQ(seen, 2.5f);
    EXPECT_EQ(seenThing, &thing);
    EXPECT_EQ(targets::updateLike(self, nullptr, 0.0f), 3);
}

TEST(InlineHook, VoidFunctionWithAfterCallback) {
    auto hook = std::make_unique<InlineHook<void(int*)>>(TouchDetour, &touchRecord);
    InstallOn(*hook, targets::Address(targets::touch));
    int afterCalls = 0;
    Slots<InlineHook<void(int*)>>::after = [&] { ++afterCalls; };
    int cell = 4;
    targets::touch(&cell);
    EXPECT_EQ(cell, 41);
    EXPECT_EQ(afterCalls, 1);
}

TEST(InlineHook, ACallFromTheBeforeCallbackRunsNoCallbacks) {
    auto hook = std::make_unique<InlineHook<int(int, int)>>(ScaleDetour, &scaleRecord);
    InstallOn(*hook, targets::Address(targets::scale));
    int befores = 0, afters = 0, inner = 0;
    Slots<ScaleHook>::before = [&](int&, int&) {
        ++befores;
        inner = targets::scale(3, 3);
    };
    Slots<ScaleHook>::after = [&](int r) {
        ++afters;
        return r;
    };
    EXPECT_EQ(targets::scale(2, 5), 10);
    EXPECT_EQ(inner, 9);
    EXPECT_EQ(befores, 1);
    EXPECT_EQ(afters, 1);
}

// A call made from the after-callback: run per thread it goes through the
// detour again; run one at a time the record is still the call's, and it
// runs the function alone.
struct AfterCallRow {
    CallsAtOnce calls;
    int befores; // the outer call's, and the inner one's if it went through
};
const AfterCallRow afterCallRows[] = {{CallsAtOnce::PerThread, 2}, {CallsAtOnce::OneAtATime, 1}};

template <class Hook> void InstallWithCalls(Hook& hook, std::uint64_t target, CallsAtOnce calls) {
    Forwarded<Hook>::Reset();
    typename Hook::Callbacks callbacks = Forwarded<Hook>::Callbacks();
    callbacks.calls = calls;
    hook.Install(target, nullptr, callbacks);
    ASSERT_TRUE(hook.Installed());
}

TEST(InlineHook, ACallFromTheAfterCallbackGoesThroughTheDetourOnlyPerThread) {
    for (const AfterCallRow& row : afterCallRows) {
        SCOPED_TRACE(static_cast<int>(row.calls));
        auto hook = std::make_unique<InlineHook<int(int, int)>>(ScaleDetour, &scaleRecord);
        InstallWithCalls(*hook, targets::Address(targets::scale), row.calls);
        int befores = 0, depth = 0, inner = 0;
        Slots<ScaleHook>::before = [&](int&, int&) { ++befores; };
        Slots<ScaleHook>::after = [&](int r) {
            if (depth++ == 0) inner = targets::scale(1, 1);
            return r;
        };
        EXPECT_EQ(targets::scale(2, 5), 10);
        EXPECT_EQ(inner, 1);
        EXPECT_EQ(befores, row.befores);
    }
}

TEST(InlineHook, ACallFromAVoidAfterCallbackGoesThroughTheDetourOnlyPerThread) {
    for (const AfterCallRow& row : afterCallRows) {
        SCOPED_TRACE(static_cast<int>(row.calls));
        auto hook = std::make_unique<InlineHook<void(int*)>>(TouchDetour, &touchRecord);
        InstallWithCalls(*hook, targets::Address(targets::touch), row.calls);
        int befores = 0, afters = 0;
        int inner = 0;
        Slots<InlineHook<void(int*)>>::before = [&](int*&) { ++befores; };
        Slots<InlineHook<void(int*)>>::after = [&] {
            if (afters++ == 0) targets::touch(&inner);
        };
        int cell = 4;
        targets::touch(&cell);
        EXPECT_EQ(cell, 41);
        EXPECT_EQ(inner, 1);
        EXPECT_EQ(befores, row.befores);
        EXPECT_EQ(afters, row.befores);
    }
}

std::uint8_t BareDetourCalls = 0;
int BareDetour(int, int) {
    ++BareDetourCalls;
    return -1;
}

TEST(BarePatch, ArmsAndDisarms) {
    const std::uint64_t target = targets::Address(targets::scale);
    const auto original = BytesAt(target);
    BarePatch patch;
    SaveBarePatchBytes(patch, target, reinterpret_cast<std::uint64_t>(&BareDetour), "Scale");
    EXPECT_EQ(0, std::memcmp(patch.savedBytes, original.data(), 12));
    ASSERT_NE(BarePatchTrampoline(patch), 0u) << "a trampoline for the detour to call";
    EXPECT_TRUE(ArmBarePatch(patch));
    EXPECT_TRUE(patch.patched);
    EXPECT_EQ(reinterpret_cast<targets::ScaleFn>(BarePatchTrampoline(patch))(3, 4), 12)
        << "the trampoline runs the whole function while the patch is armed";
    EXPECT_EQ(BytesAt(target), Patch(reinterpret_cast<void*>(&BareDetour)));
    BareDetourCalls = 0;
    EXPECT_EQ(targets::scale(2, 2), -1);
    EXPECT_EQ(BareDetourCalls, 1);
    DisarmBarePatch(patch);
    EXPECT_FALSE(patch.patched);
    EXPECT_EQ(BytesAt(target), original);
    EXPECT_EQ(targets::scale(2, 2), 4);
}

int otherModuleCalls = 0;
int OtherModulesScale(int, int) {
    ++otherModuleCalls;
    return 99;
}

// Disarmed, the entry is hooked by another module; armed again, the patch
// goes over that module's jump, saved afresh, and runs it as the function:
// the bytes saved at the first arm are no longer the entry's.
TEST(BarePatch, ArmedAgainOverAnotherModulesJumpRunsThatJumpUnderIt) {
    const std::uint64_t target = targets::Address(targets::scale);
    const auto original = BytesAt(target);
    BarePatch patch;
    SaveBarePatchBytes(patch, target, reinterpret_cast<std::uint64_t>(&BareDetour), "Scale");
    ASSERT_TRUE(ArmBarePatch(patch));
    ASSERT_TRUE(DisarmBarePatch(patch));
    const auto other = Patch(reinterpret_cast<void*>(&OtherModulesScale));
    ASSERT_TRUE(WriteCodeBytes(target, other.data(), other.size()));

    EXPECT_TRUE(ArmBarePatch(patch));
    EXPECT_TRUE(patch.patched);
    EXPECT_EQ(BytesAt(target), Patch(reinterpret_cast<void*>(&BareDetour)));
    EXPECT_EQ(0, std::memcmp(patch.savedBytes, other.data(), other.size()));
    BareDetourCalls = 0;
    EXPECT_EQ(targets::scale(2, 2), -1);
    EXPECT_EQ(BareDetourCalls, 1);
    const std::uint64_t trampoline = BarePatchTrampoline(patch);
    ASSERT_NE(trampoline, 0u);
    otherModuleCalls = 0;
    EXPECT_EQ(reinterpret_cast<targets::ScaleFn>(trampoline)(3, 4), 99)
        << "the function is now the other module's jump";
    EXPECT_EQ(otherModuleCalls, 1);
    EXPECT_TRUE(DisarmBarePatch(patch));
    EXPECT_EQ(BytesAt(target), other) << "the other module's jump back in place";
    ASSERT_TRUE(WriteCodeBytes(target, original.data(), original.size()));
    EXPECT_EQ(targets::scale(2, 2), 4);
}

// Two functions that spin on a flag in a loop back to byte 1, whose first
// bytes no form can move, so that a bare patch is lifted, its patch the
// 5-byte jump to a relay. A thread spinning on the flag stands past those 5
// bytes most of the time, and goes back to byte 1, inside them: the arm
// waits for it, however long it spins, and writes nothing.
struct LoopingShape {
    const char* name;
    std::vector<std::uint8_t> code; // the flag 0x200 bytes past the entry
};
const LoopingShape kLoopingShapes[] = {
    // nop ; L: mov edx, [rip+flag] ; test edx, edx ; nop4 ; je L (from byte
    // 13, past the 12 bytes) ; test ecx, ecx ; js X ; lea eax, [rcx+1] ; ret
    // ; X: mov rax, [rsp+8] ; jmp [rax+rdx*8]. A jump through a base read
    // from the stack (a table it cannot read) rules out a whole copy.
    {"a loop back from past the 12 bytes",
     {0x90, 0x8B, 0x15, 0xF9, 0x01, 0,    0,    0x85, 0xD2, 0x0F, 0x1F,
      0x40, 0x00, 0x74, 0xF2, 0x85, 0xC9, 0x78, 0x04, 0x8D, 0x41, 0x01,
      0xC3, 0x48, 0x8B, 0x44, 0x24, 0x08, 0xFF, 0x24, 0xD0}},
    // nop ; L: mov edx, [rip+flag] ; test edx, edx ; je L (from byte 9,
    // inside the 12 bytes) ; jrcxz to 16 bytes above the entry (no rel32
    // form: neither the 12-byte copy nor a whole one can take it) ; lea eax,
    // [rcx+1] ; ret. Walked in full: no branch comes back from past the 12
    // bytes, and only the lifted patch's own wait covers a thread in bytes 5
    // to 11.
    {"a loop back from inside the 12 bytes",
     {0x90, 0x8B, 0x15, 0xF9, 0x01, 0, 0, 0x85, 0xD2, 0x74, 0xF6, 0xE3, 0xE3, 0x8D, 0x41, 0x01,
      0xC3}},
};

TEST(BarePatch, ALiftedPatchWaitsForAThreadLoopingBackIntoItsFiveBytes) {
    for (const LoopingShape& shape : kLoopingShapes) {
        SCOPED_TRACE(shape.name);
        auto* memory = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
        ASSERT_NE(memory, nullptr);
        std::memset(memory, 0xCC, 0x1000);
        std::uint8_t* block = memory + 0x100;
        const std::uint8_t* code = shape.code.data();
        const std::size_t size = shape.code.size();
        std::memcpy(block, code, size);
        auto* flag = reinterpret_cast<volatile std::int32_t*>(block + 0x200);
        *flag = 1;
        const auto fn = reinterpret_cast<targets::UnaryFn volatile>(block);
        ASSERT_EQ(fn(5), 6);
        *flag = 0;
        std::atomic<int> result{0};
        std::thread spinner([&] { result = fn(41); });
        Sleep(10);
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            BarePatch patch;
            SaveBarePatchBytes(patch, reinterpret_cast<std::uint64_t>(block),
                               reinterpret_cast<std::uint64_t>(&BareDetour),
                               "LoopsIntoItsFirstBytes");
            EXPECT_EQ(patch.form, HookForm::Lifted);
            EXPECT_EQ(patch.length, 5u);
            if (patch.form == HookForm::Lifted && patch.length == 5u)
                EXPECT_FALSE(ArmBarePatch(patch))
                    << "written under a thread that comes back into it";
            EXPECT_EQ(0, std::memcmp(block, code, size));
        }
        *flag = 1;
        spinner.join();
        EXPECT_EQ(result, 42);
        VirtualFree(memory, 0, MEM_RELEASE);
    }
}

TEST(BarePatch, AFunctionEndingInsideThePatchIsNeverArmed) {
    // mov eax, ecx ; ret ; then the next function: lea eax, [rcx+1] ; ret
    const std::uint8_t code[] = {0x89, 0xC8, 0xC3, 0x8D, 0x41, 0x01, 0xC3,
                                 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
    auto* block = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, code, sizeof code);
    DWORD previous;
    VirtualProtect(block, 4096, PAGE_EXECUTE_READ, &previous);
    BarePatch patch;
    SaveBarePatchBytes(patch, reinterpret_cast<std::uint64_t>(block),
                       reinterpret_cast<std::uint64_t>(&BareDetour), "Short");
    EXPECT_EQ(patch.trampoline.shape, EntryShape::TooShort);
    EXPECT_FALSE(ArmBarePatch(patch));
    EXPECT_FALSE(patch.patched);
    EXPECT_EQ(0, std::memcmp(block, code, sizeof code)) << "nothing written, after it either";
    EXPECT_EQ(reinterpret_cast<targets::UnaryFn>(block + 3)(4), 5) << "the next function";
    VirtualFree(block, 0, MEM_RELEASE);
}

// Address space around `center`, reserved so that no block of trampoline
// slots can be placed within ±2 GB of it.
struct NoMemoryAround {
    void* below;
    void* above;
    explicit NoMemoryAround(std::uint64_t center, std::uint64_t size) {
        const std::uint64_t reach = 0x80000000ull;
        below = VirtualAlloc(reinterpret_cast<void*>(center - reach), reach, MEM_RESERVE,
                             PAGE_NOACCESS);
        above =
            VirtualAlloc(reinterpret_cast<void*>(center + size), reach, MEM_RESERVE, PAGE_NOACCESS);
    }
    ~NoMemoryAround() {
        VirtualFree(below, 0, MEM_RELEASE);
        VirtualFree(above, 0, MEM_RELEASE);
    }
};

TEST(InlineHook, WithNoMemoryInReachOnlyCodeWithoutRelativeOperandsIsRelocated) {
    const auto center = 0x6E0000000000ull;
    constexpr std::uint64_t kSize = 0x10000;
    auto* block = static_cast<std::uint8_t*>(VirtualAlloc(
        reinterpret_cast<void*>(center), kSize, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    ASSERT_EQ(reinterpret_cast<std::uint64_t>(block), center);
    NoMemoryAround taken(center, kSize);
    ASSERT_TRUE(taken.below && taken.above);
    // lea eax, [rcx+rcx*2] ; add eax, 0 (imm32) ; nop4 ; ret: nothing relative.
    const std::uint8_t plain[] = {0x8D, 0x04, 0x49, 0x05, 0, 0, 0, 0, 0x0F, 0x1F, 0x40, 0x00, 0xC3};
    // mov eax, [rip+0x100] ; add eax, ecx ; nop4 ; ret: reads its data relative.
    const std::uint8_t relative[] = {0x8B, 0x05, 0x00, 0x01, 0,    0,   0x01,
                                     0xC8, 0x0F, 0x1F, 0x40, 0x00, 0xC3};
    // xor eax, eax ; mov edx, 3 ; again: add eax, ecx ; nop3 ; dec edx ; jne
    // again ; ret: nothing relative in its first 5 bytes, but a loop back to
    // byte 7 that only the 5-byte patch leaves in place, and the relay it
    // jumps to must lie within its reach.
    const std::uint8_t relayed[] = {0x31, 0xC0, 0xBA, 3,    0,    0,    0,    0x01, 0xC8,
                                    0x0F, 0x1F, 0x00, 0xFF, 0xCA, 0x75, 0xF7, 0xC3};
    std::memcpy(block, plain, sizeof plain);
    std::memcpy(block + 0x100, relative, sizeof relative);
    std::memcpy(block + 0x300, relayed, sizeof relayed);
    const int data = 1000;
    std::memcpy(block + 0x100 + 6 + 0x100, &data, sizeof data);
    // A record there is refused; a bare patch is lifted, and with no slot in
    // reach for a relay its patch stays the 12-byte one.
    struct Row {
        std::size_t at;
        bool refused;
        Refusal reason; // the 12-byte patch's
        int (*model)(int);
    };
    const Row rows[] = {{0, false, Refusal::None, [](int x) { return 3 * x; }},
                        {0x100, true, Refusal::NoMemoryInReach, [](int x) { return x + 1000; }},
                        {0x300, true, Refusal::BranchIntoHead, [](int x) { return 3 * x; }}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at);
        const auto function = reinterpret_cast<targets::UnaryFn volatile>(block + row.at);
        const auto entry = reinterpret_cast<std::uint64_t>(block + row.at);
        InlineHook<int(int)> hook(InnerDetour, &innerRecord);
        int befores = 0;
        InstallOn(hook, entry);
        Slots<UnaryHook>::before = [&](int&) { ++befores; };
        ASSERT_EQ(hook.Installed(), !row.refused);
        EXPECT_EQ(hook.Reason(), row.reason) << RefusalText(hook.Reason());
        EXPECT_EQ(function(7), row.model(7));
        EXPECT_EQ(befores, row.refused ? 0 : 1);
        if (!row.refused) continue;
        BarePatch patch;
        SaveBarePatchBytes(patch, entry, reinterpret_cast<std::uint64_t>(&BareDetour), "Far");
        EXPECT_EQ(patch.form, HookForm::Lifted);
        EXPECT_EQ(patch.length, 12u) << "no relay in reach";
    }
    VirtualFree(block, 0, MEM_RELEASE);
}

// Two pages, the second never readable: code placed at the end of the first
// is followed by memory that faults when read.
struct AtEndOfReadableMemory {
    std::uint8_t* pages = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 0x2000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    std::uint8_t* code = nullptr;

    explicit AtEndOfReadableMemory(std::initializer_list<std::uint8_t> bytes) {
        DWORD previous;
        VirtualProtect(pages + 0x1000, 0x1000, PAGE_NOACCESS, &previous);
        std::memset(pages, 0xCC, 0x1000);
        code = pages + 0x1000 - bytes.size();
        std::copy(bytes.begin(), bytes.end(), code);
    }
    ~AtEndOfReadableMemory() { VirtualFree(pages, 0, MEM_RELEASE); }
};

// Building reads the function's code again, inside the regions its reading
// found: the bytes to relocate, the instructions to re-target. Another
// thread may make that memory unreadable after the reading; the hook then
// costs its trampoline, with the reason its code now gives, never a fault.
struct ProtectedBeforeBuilding {
    std::uint8_t* page;
    DWORD protect;
    Trampoline t;
};

void ProtectThenBuild(FunctionReading& reading, bool, void* context) {
    auto& call = *static_cast<ProtectedBeforeBuilding*>(context);
    DWORD previous;
    VirtualProtect(call.page, 0x1000, call.protect, &previous);
    call.t = BuildFromReading(reading, kInlinePatchSize, 0);
}

TEST(FunctionReading, CodeMadeUnreadableAfterTheReadingCostsTheHookNotAFault) {
    // lea eax, [rcx+rcx*2] ; add eax, 0 (imm32) ; nop4 ; ret
    const std::uint8_t plain[] = {0x8D, 0x04, 0x49, 0x05, 0, 0, 0, 0, 0x0F, 0x1F, 0x40, 0x00, 0xC3};
    struct Case {
        const char* what;
        DWORD protect;
        EntryShape shape;
        Refusal reason;
    };
    const Case cases[] = {
        {"still readable", PAGE_EXECUTE_READ, EntryShape::Relocated, Refusal::None},
        {"made unreadable", PAGE_NOACCESS, EntryShape::NotRelocatable, Refusal::Undecodable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* page = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
        ASSERT_NE(page, nullptr);
        std::memset(page, 0xCC, 0x1000);
        std::memcpy(page, plain, sizeof plain);
        const auto target = reinterpret_cast<std::uint64_t>(page);
        ProtectedBeforeBuilding call{page, c.protect, {}};
        WithFunctionReading(target, nullptr, nullptr, ProtectThenBuild, &call);
        EXPECT_EQ(call.t.shape, c.shape);
        EXPECT_EQ(call.t.reason, c.reason);
        if (c.reason != Refusal::None) EXPECT_EQ(call.t.at, target);
        // The reading's lock was given back: the next plan is made.
        DWORD previous;
        VirtualProtect(page, 0x1000, PAGE_EXECUTE_READ, &previous);
        EXPECT_EQ(BuildTrampoline(target, kInlinePatchSize, 0).shape, EntryShape::Relocated);
        VirtualFree(page, 0, MEM_RELEASE);
    }
}

TEST(InlineHook, AFunctionAtTheEndOfReadableMemoryIsReadNoFurther) {
    // lea eax, [rcx+1] ; ret ; int3 x3, then a page that cannot be read.
    AtEndOfReadableMemory memory({0x8D, 0x41, 0x01, 0xC3, 0xCC, 0xCC, 0xCC});
    const auto target = reinterpret_cast<std::uint64_t>(memory.code);
    const auto function = reinterpret_cast<targets::UnaryFn volatile>(memory.code);
    {
        InlineHook<int(int)> hook(InnerDetour, &innerRecord);
        int befores = 0;
        InstallOn(hook, target);
        Slots<UnaryHook>::before = [&](int&) { ++befores; };
        ASSERT_TRUE(hook.Installed()) << "the 5-byte patch fits in its 7 bytes";
        EXPECT_EQ(hook.PatchLength(), 5u);
        EXPECT_EQ(function(4), 5);
        EXPECT_EQ(befores, 1);
    }
    EXPECT_EQ(function(4), 5) << "unhooked";
    BarePatch patch;
    SaveBarePatchBytes(patch, target, reinterpret_cast<std::uint64_t>(&BareDetour), "AtEnd");
    EXPECT_EQ(patch.length, 5u);
    EXPECT_TRUE(ArmBarePatch(patch));
    EXPECT_TRUE(DisarmBarePatch(patch));
    EXPECT_EQ(function(4), 5);
}

TEST(InlineHook, AFunctionShorterThanAnyPatchAtTheEndOfReadableMemoryIsNotHooked) {
    // lea eax, [rcx+1] ; ret, then a page that cannot be read.
    AtEndOfReadableMemory memory({0x8D, 0x41, 0x01, 0xC3});
    const auto target = reinterpret_cast<std::uint64_t>(memory.code);
    InlineHook<int(int)> hook(InnerDetour, &innerRecord);
    InstallOn(hook, target);
    EXPECT_FALSE(hook.Installed());
    BarePatch patch;
    SaveBarePatchBytes(patch, target, reinterpret_cast<std::uint64_t>(&BareDetour), "Short");
    EXPECT_FALSE(ArmBarePatch(patch));
    EXPECT_EQ(reinterpret_cast<targets::UnaryFn>(memory.code)(4), 5) << "left as it was";
}

// Another module's jump at the entry to a cave of its own in the same
// memory, which runs the entry's displaced instruction and returns to byte 6
// of the function: both hooks run, and the function's code past the jump is
// left as it is.
TEST(InlineHook, AnotherModulesJumpToACaveKeepsTheCodeItReturnsInto) {
    auto* block = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xCC, 0x1000);
    // The function: jmp cave ; (a byte left of the jump's victim) ; at 6:
    // add eax, ecx ; ret. The cave at 0x700: mov eax, 100 ; jmp [rip+0] to
    // byte 6, as hooking libraries write their way back.
    const std::uint8_t function[] = {0xE9, 0xFB, 0x06, 0, 0, 0x90, 0x01, 0xC8, 0xC3};
    std::memcpy(block, function, sizeof function);
    const std::uint8_t cave[] = {0xB8, 100, 0, 0, 0, 0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(block + 0x700, cave, sizeof cave);
    const std::uint64_t back = reinterpret_cast<std::uint64_t>(block + 6);
    std::memcpy(block + 0x700 + sizeof cave, &back, sizeof back);
    const auto fn = reinterpret_cast<targets::UnaryFn volatile>(block);
    ASSERT_EQ(fn(5), 105) << "the function under the other module's hook";
    const std::uint8_t original[9] = {0xE9, 0xFB, 0x06, 0, 0, 0x90, 0x01, 0xC8, 0xC3};
    {
        InlineHook<int(int)> hook(InnerDetour, &innerRecord);
        int befores = 0;
        InstallOn(hook, reinterpret_cast<std::uint64_t>(block));
        Slots<UnaryHook>::before = [&](int&) { ++befores; };
        ASSERT_TRUE(hook.Installed());
        EXPECT_EQ(hook.PatchLength(), 5u) << "over exactly the other module's jump";
        EXPECT_EQ(0, std::memcmp(block + 5, original + 5, 4)) << "the code it returns into";
        EXPECT_EQ(fn(5), 105);
        EXPECT_EQ(befores, 1);
    }
    EXPECT_EQ(0, std::memcmp(block, original, sizeof original));
    VirtualFree(block, 0, MEM_RELEASE);
}

// An entry another module hot-patched: its first two bytes are `jmp $-5`
// (EB F9, over a `mov edi, edi`) into that module's `jmp rel32` in the
// padding above, and its hook goes on at byte 2. Ours replaces that jump
// and runs the other hook as its original: both run, the entry's bytes are
// left as they are. A bare patch, written at the entry itself, is refused.
TEST(InlineHook, AHotPatchedEntryRunsBothHooks) {
    auto* block = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xCC, 0x1000);
    // At 0x0B: jmp 0x200 ; at 0x10, the entry: jmp 0x0B ; lea eax, [rcx+1] ;
    // ret. At 0x200, the other hook: add ecx, 10 ; jmp 0x12.
    const std::uint8_t code[] = {0xE9, 0xF0, 0x01, 0, 0, 0xEB, 0xF9, 0x8D, 0x41, 0x01, 0xC3};
    std::memcpy(block + 0x0B, code, sizeof code);
    const std::uint8_t other[] = {0x83, 0xC1, 0x0A, 0xE9, 0x0A, 0xFE, 0xFF, 0xFF};
    std::memcpy(block + 0x200, other, sizeof other);
    const auto target = reinterpret_cast<std::uint64_t>(block + 0x10);
    const auto fn = reinterpret_cast<targets::UnaryFn volatile>(block + 0x10);
    ASSERT_EQ(fn(5), 16) << "the function under the other module's hook";
    {
        InlineHook<int(int)> hook(InnerDetour, &innerRecord);
        int befores = 0;
        InstallOn(hook, target);
        Slots<UnaryHook>::before = [&](int& x) {
            ++befores;
            x += 100;
        };
        ASSERT_TRUE(hook.Installed());
        EXPECT_EQ(hook.Form(), HookForm::HotPatch);
        EXPECT_EQ(hook.PatchLength(), 5u);
        EXPECT_EQ(block[0x0B], 0xE9);
        EXPECT_NE(0, std::memcmp(block + 0x0B, code, 5)) << "the other module's jump, replaced";
        EXPECT_EQ(0, std::memcmp(block + 0x10, code + 5, sizeof code - 5)) << "the entry as it was";
        EXPECT_EQ(fn(5), 116) << "ours, then the other module's, then the function";
        EXPECT_EQ(befores, 1);
    }
    EXPECT_EQ(0, std::memcmp(block + 0x0B, code, sizeof code)) << "the other module's jump again";
    EXPECT_EQ(fn(5), 16);
    BarePatch patch;
    SaveBarePatchBytes(patch, target, reinterpret_cast<std::uint64_t>(&BareDetour), "HotPatched");
    EXPECT_FALSE(ArmBarePatch(patch));
    EXPECT_EQ(0, std::memcmp(block + 0x0B, code, sizeof code));
    EXPECT_EQ(fn(5), 16);
    VirtualFree(block, 0, MEM_RELEASE);
}

// mov eax, [eip+disp32] (the 67 address-size prefix): its address is taken
// from the low 32 bits of the instruction's own address, so copied
// elsewhere it reads something else. Below 4 GB it reads what RIP-relative
// would; the engine must not copy it unchanged, but with the displacement
// that reaches the same 32-bit address from the slot.
TEST(InlineHook, AnEipRelativeOperandIsNotCopiedUnchanged) {
    void* wanted = reinterpret_cast<void*>(0x30000000ull);
    auto* block = static_cast<std::uint8_t*>(
        VirtualAlloc(wanted, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(block, nullptr);
    ASSERT_LT(reinterpret_cast<std::uint64_t>(block), 1ull << 32) << "below 4 GB";
    std::memset(block, 0xCC, 0x1000);
    // mov eax, [eip+0x200] ; add eax, ecx ; nop4 ; ret, with 1000 at 0x208.
    const std::uint8_t code[] = {0x67, 0x8B, 0x05, 0x00, 0x02, 0,    0,
                                 0x01, 0xC8, 0x0F, 0x1F, 0x40, 0x00, 0xC3};
    std::memcpy(block, code, sizeof code);
    const int value = 1000;
    std::memcpy(block + 7 + 0x200, &value, sizeof value);
    const auto fn = reinterpret_cast<targets::UnaryFn volatile>(block);
    ASSERT_EQ(fn(5), 1005);
    {
        InlineHook<int(int)> hook(InnerDetour, &innerRecord);
        int befores = 0;
        InstallOn(hook, reinterpret_cast<std::uint64_t>(block));
        Slots<UnaryHook>::before = [&](int&) { ++befores; };
        ASSERT_TRUE(hook.Installed());
        EXPECT_EQ(hook.Form(), HookForm::Patch) << "re-targeted into a trampoline";
        EXPECT_EQ(fn(5), 1005);
        EXPECT_EQ(befores, 1);
    }
    VirtualFree(block, 0, MEM_RELEASE);
}

// A function whose data lies almost 2 GB above it: a slot below the
// function would not reach the data, a slot between the two reaches both.
TEST(InlineHook, ASlotIsFoundInReachOfTheFunctionAndOfAFarOperand) {
    const std::uint64_t at = 0x6A0000000000ull;
    const std::uint64_t dataAt = at + 0x7E000000ull;
    auto* block = static_cast<std::uint8_t*>(VirtualAlloc(
        reinterpret_cast<void*>(at), 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    auto* data = static_cast<std::uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(dataAt), 0x10000,
                                                         MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_EQ(reinterpret_cast<std::uint64_t>(block), at);
    ASSERT_EQ(reinterpret_cast<std::uint64_t>(data), dataAt);
    // mov eax, [rip+disp32] ; add eax, ecx ; nop4 ; ret, reading 2000 at dataAt.
    std::uint8_t code[] = {0x8B, 0x05, 0, 0, 0, 0, 0x01, 0xC8, 0x0F, 0x1F, 0x40, 0x00, 0xC3};
    const auto disp = static_cast<std::int32_t>(dataAt - (at + 6));
    std::memcpy(code + 2, &disp, sizeof disp);
    std::memcpy(block, code, sizeof code);
    const int value = 2000;
    std::memcpy(data, &value, sizeof value);
    const auto fn = reinterpret_cast<targets::UnaryFn volatile>(block);
    ASSERT_EQ(fn(5), 2005);
    {
        InlineHook<int(int)> hook(InnerDetour, &innerRecord);
        int befores = 0;
        InstallOn(hook, at);
        Slots<UnaryHook>::before = [&](int&) { ++befores; };
        ASSERT_TRUE(hook.Installed());
        EXPECT_EQ(hook.Form(), HookForm::Patch) << "a trampoline in reach of both";
        EXPECT_EQ(hook.PatchLength(), 12u);
        const auto slot = reinterpret_cast<std::uint64_t>(hook.Original());
        EXPECT_GT(slot, at) << "above the function, towards its data";
        EXPECT_EQ(fn(5), 2005);
        EXPECT_EQ(befores, 1);
    }
    VirtualFree(data, 0, MEM_RELEASE);
    VirtualFree(block, 0, MEM_RELEASE);
}

TEST(WriteCodeBytes, RestoresTheProtectionItFound) {
    auto* page = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READ));
    ASSERT_NE(page, nullptr);
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_TRUE(WriteCodeBytes(reinterpret_cast<std::uint64_t>(page + 100), bytes, sizeof bytes));
    EXPECT_EQ(0, std::memcmp(page + 100, bytes, sizeof bytes));
    MEMORY_BASIC_INFORMATION info;
    ASSERT_NE(VirtualQuery(page, &info, sizeof info), 0u);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
    VirtualFree(page, 0, MEM_RELEASE);
}

TEST(WriteCodeBytes, SkipsMemoryWhoseProtectionCannotChange) {
    // Reserved, never committed: the protection change fails and writing
    // would fault, so nothing is written.
    void* reserved = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(reserved, nullptr);
    DWORD previous;
    ASSERT_FALSE(VirtualProtect(reserved, 4, PAGE_EXECUTE_READWRITE, &previous));
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    // A copy here would fault and end this test program.
    EXPECT_FALSE(WriteCodeBytes(reinterpret_cast<std::uint64_t>(reserved), bytes, sizeof bytes));
    VirtualFree(reserved, 0, MEM_RELEASE);
}

} // namespace
