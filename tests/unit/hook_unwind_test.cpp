// A fault in a function called from a trampoline's relocated bytes must
// unwind through the trampoline to the caller's handler. Each shape here is
// machine code with unwind information of its own, as compiled code has; its
// helper reads through the pointer it is given, so a null pointer faults
// there, below the slot.
#include "hook_callbacks.h"
#include "native/inline_hook.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

namespace {

using namespace Vell;

using ReadFn = int (*)(const int*);

constexpr std::size_t kHelperAt = 0x400;
constexpr std::size_t kUnwindAt = 0xC00;

struct UnwindShape {
    const char* name;
    std::vector<std::uint8_t> code;   // with the helper's rel32 call at `callAt`
    std::size_t callAt;               // the call's rel32 field
    std::vector<std::uint8_t> unwind; // UNWIND_INFO
    std::vector<std::uint8_t> helper; // ends in mov eax, [rcx] ; ret
};

// mov eax, [rcx] ; ret
const std::vector<std::uint8_t> kRead = {0x8B, 0x01, 0xC3};
// Clears its home space first (the 32 bytes its caller allocated above the
// return address), so that no stale return address lies where an unwinder
// that misreads the slot's frame would look.
const std::vector<std::uint8_t> kClearHomeThenRead = {
    0x48, 0xC7, 0x44, 0x24, 0x08, 0,    0,    0,    0,    0x48, 0xC7, 0x44, 0x24,
    0x10, 0,    0,    0,    0,    0x48, 0xC7, 0x44, 0x24, 0x18, 0,    0,    0,
    0,    0x48, 0xC7, 0x44, 0x24, 0x20, 0,    0,    0,    0,    0x8B, 0x01, 0xC3};

std::vector<UnwindShape> Shapes() {
    return {
        // push rbx ; sub rsp, 0x20 ; call helper ; add rsp, 0x20 ; pop rbx ; ret
        {"a call after the prologue",
         {0x53, 0x48, 0x83, 0xEC, 0x20, 0xE8, 0, 0, 0, 0, 0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3},
         6,
         {0x01, 0x05, 0x02, 0x00, 0x05, 0x32, 0x01, 0x30},
         kClearHomeThenRead},
        // push rbx ; test rcx, rcx ; je null (short: widened in the slot) ;
        // call helper ; sub rsp, 0x20 ; add rsp, 0x20 ; pop rbx ; ret ;
        // null: xor eax, eax ; pop rbx ; ret. The allocation comes after the
        // call, as after a stack probe: it must not be undone above the call.
        {"a call inside the prologue, after a widened branch",
         {0x53, 0x48, 0x85, 0xC9, 0x74, 0x0F, 0xE8, 0,    0,    0,    0,    0x48, 0x83,
          0xEC, 0x20, 0x48, 0x83, 0xC4, 0x20, 0x5B, 0xC3, 0x31, 0xC0, 0x5B, 0xC3},
         7,
         {0x01, 0x0F, 0x02, 0x00, 0x0F, 0x32, 0x01, 0x30},
         kRead},
        // jecxz null ; push rbx ; sub rsp, 0x20 ; call helper ; add rsp,
        // 0x20 ; pop rbx ; ret ; padding ; null: mov eax, -1 ; ret. A branch
        // with no wide form in the first 5 bytes: the function is copied
        // whole, and the copy's call needs the copy's unwind entry.
        {"a call in a function copied whole",
         {0x67, 0xE3, 0x14, 0x53, 0x48, 0x83, 0xEC, 0x20, 0xE8, 0,    0,    0,    0,    0x48, 0x83,
          0xC4, 0x20, 0x5B, 0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3},
         9,
         {0x01, 0x08, 0x02, 0x00, 0x08, 0x32, 0x04, 0x30},
         kClearHomeThenRead},
    };
}

// The shape in executable memory with its function table registered.
std::uint8_t* PlaceShape(const UnwindShape& shape, RUNTIME_FUNCTION* function) {
    auto* block = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    if (!block) return nullptr;
    std::memset(block, 0xCC, 0x10000);
    std::memcpy(block, shape.code.data(), shape.code.size());
    const auto rel = static_cast<std::int32_t>(kHelperAt - (shape.callAt + 4));
    std::memcpy(block + shape.callAt, &rel, sizeof rel);
    std::memcpy(block + kHelperAt, shape.helper.data(), shape.helper.size());
    std::memcpy(block + kUnwindAt, shape.unwind.data(), shape.unwind.size());
    *function = {0, static_cast<DWORD>(shape.code.size()), kUnwindAt};
    if (!RtlAddFunctionTable(function, 1, reinterpret_cast<DWORD64>(block))) return nullptr;
    DWORD previous;
    VirtualProtect(block, 0x10000, PAGE_EXECUTE_READ, &previous);
    FlushInstructionCache(GetCurrentProcess(), block, 0x10000);
    return block;
}

// Kept apart from code with destructors: the guard cannot share their frame.
bool Faults(ReadFn function, const int* p) {
    __try {
        function(p);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        return true;
    }
    return false;
}

InlineHook<int(int)>* countRecord;
int CountDetour(int x) {
    return countRecord->Run(x);
}

InlineHook<int(const int*)>* unwindRecord;
int UnwindDetour(const int* p) {
    return unwindRecord->Run(p);
}

TEST(HookUnwind, AFaultBelowTheSlotReachesTheCallersHandler) {
    const int value = 42;
    for (const UnwindShape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        RUNTIME_FUNCTION table;
        std::uint8_t* block = PlaceShape(shape, &table);
        ASSERT_NE(block, nullptr);
        const auto function = reinterpret_cast<ReadFn volatile>(block);
        ASSERT_EQ(function(&value), 42) << "the shape itself";
        // A pointer that is not null but unreadable faults in the helper.
        const auto* unreadable = reinterpret_cast<const int*>(8);
        ASSERT_TRUE(Faults(function, unreadable)) << "the shape's own unwind information";
        {
            InlineHook<int(const int*)> hook(UnwindDetour, &unwindRecord);
            int befores = 0, afters = 0;
            using Slots = Forwarded<InlineHook<int(const int*)>>;
            Slots::Reset();
            Slots::before = [&](const int*&) { ++befores; };
            Slots::after = [&](int r) {
                ++afters;
                return r;
            };
            InstallForwarded(hook, reinterpret_cast<std::uint64_t>(block), shape.name);
            ASSERT_TRUE(hook.Installed());
            ASSERT_NE(hook.Original(), nullptr) << "relocated";
            // The system's own unwinder walks a frame without an entry as a
            // leaf's, which under Wine can scan its way past a slot by luck:
            // the slot's entry is asked for directly.
            DWORD64 base = 0;
            EXPECT_NE(
                RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(hook.Original()), &base, nullptr),
                nullptr)
                << "the slot has unwind information";
            EXPECT_EQ(function(&value), 42);
            EXPECT_TRUE(Faults(function, unreadable));
            EXPECT_EQ(function(&value), 42) << "the record works after the fault";
            EXPECT_EQ(befores, 3);
            EXPECT_EQ(afters, 2) << "no after-callback for the call that faulted";
        }
        RtlDeleteFunctionTable(&table);
        VirtualFree(block, 0, MEM_RELEASE);
    }
}

// sub rsp, 28h ; mov eax, [rcx] ; add rsp, 28h ; ret ; at 11, its own
// __except: mov eax, -1 ; add rsp, 28h ; ret. The unwind information names
// the system's __C_specific_handler (through a jump placed beside the code,
// within its 32-bit reach) with one scope: the read at [4, 6), handled at 11.
struct GuardedRead {
    std::uint8_t* block = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    RUNTIME_FUNCTION function{};

    static constexpr std::size_t kThunkAt = 0x800;

    bool Place() {
        if (!block) return false;
        std::memset(block, 0xCC, 0x10000);
        const std::uint8_t code[] = {0x48, 0x83, 0xEC, 0x28, 0x8B, 0x01, 0x48,
                                     0x83, 0xC4, 0x28, 0xC3, 0xB8, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0x48, 0x83, 0xC4, 0x28, 0xC3};
        std::memcpy(block, code, sizeof code);
        const auto handler = reinterpret_cast<std::uint64_t>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__C_specific_handler"));
        if (!handler) return false;
        const std::uint8_t jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
        std::memcpy(block + kThunkAt, jump, sizeof jump);
        std::memcpy(block + kThunkAt + sizeof jump, &handler, sizeof handler);
        // UNWIND_INFO: version 1 with an exception handler, a 4-byte prologue,
        // one code (at 4: allocate 0x28), padded to an even count; then the
        // handler's address and its scope table.
        const std::uint32_t unwind[] = {0x00010409u | (0u << 24),
                                        0x00004204u,
                                        static_cast<std::uint32_t>(kThunkAt),
                                        1u,
                                        4u,
                                        6u,
                                        1u,
                                        11u};
        std::memcpy(block + kUnwindAt, unwind, sizeof unwind);
        function = {0, sizeof code, kUnwindAt};
        if (!RtlAddFunctionTable(&function, 1, reinterpret_cast<DWORD64>(block))) return false;
        FlushInstructionCache(GetCurrentProcess(), block, 0x10000);
        return true;
    }
    ~GuardedRead() {
        RtlDeleteFunctionTable(&function);
        VirtualFree(block, 0, MEM_RELEASE);
    }
    ReadFn Function() const { return reinterpret_cast<ReadFn>(block); }
};

// Whether the code at `copy` has its own unwind entry with a C handler
// whose every scope lies inside that entry's code: what a whole copy of a
// function with a handler must have, since the original's scope table
// names the original's code.
bool CopyHasScopesOfItsOwn(std::uint64_t copy) {
    DWORD64 base = 0;
    const RUNTIME_FUNCTION* f = RtlLookupFunctionEntry(copy, &base, nullptr);
    if (!f || base + f->BeginAddress != copy) return false;
    const auto* info = reinterpret_cast<const std::uint8_t*>(base + f->UnwindData);
    if (!((info[0] >> 3) & UNW_FLAG_EHANDLER)) return false;
    const auto* tail =
        reinterpret_cast<const std::uint32_t*>(info + 4 + 2 * ((info[2] + 1u) & ~1u));
    const std::uint32_t count = tail[1];
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t* scope = tail + 2 + 4 * k;
        if (scope[0] < f->BeginAddress || scope[1] > f->EndAddress) return false;
    }
    return count > 0;
}

// A read its own __try guards, in the first bytes: hooked, its fault must
// still reach the function's own __except, not the caller's handler. No
// trampoline can hold the read, and a whole copy only with handler data of
// its own; where none can be made, the function is not hooked and its own
// __except still catches the fault.
TEST(HookUnwind, AGuardedReadInTheFirstBytesStillReachesItsOwnExcept) {
    GuardedRead shape;
    ASSERT_TRUE(shape.Place());
    const ReadFn function = shape.Function();
    const int value = 42;
    ASSERT_EQ(function(&value), 42) << "the shape itself";
    ASSERT_FALSE(Faults(function, nullptr)) << "its own __except catches the fault";
    ASSERT_EQ(function(nullptr), -1);
    // The check of a whole copy, on the original, whose scopes are its own,
    // and on a copy placed past it under the original's handler data, whose
    // scopes name the original's code.
    ASSERT_TRUE(CopyHasScopesOfItsOwn(reinterpret_cast<std::uint64_t>(shape.block)));
    RUNTIME_FUNCTION borrowed = {0x2000, 0x2000 + shape.function.EndAddress, kUnwindAt};
    ASSERT_TRUE(RtlAddFunctionTable(&borrowed, 1, reinterpret_cast<DWORD64>(shape.block)));
    const bool borrowedPasses =
        CopyHasScopesOfItsOwn(reinterpret_cast<std::uint64_t>(shape.block) + 0x2000);
    RtlDeleteFunctionTable(&borrowed);
    ASSERT_FALSE(borrowedPasses);
    {
        InlineHook<int(const int*)> hook(UnwindDetour, &unwindRecord);
        int befores = 0;
        using Slots = Forwarded<InlineHook<int(const int*)>>;
        Slots::Reset();
        Slots::before = [&](const int*&) { ++befores; };
        InstallForwarded(hook, reinterpret_cast<std::uint64_t>(shape.block), "GuardedRead");
        if (!hook.Installed()) {
            EXPECT_EQ(hook.Form(), HookForm::Refused);
            EXPECT_NE(hook.Reason(), Refusal::None);
        }
        EXPECT_TRUE(hook.Form() != HookForm::WholeCopy ||
                    CopyHasScopesOfItsOwn(reinterpret_cast<std::uint64_t>(hook.Original())))
            << "copied whole with the original's handler data";
        EXPECT_EQ(function(&value), 42);
        EXPECT_FALSE(Faults(function, nullptr)) << "the fault did not reach the caller's handler";
        EXPECT_EQ(befores, hook.Installed() ? 2 : 0);
    }
    EXPECT_EQ(function(nullptr), -1) << "unhooked again";
}

// Inside an unwind entry's range, bytes that do not decode (data, or
// another module's leftovers) are stepped over: the branch back into the
// first bytes after them still rules the trampoline forms out.
// xor eax, eax ; L: add eax, ecx ; nop4 ; nop4 ; cmp eax, 100 ; jmp over ;
// (06 06) ; over: jb L ; ret.
TEST(HookUnwind, ABranchBackAfterBytesThatDoNotDecodeIsStillSeen) {
    auto* block = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xCC, 0x10000);
    const std::uint8_t code[] = {0x31, 0xC0, 0x01, 0xC8, 0x0F, 0x1F, 0x40, 0x00, 0x0F, 0x1F, 0x40,
                                 0x00, 0x83, 0xF8, 0x64, 0xEB, 0x02, 0x06, 0x06, 0x72, 0xED, 0xC3};
    std::memcpy(block, code, sizeof code);
    const std::uint8_t unwind[] = {0x01, 0x00, 0x00, 0x00}; // no prologue
    std::memcpy(block + kUnwindAt, unwind, sizeof unwind);
    RUNTIME_FUNCTION table = {0, sizeof code, kUnwindAt};
    ASSERT_TRUE(RtlAddFunctionTable(&table, 1, reinterpret_cast<DWORD64>(block)));
    using CountFn = int (*)(int);
    const auto function = reinterpret_cast<CountFn volatile>(block);
    ASSERT_EQ(function(40), 120);
    {
        InlineHook<int(int)> hook(CountDetour, &countRecord);
        Forwarded<InlineHook<int(int)>>::Reset();
        InstallForwarded(hook, reinterpret_cast<std::uint64_t>(block), "AfterUndecodable");
        ASSERT_TRUE(hook.Installed());
        EXPECT_EQ(hook.Form(), HookForm::WholeCopy);
        EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(hook.Original()), code, sizeof code))
            << "copied whole, not relocated in part";
        EXPECT_EQ(function(40), 120);
        EXPECT_EQ(function(5), 100);
    }
    RtlDeleteFunctionTable(&table);
    VirtualFree(block, 0, MEM_RELEASE);
}

} // namespace
