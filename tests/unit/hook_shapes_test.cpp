// Hooked functions of every entry shape the engine meets, written as machine
// code into executable memory near this program and far from it, hooked and
// then executed: each must still compute what it computed unhooked.
#include "hook_callbacks.h"
#include "native/code_block.h"
#include "native/code_flow.h"
#include "native/inline_hook.h"
#include "native/readable_code.h"

#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vell;

using ShapeFn = int (*)(int);

// Offsets inside one 64 KB block: the shape, a helper it calls, its data.
constexpr std::size_t kHelperAt = 0x400;
constexpr std::size_t kDataAt = 0x800;
constexpr std::size_t kNegativeAt = 0x100;
constexpr int kData = 1000;

// The form the hook takes: the 12-byte patch with a trampoline, the 5-byte
// patch to a relay, the 12-byte or 5-byte patch to a copy of the whole
// function, or none (no form leaves every thread safe: nothing is written).
enum class Expect { Relocated, Relayed, Whole, WholeRelayed, Refused };

bool Relays(Expect e) {
    return e == Expect::Relayed || e == Expect::WholeRelayed;
}

HookForm FormOf(Expect e) {
    switch (e) {
    case Expect::Relocated:
        return HookForm::Patch;
    case Expect::Relayed:
        return HookForm::Relay;
    case Expect::Whole:
    case Expect::WholeRelayed:
        return HookForm::WholeCopy;
    case Expect::Refused:
        break;
    }
    return HookForm::Refused;
}

// A rel32 field at `at`, of the instruction ending at `end`, that must
// point at the block's offset `to`; or with `absolute`, an 8-byte address
// of that offset at `at`.
struct Fixup {
    std::size_t at, end, to;
    bool absolute = false;
};

struct Shape {
    const char* name;
    std::vector<std::uint8_t> code; // at the block's start
    int (*model)(int);              // what the code computes
    Expect expect;
    std::vector<int> inputs = {5, 40};
    std::vector<Fixup> fixups = {};
};

// A displacement field at `at` (the instruction ending at `end`) to `to`.
void Displace(std::uint8_t* block, std::size_t at, std::size_t end, std::size_t to) {
    const auto rel =
        static_cast<std::int32_t>(static_cast<std::int64_t>(to) - static_cast<std::int64_t>(end));
    std::memcpy(block + at, &rel, sizeof rel);
}

// mov eax, ecx ; L: inc eax ; cmp eax, 5 ; jge done ; lea rdx, [base] ;
// xor r8d, r8d ; the entry's load ; add rcx, rdx ; jmp rcx ; done: ret ; the
// table at 0x40. As clang emits it, the base is the table and the load
// movsxd rcx, [rdx+r8*4]; as MSVC does, the base is the image's (here the
// block's start, the function's own entry) and the load mov ecx,
// [rdx+r8*4+0x40]. `entries` are the table's, relative to the base.
std::vector<std::uint8_t> SwitchShape(bool imageRelative, std::vector<std::uint32_t> entries) {
    std::vector<std::uint8_t> code = {0x89, 0xC8, 0xFF, 0xC0, 0x83, 0xF8, 0x05, 0x7D};
    const std::vector<std::uint8_t> clang = {0x13, 0x48, 0x8D, 0x15, 0x30, 0,    0,   0,
                                             0x45, 0x31, 0xC0, 0x4A, 0x63, 0x0C, 0x82};
    const std::vector<std::uint8_t> msvc = {0x17, 0x48, 0x8D, 0x15, 0xF0, 0xFF, 0xFF,
                                            0xFF, 0x45, 0x31, 0xC0, 0x42, 0x8B, 0x8C,
                                            0x82, 0x40, 0,    0,    0};
    const std::vector<std::uint8_t>& middle = imageRelative ? msvc : clang;
    code.insert(code.end(), middle.begin(), middle.end());
    const std::uint8_t jump[] = {0x48, 0x01, 0xD1, 0xFF, 0xE1, 0xC3};
    code.insert(code.end(), std::begin(jump), std::end(jump));
    code.resize(0x40, 0xCC);
    for (std::uint32_t entry : entries)
        for (int k = 0; k < 4; ++k)
            code.push_back(static_cast<std::uint8_t>(entry >> (8 * k)));
    return code;
}

std::vector<Shape> Shapes() {
    return {
        {"plain prologue (push, mov, sub, lea across byte 12)",
         {0x53, 0x89, 0xCB, 0x48, 0x83, 0xEC, 0x20, 0x8D, 0x04, 0x5B, 0x48, 0x83, 0xC4, 0x20, 0x5B,
          0xC3},
         [](int x) { return 3 * x; },
         Expect::Relocated},
        {"RIP-relative load",
         {0x8B, 0x05, 0, 0, 0, 0, 0x01, 0xC8, 0x0F, 0x1F, 0x40, 0x00, 0xC3},
         [](int x) { return x + kData; },
         Expect::Relocated,
         {5, 40},
         {{2, 6, kDataAt}}},
        {"RIP-relative lea",
         {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0x8B, 0x00, 0x01, 0xC8, 0x90, 0xC3},
         [](int x) { return x + kData; },
         Expect::Relocated,
         {5, 40},
         {{3, 7, kDataAt}}},
        {"rel32 call",
         {0x48, 0x83, 0xEC, 0x28, 0xE8, 0, 0, 0, 0, 0x48, 0x83, 0xC4, 0x28, 0xC3},
         [](int x) { return x + 7; },
         Expect::Relocated,
         {5, 40},
         {{5, 9, kHelperAt}}},
        // movzx edx, dl ; sub rsp, 0x28 ; call helper (ends at byte 12) ;
        // add rsp, 0x28 ; ret
        {"rel32 call ending at byte 12",
         {0x0F, 0xB6, 0xD2, 0x48, 0x83, 0xEC, 0x28, 0xE8, 0, 0, 0, 0, 0x48, 0x83, 0xC4, 0x28, 0xC3},
         [](int x) { return x + 7; },
         Expect::Relocated,
         {5, 40},
         {{8, 12, kHelperAt}}},
        {"short conditional branch forward",
         {0x85, 0xC9, 0x78, 0x0A, 0x89, 0xC8, 0x83, 0xC0, 0x10, 0x0F,
          0x1F, 0x00, 0xC3, 0xCC, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3},
         [](int x) { return x < 0 ? -1 : x + 16; },
         Expect::Relocated,
         {5, -3}},
        {"near conditional branch forward",
         {0x85, 0xC9, 0x0F, 0x88, 0, 0, 0, 0, 0x8D, 0x41, 0x02, 0xC3},
         [](int x) { return x < 0 ? -1 : x + 2; },
         Expect::Relocated,
         {5, -3},
         {{4, 8, kNegativeAt}}},
        {"instruction straddling byte 12",
         {0x53, 0x31, 0xC0, 0x48, 0xBA, 5, 0, 0, 0, 0, 0, 0, 0, 0x89, 0xC8, 0x01, 0xD0, 0x5B, 0xC3},
         [](int x) { return x + 5; },
         Expect::Relocated},
        {"short function followed by padding",
         {0x8D, 0x41, 0x04, 0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC},
         [](int x) { return x + 4; },
         Expect::Relocated},
        // xor eax, eax ; mov edx, 3 ; again: add eax, ecx ; nop3 ; dec edx ;
        // jne again: a loop back to byte 7, past the 5-byte patch.
        {"loop back into the first 12 bytes",
         {0x31, 0xC0, 0xBA, 3, 0, 0, 0, 0x01, 0xC8, 0x0F, 0x1F, 0x00, 0xFF, 0xCA, 0x75, 0xF7, 0xC3},
         [](int x) { return 3 * x; },
         Expect::Relayed},
        // xor eax, eax ; again: add eax, ecx ; mov r8, rcx ; mov r9, rdx ;
        // cmp eax, 12 ; jb again (from byte 13 to byte 2, inside any patch).
        {"loop back into the first 5 bytes",
         {0x31, 0xC0, 0x01, 0xC8, 0x49, 0x89, 0xC8, 0x49, 0x89, 0xD1, 0x83, 0xF8, 0x0C, 0x72, 0xF3,
          0xC3},
         [](int x) { return (12 + x - 1) / x * x; },
         Expect::Whole},
        // cmp ecx, 20000 ; jge done ; inc ecx ; 2-byte nop ; jmp <entry> ;
        // done: mov eax, ecx ; ret. Every pass enters at the entry again.
        {"loop back to the entry itself",
         {0x81, 0xF9, 0x20, 0x4E, 0, 0, 0x7D, 0x07, 0xFF, 0xC1, 0x66, 0x90, 0xEB, 0xF2, 0xCC, 0x89,
          0xC8, 0xC3},
         [](int x) { return x < 20000 ? 20000 : x; },
         Expect::Whole,
         {5, 40, 19999}},
        // xor eax, eax ; again: add eax, ecx ; cmp eax, 100 ; nops to byte 12 ;
        // jb over ; ret ; over: jmp again. The branch back into byte 2 lies
        // right after the first return.
        {"forward over the first return to a loop into the first 12 bytes",
         {0x31, 0xC0, 0x01, 0xC8, 0x83, 0xF8, 0x64, 0x0F, 0x1F, 0x40, 0x00, 0x90, 0x72, 0x01, 0xC3,
          0xEB, 0xF1},
         [](int x) { return (100 + x - 1) / x * x; },
         Expect::Whole},
        // test ecx, ecx ; je zero ; lea eax, [rcx+1] ; ret ; padding ;
        // zero: inc ecx ; jmp <byte 4>. The flow ends inside the patch, and
        // the code after the padding branches back into it.
        {"return inside the first 12 bytes, a branch back from after the padding",
         {0x85, 0xC9, 0x74, 0x0C, 0x8D, 0x41, 0x01, 0xC3, 0xCC, 0xCC,
          0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFF, 0xC1, 0xEB, 0xF0},
         [](int x) { return x == 0 ? 2 : x + 1; },
         Expect::Whole,
         {5, 0}},
        {"branch inside the first 12 bytes",
         {0x31, 0xC0, 0x01, 0xC8, 0x3D, 0x00, 0x01, 0, 0, 0x72, 0xF7, 0x90, 0xC3},
         [](int x) {
             int a = 0;
             do
                 a += x;
             while (a < 256);
             return a;
         },
         Expect::Relocated},
        // xor eax, eax ; again: inc eax ; cmp eax, 3 ; jb again ; ret ; then
        // the next function at byte 10: lea eax, [rcx+1] ; ret. Neither patch
        // can be moved, and lifting one would write over the next function;
        // copied whole, it takes the 5 bytes it has.
        {"a loop in a function shorter than the patch, another function after it",
         {0x31, 0xC0, 0xFF, 0xC0, 0x83, 0xF8, 0x03, 0x72, 0xF9, 0xC3, 0x8D, 0x41, 0x01, 0xC3, 0x90,
          0x90},
         [](int) { return 3; },
         Expect::WholeRelayed},
        // The loop into byte 2 of "loop back into the first 5 bytes", then
        // jb again ; jo table ; ret ; table: jmp [rcx+rax*8]: a jump through
        // a table whose address nothing names, never taken: no copy can
        // tell where it goes, so the function is not hooked.
        {"a loop into the first bytes beside a jump through a table it cannot read",
         {0x31, 0xC0, 0x01, 0xC8, 0x49, 0x89, 0xC8, 0x49, 0x89, 0xD1, 0x83,
          0xF8, 0x0C, 0x72, 0xF3, 0x70, 0x01, 0xC3, 0xFF, 0x24, 0xC1},
         [](int x) { return (12 + x - 1) / x * x; },
         Expect::Refused},
        // mov eax, ecx ; add eax, 1 ; jo table ; nop7 ; ret ; table: jmp
        // [rcx+rax*8]: the table could send the flow into the first bytes.
        {"a jump through a table it cannot read",
         {0x89, 0xC8, 0x83, 0xC0, 0x01, 0x70, 0x08, 0x0F, 0x1F, 0x80, 0, 0, 0, 0, 0xC3, 0xFF, 0x24,
          0xC1},
         [](int x) { return x + 1; },
         Expect::Refused},
        // Entry 0 goes to L, inside the first bytes: a trampoline's jump would
        // land in the patch. Copied whole with its table, the entries lead
        // into the copy.
        {"a switch table (relative entries) with a target in the first bytes",
         SwitchShape(false, {0xFFFFFFC2, 0xFFFFFFDC}),
         [](int x) { return x + 1 < 5 ? 5 : x + 1; },
         Expect::Whole,
         {-3, 1, 40}},
        // The same with entry 0 going to done: the table's targets all lie
        // past the patch.
        {"a switch table (relative entries) past the first bytes",
         SwitchShape(false, {0xFFFFFFDC}),
         [](int x) { return x + 1; },
         Expect::Relocated,
         {-3, 1, 40}},
        // The same as MSVC emits it: the copy must take the table along,
        // which lies past the function's last instruction.
        {"a switch table (image-relative entries) with a target in the first bytes",
         SwitchShape(true, {0x02, 0x20}),
         [](int x) { return x + 1 < 5 ? 5 : x + 1; },
         Expect::Whole,
         {-3, 1, 40}},
        // mov eax, ecx ; jecxz done ; add eax, 5 ; nop4 ; nop ; done: ret: a
        // branch with no rel32 form in the first 5 bytes, which no slot
        // elsewhere can reach; the whole copy keeps it as it is.
        {"jecxz in the first bytes",
         {0x89, 0xC8, 0x67, 0xE3, 0x08, 0x83, 0xC0, 0x05, 0x0F, 0x1F, 0x40, 0x00, 0x90, 0xC3},
         [](int x) { return x == 0 ? 0 : x + 5; },
         Expect::Whole,
         {0, 5, 40}},
        // mov ecx, ecx ; xor eax, eax ; L: add eax, 2 ; loop L ; nop3 ; ret:
        // `loop` back to byte 4.
        {"loop instruction back into the first 5 bytes",
         {0x89, 0xC9, 0x31, 0xC0, 0x83, 0xC0, 0x02, 0xE2, 0xFB, 0x0F, 0x1F, 0x00, 0xC3},
         [](int x) { return 2 * x; },
         Expect::Whole},
        // xor eax, eax ; test ecx, ecx ; je +1 ; mov eax, imm32 ; ret, where
        // the je lands on byte 7, inside the mov, whose immediate reads as
        // add eax, ecx ; ret there: no copy of the 12 bytes has that place.
        {"a branch into the middle of an instruction of the first 12 bytes",
         {0x31, 0xC0, 0x85, 0xC9, 0x74, 0x01, 0xB8, 0x01, 0xC8, 0xC3, 0x90, 0xC3},
         [](int x) { return x == 0 ? 0 : static_cast<int>(0x90C3C801u); },
         Expect::Relayed,
         {0, 5}},
        // jmp helper (out of the function) ; then another function at byte 5:
        // lea eax, [rcx+1] ; ret. Only the jump itself is the function's.
        {"a jump out of the function followed by other code",
         {0xE9, 0, 0, 0, 0, 0x8D, 0x41, 0x01, 0xC3, 0x90, 0x90, 0x90, 0xC3},
         [](int x) { return x + 7; },
         Expect::Relayed,
         {5, 40},
         {{1, 5, kHelperAt}}},
        // jmp [rip+0] with the helper's address after it, as another
        // module's hook writes its jump: the address moves with the jump.
        {"another module's jmp [rip+0] at the entry",
         {0xFF, 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xCC, 0xCC},
         [](int x) { return x + 7; },
         Expect::Relocated,
         {5, 40},
         {{6, 14, kHelperAt, true}}},
        // lea eax, [rcx+rcx*2] ; add eax, 1 ; ret ; then the next function at
        // byte 7: lea eax, [rcx+1] ; ret. It ends inside the 12-byte patch
        // but past the 5-byte one, which its first two instructions cover.
        {"ends past the 5-byte patch, inside the 12-byte one, another function after it",
         {0x8D, 0x04, 0x49, 0x83, 0xC0, 0x01, 0xC3, 0x8D, 0x41, 0x01, 0xC3, 0x90, 0x90, 0x90},
         [](int x) { return 3 * x + 1; },
         Expect::Relayed},
        {"too short, another function after it",
         {0x89, 0xC8, 0xC3, 0x8D, 0x41, 0x01, 0xC3, 0x8D, 0x41, 0x02, 0xC3, 0x90, 0x90, 0x90},
         [](int x) { return x; },
         Expect::Refused},
    };
}

// A block of executable memory at or above `wanted` (0: anywhere near this
// program), with the shape, its helper and its data in place.
std::uint8_t* PlaceShape(const Shape& shape, std::uint64_t wanted) {
    std::uint8_t* block = nullptr;
    for (std::uint64_t at = wanted; at && !block && at < wanted + 0x100000000ull; at += 0x10000)
        block = static_cast<std::uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(at), 0x10000,
                                                        MEM_RESERVE | MEM_COMMIT,
                                                        PAGE_EXECUTE_READWRITE));
    if (!wanted)
        block = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    if (!block) return nullptr;
    std::memset(block, 0xCC, 0x10000);
    std::memcpy(block, shape.code.data(), shape.code.size());
    for (const Fixup& f : shape.fixups) {
        const std::uint64_t address = reinterpret_cast<std::uint64_t>(block) + f.to;
        if (f.absolute)
            std::memcpy(block + f.at, &address, sizeof address);
        else
            Displace(block, f.at, f.end, f.to);
    }
    const std::uint8_t negative[] = {0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3}; // mov eax, -1 ; ret
    std::memcpy(block + kNegativeAt, negative, sizeof negative);
    const std::uint8_t helper[] = {0x8D, 0x41, 0x07, 0xC3}; // lea eax, [rcx+7] ; ret
    std::memcpy(block + kHelperAt, helper, sizeof helper);
    std::memcpy(block + kDataAt, &kData, sizeof kData);
    DWORD previous;
    VirtualProtect(block, 0x10000, PAGE_EXECUTE_READ, &previous);
    FlushInstructionCache(GetCurrentProcess(), block, 0x10000);
    return block;
}

bool DecodeAt(std::uint64_t at, ZydisDecodedInstruction& instruction,
              ZydisDecodedOperand* operands) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    return ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, reinterpret_cast<const void*>(at),
                                               ZYDIS_MAX_INSTRUCTION_LENGTH, &instruction,
                                               operands));
}

bool OnRsp(const ZydisDecodedOperand& op) {
    return op.type == ZYDIS_OPERAND_TYPE_REGISTER && op.reg.value == ZYDIS_REGISTER_RSP;
}

// What the Windows unwinder takes for an epilogue: an optional `add rsp, n`
// or `lea rsp, [...]`, pops of 64-bit registers, then a ret or a jmp. A
// return address there makes it treat the frame as already torn down.
bool ReadsAsEpilogue(std::uint64_t at) {
    ZydisDecodedInstruction i;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    if (!DecodeAt(at, i, ops)) return false;
    if ((i.mnemonic == ZYDIS_MNEMONIC_ADD || i.mnemonic == ZYDIS_MNEMONIC_LEA) && OnRsp(ops[0])) {
        at += i.length;
        if (!DecodeAt(at, i, ops)) return false;
    }
    while (i.mnemonic == ZYDIS_MNEMONIC_POP && ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
           ops[0].size == 64) {
        at += i.length;
        if (!DecodeAt(at, i, ops)) return false;
    }
    return i.mnemonic == ZYDIS_MNEMONIC_RET || i.mnemonic == ZYDIS_MNEMONIC_JMP;
}

// The return addresses of the calls among the first `length` bytes of code
// at `at` (the whole instruction that crosses `length` included), up to the
// first ret or jmp: in a slot, the jump back.
std::vector<std::uint64_t> CallReturns(std::uint64_t at, std::size_t length) {
    std::vector<std::uint64_t> returns;
    for (const std::uint64_t end = at + length; at < end;) {
        ZydisDecodedInstruction i;
        ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
        if (!DecodeAt(at, i, ops)) break;
        at += i.length;
        if (i.meta.category == ZYDIS_CATEGORY_CALL) returns.push_back(at);
        if (i.mnemonic == ZYDIS_MNEMONIC_RET || i.mnemonic == ZYDIS_MNEMONIC_JMP) break;
    }
    return returns;
}

InlineHook<int(int)>* shapeRecord;
std::atomic<long long> detourEntries{0};
int ShapeDetour(int x) {
    detourEntries.fetch_add(1, std::memory_order_relaxed);
    return shapeRecord->Run(x);
}

struct Placement {
    const char* name;
    std::uint64_t wanted;
};

class HookShapes : public ::testing::TestWithParam<Placement> {};

TEST_P(HookShapes, EachShapeComputesWhatItDidUnhooked) {
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        std::uint8_t* block = PlaceShape(shape, GetParam().wanted);
        ASSERT_NE(block, nullptr);
        const auto target = reinterpret_cast<std::uint64_t>(block);
        if (GetParam().wanted) ASSERT_GE(target, GetParam().wanted) << "placed far away";
        const auto function = reinterpret_cast<ShapeFn volatile>(block);
        for (int x : shape.inputs)
            ASSERT_EQ(function(x), shape.model(x)) << "the shape itself, unhooked";

        std::uint8_t before[12];
        std::memcpy(before, block, sizeof before);
        {
            InlineHook<int(int)> hook(ShapeDetour, &shapeRecord);
            int befores = 0, afters = 0;
            using Slots = Forwarded<InlineHook<int(int)>>;
            Slots::Reset();
            Slots::before = [&](int&) { ++befores; };
            Slots::after = [&](int r) {
                ++afters;
                return r;
            };
            InstallForwarded(hook, target, shape.name);
            EXPECT_EQ(hook.Installed(), shape.expect != Expect::Refused);
            if (shape.expect == Expect::Refused) {
                EXPECT_EQ(hook.Form(), HookForm::Refused);
                EXPECT_NE(hook.Reason(), Refusal::None) << "refused with its reason";
                EXPECT_EQ(0, std::memcmp(before, block, sizeof before)) << "nothing written";
            }
            if (hook.Installed()) EXPECT_EQ(hook.PatchLength(), Relays(shape.expect) ? 5u : 12u);
            if (hook.Installed()) EXPECT_EQ(hook.Form(), FormOf(shape.expect));
            if (Relays(shape.expect)) EXPECT_EQ(block[0], 0xE9) << "jmp rel32";
            if (shape.expect == Expect::Whole || shape.expect == Expect::WholeRelayed)
                EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(hook.Original()),
                                         shape.code.data(), 2))
                    << "the function's own first bytes, copied whole";
            if (shape.expect == Expect::Relocated || shape.expect == Expect::Relayed) {
                // Each relocated call returns into the slot, where no
                // unwinder may read an epilogue.
                const auto slot = reinterpret_cast<std::uint64_t>(hook.Original());
                const auto returns = CallReturns(slot, kTrampolineSlotSize / 2);
                EXPECT_EQ(returns.size(),
                          CallReturns(reinterpret_cast<std::uint64_t>(shape.code.data()),
                                      kInlinePatchSize)
                              .size());
                for (std::uint64_t at : returns)
                    EXPECT_FALSE(ReadsAsEpilogue(at))
                        << "a return address at slot offset " << at - slot;
            }
            for (int x : shape.inputs)
                EXPECT_EQ(function(x), shape.model(x)) << "input " << x;
            const int expectedCalls =
                shape.expect == Expect::Refused ? 0 : static_cast<int>(shape.inputs.size());
            EXPECT_EQ(befores, expectedCalls);
            EXPECT_EQ(afters, expectedCalls);
        }
        EXPECT_EQ(0, std::memcmp(before, block, sizeof before)) << "the entry is the game's again";
        VirtualFree(block, 0, MEM_RELEASE);
    }
}

// Calls `function(x)` `calls` times on this thread and as many on another
// at once: how many of the calls did not give `expected`.
long long WrongOfTwoThreads(ShapeFn function, int x, int expected, long long calls) {
    std::atomic<long long> wrong{0};
    auto run = [&] {
        for (long long k = 0; k < calls; ++k)
            if (function(x) != expected) wrong.fetch_add(1, std::memory_order_relaxed);
    };
    std::thread other(run);
    run();
    other.join();
    return wrong;
}

// Two threads through each function copied whole, a million calls each,
// its callbacks set: every call enters the detour, none crashes, each
// computes what the function computes.
TEST_P(HookShapes, TwoThreadsThroughAWholeCopyEachEnterTheDetourEveryCall) {
    constexpr long long kCalls = 1000000;
    for (const Shape& shape : Shapes()) {
        if (shape.expect != Expect::Whole && shape.expect != Expect::WholeRelayed) continue;
        SCOPED_TRACE(shape.name);
        std::uint8_t* block = PlaceShape(shape, GetParam().wanted);
        ASSERT_NE(block, nullptr);
        const auto function = reinterpret_cast<ShapeFn volatile>(block);
        const int x = shape.inputs.back();
        const int expected = shape.model(x);
        {
            InlineHook<int(int)> hook(ShapeDetour, &shapeRecord);
            using Slots = Forwarded<InlineHook<int(int)>>;
            Slots::Reset();
            std::atomic<long long> befores{0};
            Slots::before = [&](int&) { befores.fetch_add(1, std::memory_order_relaxed); };
            InstallForwarded(hook, reinterpret_cast<std::uint64_t>(block), shape.name);
            ASSERT_TRUE(hook.Installed());
            detourEntries = 0;
            EXPECT_EQ(WrongOfTwoThreads(function, x, expected, kCalls), 0);
            EXPECT_EQ(detourEntries, 2 * kCalls) << "a call went past the detour";
            EXPECT_GT(befores, 0);
        }
        VirtualFree(block, 0, MEM_RELEASE);
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, HookShapes,
                         ::testing::Values(Placement{"near", 0},
                                           Placement{"far", 0x7E0000000000ull}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ranges that run past the top of the address space are no memory: their
// end wraps below their start.
TEST(ReadableCode, ARangeThatWrapsIsNotReadable) {
    const std::uint64_t local = reinterpret_cast<std::uint64_t>(&kData);
    const struct {
        std::uint64_t address;
        std::size_t want;
    } rows[] = {{0xFFFFFFFFFFFFFFF0ull, 0x20}, {~0ull, 8}, {local, ~std::size_t{0}}};
    for (const auto& row : rows)
        EXPECT_EQ(ReadableCodeBytes(row.address, row.want), 0u) << std::hex << row.address;
    EXPECT_EQ(ReadableCodeBytes(local, 4), 4u) << "a range that does not wrap is read";
}

// mov r8, [rip+X] ; cmp edx, 3 ; ja out ; jmp [r8+rdx*8] ; out: xor eax,
// eax ; ret: a table through a pointer the function loads from its data,
// here in no image. Whatever that pointer holds (all ones, an address that
// wraps, a heap table naming the function's own code), the base is data:
// a tail call on a jump marked as leaving (REX.WB), one it cannot read on
// one that is not (REX.B), and nothing read past what can be.
TEST(StoredTableBase, APointerOutsideTheImageIsDataWhateverItHolds) {
    auto* block = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(block, nullptr);
    const auto target = reinterpret_cast<std::uint64_t>(block);
    std::uint64_t heapTable[4];
    for (std::uint64_t& entry : heapTable)
        entry = target + 16;
    const auto heap = reinterpret_cast<std::uint64_t>(heapTable);
    const struct {
        std::uint8_t rex;
        std::uint64_t stored;
        FlowStop stop;
    } rows[] = {{0x49, ~0ull, FlowStop::Done},
                {0x49, 0xFFFFFFFFFFFFFFF0ull, FlowStop::Done},
                {0x49, heap, FlowStop::Done},
                {0x41, ~0ull, FlowStop::UnreadableTable},
                {0x41, 0xFFFFFFFFFFFFFFF0ull, FlowStop::UnreadableTable},
                {0x41, heap, FlowStop::UnreadableTable}};
    Reader reader;
    ASSERT_TRUE(InitReader(reader));
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << int{row.rex} << " " << row.stored);
        const std::uint8_t code[] = {0x4C, 0x8B, 0x05,    0xF9, 0x01, 0x00, 0x00, 0x83, 0xFA, 0x03,
                                     0x77, 0x04, row.rex, 0xFF, 0x24, 0xD0, 0x31, 0xC0, 0xC3};
        std::memcpy(block, code, sizeof code);
        std::memcpy(block + 0x200, &row.stored, sizeof row.stored);
        auto flow = std::make_unique<FunctionFlow>();
        EXPECT_EQ(WalkFunctionFlow(reader, target, FindFunctionExtent(target), *flow), row.stop);
    }
    VirtualFree(block, 0, MEM_RELEASE);
}

// <r9's base> ; cmp ecx, 1 ; ja out ; <r8 from r9> ; cmp edx, 1 ; ja out ;
// rex64 jmp [r8+rdx*8] ; case: xor eax, eax ; ret ; out: xor eax, eax ; ret:
// a jump marked as leaving, through a base read from another table. Where
// that table is the function's own (r9 from a `lea`), read as an entry
// (`mov r8, [r9+rcx*8]`), through that entry (`...; mov r8, [r8]`) or
// through a copy of its address (`mov r8, r9 ; mov r8, [r8]`), the base is
// no data it was given but what the
// function chose from its own data, a table of its own cases as like as
// another's: a table it cannot read, whatever its entries name. Where r9 is
// the pointer it was given, a tail call through an object's table.
TEST(TableBase, OneReadFromItsOwnTableIsNoDataItWasGiven) {
    auto* block = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(block, nullptr);
    const auto target = reinterpret_cast<std::uint64_t>(block);
    constexpr std::size_t kOuter = 0x200, kInner = 0x240, kCase = 28, kJump = 24;
    const auto elsewhere = reinterpret_cast<std::uint64_t>(&VirtualAlloc);
    enum class Base { OwnEntry, ThroughOwnEntry, ThroughOwnCopy, GivenEntry };
    const struct {
        Base base;
        std::uint64_t innerEntry;
        FlowStop stop;
    } rows[] = {{Base::OwnEntry, target + kCase, FlowStop::UnreadableTable},
                {Base::OwnEntry, elsewhere, FlowStop::UnreadableTable},
                {Base::ThroughOwnEntry, target + kCase, FlowStop::UnreadableTable},
                {Base::ThroughOwnEntry, elsewhere, FlowStop::UnreadableTable},
                {Base::ThroughOwnCopy, target + kCase, FlowStop::UnreadableTable},
                {Base::ThroughOwnCopy, elsewhere, FlowStop::UnreadableTable},
                {Base::GivenEntry, target + kCase, FlowStop::Done},
                {Base::GivenEntry, elsewhere, FlowStop::Done}};
    Reader reader;
    ASSERT_TRUE(InitReader(reader));
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.base) << " " << std::hex << row.innerEntry);
        constexpr auto rel = static_cast<std::uint32_t>(kOuter - 7);
        const std::uint8_t lea[] = {
            0x4C, 0x8D, 0x0D, static_cast<std::uint8_t>(rel), static_cast<std::uint8_t>(rel >> 8),
            0,    0};
        const std::uint8_t nop[] = {0x0F, 0x1F, 0x80, 0, 0, 0, 0};
        // Each 7 bytes: r8 from r9.
        const std::uint8_t entry[] = {0x4D, 0x8B, 0x04, 0xC9, 0x0F, 0x1F, 0x00};
        const std::uint8_t throughEntry[] = {0x4D, 0x8B, 0x04, 0xC9, 0x4D, 0x8B, 0x00};
        const std::uint8_t throughCopy[] = {0x4D, 0x89, 0xC8, 0x4D, 0x8B, 0x00, 0x90};
        const std::uint8_t guard[] = {0x83, 0xF9, 0x01, 0x77, 0x13};
        const std::uint8_t rest[] = {0x83, 0xFA, 0x01, 0x77, 0x07, 0x49, 0xFF, 0x24,
                                     0xD0, 0x31, 0xC0, 0xC3, 0x31, 0xC0, 0xC3};
        std::memcpy(block, row.base == Base::GivenEntry ? nop : lea, 7);
        std::memcpy(block + 7, guard, sizeof guard);
        std::memcpy(block + 12,
                    row.base == Base::ThroughOwnEntry  ? throughEntry
                    : row.base == Base::ThroughOwnCopy ? throughCopy
                                                       : entry,
                    7);
        std::memcpy(block + 19, rest, sizeof rest);
        for (std::size_t k = 0; k < 2; ++k) {
            const std::uint64_t inner = target + kInner;
            std::memcpy(block + kOuter + 8 * k, &inner, 8);
            std::memcpy(block + kInner + 8 * k, &row.innerEntry, 8);
        }
        auto flow = std::make_unique<FunctionFlow>();
        EXPECT_EQ(WalkFunctionFlow(reader, target, FindFunctionExtent(target), *flow), row.stop);
        if (row.stop == FlowStop::UnreadableTable) EXPECT_EQ(flow->at, target + kJump);
    }
    VirtualFree(block, 0, MEM_RELEASE);
}

// mov edx, [rcx] ; cmp edx, 1 ; ja out ; test byte [rcx+4], 1 ; jnz second ;
// <first base> ; jmp dispatch ; second: <second base> ; jmp dispatch ; out:
// xor eax, eax ; ret ; dispatch: rex64 jmp [r8+rdx*8] ; case: xor eax, eax ;
// ret. Two paths give r8 a table's base each and meet at one dispatch, the
// walk meeting it first from the first path: a table it can read only where
// both give r8 the same value (the same `lea`'s address, or data either way:
// a tail call); otherwise the second path's table was never read. With a
// third path, `second` begins `test byte [rcx+4], 2 ; jnz third`, and
// `third: <third base> ; jmp back` joins the second path at its last jump:
// where the second gives r8 the first's value by an instruction of its own,
// the third's value must still be compared with it.
TEST(JoinedDispatch, TwoPathsMeetingAtOneJumpMustGiveItsBaseTheSameValue) {
    auto* block = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(block, nullptr);
    const auto target = reinterpret_cast<std::uint64_t>(block);
    constexpr std::size_t kTable = 0x200, kOtherTable = 0x240;
    enum class Base { None, Table, OtherTable, Field8, Field16 };
    const struct {
        Base first, second, third;
        FlowStop stop;
    } rows[] = {{Base::Table, Base::Table, Base::None, FlowStop::Done},
                {Base::OtherTable, Base::Table, Base::None, FlowStop::UnreadableTable},
                {Base::Field8, Base::Table, Base::None, FlowStop::UnreadableTable},
                {Base::Table, Base::Field8, Base::None, FlowStop::UnreadableTable},
                {Base::Field8, Base::Field16, Base::None, FlowStop::Done},
                {Base::Table, Base::Table, Base::Table, FlowStop::Done},
                {Base::Table, Base::Table, Base::OtherTable, FlowStop::UnreadableTable},
                {Base::Table, Base::Table, Base::Field8, FlowStop::UnreadableTable}};
    Reader reader;
    ASSERT_TRUE(InitReader(reader));
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << int(row.first) << " " << int(row.second) << " " << int(row.third));
        std::vector<std::uint8_t> code = {0x8B, 0x11, 0x83, 0xFA, 0x01, 0x77, 0,
                                          0xF6, 0x41, 0x04, 0x01, 0x75, 0};
        auto base = [&](Base b) { // each 7 bytes
            if (b == Base::Field8 || b == Base::Field16) {
                const std::uint8_t field = b == Base::Field8 ? 8 : 16;
                code.insert(code.end(), {0x4C, 0x8B, 0x41, field, 0x0F, 0x1F, 0x00});
                return;
            }
            const std::size_t table = b == Base::Table ? kTable : kOtherTable;
            const auto rel = static_cast<std::int32_t>(table - (code.size() + 7));
            code.insert(code.end(), {0x4C, 0x8D, 0x05});
            for (int k = 0; k < 4; ++k)
                code.push_back(static_cast<std::uint8_t>(rel >> (8 * k)));
        };
        base(row.first);
        code.insert(code.end(), {0xEB, 0});
        const std::size_t firstJump = code.size();
        code[12] = static_cast<std::uint8_t>(code.size() - 13); // jnz second
        std::size_t toThird = 0;
        if (row.third != Base::None) {
            code.insert(code.end(), {0xF6, 0x41, 0x04, 0x02, 0x75, 0});
            toThird = code.size();
        }
        base(row.second);
        const std::size_t secondJumpAt = code.size();
        code.insert(code.end(), {0xEB, 0});
        const std::size_t secondJump = code.size();
        if (row.third != Base::None) {
            code[toThird - 1] = static_cast<std::uint8_t>(code.size() - toThird); // jnz third
            base(row.third);
            code.insert(code.end(), {0xEB, 0});
            code.back() = static_cast<std::uint8_t>(secondJumpAt - code.size()); // jmp back
        }
        code[6] = static_cast<std::uint8_t>(code.size() - 7); // ja out
        code.insert(code.end(), {0x31, 0xC0, 0xC3});
        const std::size_t dispatch = code.size();
        code[firstJump - 1] = static_cast<std::uint8_t>(dispatch - firstJump);
        code[secondJump - 1] = static_cast<std::uint8_t>(dispatch - secondJump);
        code.insert(code.end(), {0x49, 0xFF, 0x24, 0xD0, 0x31, 0xC0, 0xC3});
        std::memcpy(block, code.data(), code.size());
        for (std::size_t table : {kTable, kOtherTable})
            for (std::size_t k = 0; k < 2; ++k) {
                const std::uint64_t entry = target + dispatch + 4;
                std::memcpy(block + table + 8 * k, &entry, sizeof entry);
            }
        auto flow = std::make_unique<FunctionFlow>();
        EXPECT_EQ(WalkFunctionFlow(reader, target, FindFunctionExtent(target), *flow), row.stop);
        if (row.stop == FlowStop::UnreadableTable) EXPECT_EQ(flow->at, target + dispatch);
    }
    VirtualFree(block, 0, MEM_RELEASE);
}

// mov edx, [rcx] ; cmp edx, 1 ; ja out ; test byte [rcx+4], 1 ; jnz second ;
// mov rax, [rcx+8] ; jmp dispatch ; second: <rax> ; jmp dispatch ; out: xor
// eax, eax ; ret ; dispatch: rex64 jmp rax ; case: xor eax, eax ; ret. The
// walk meets the dispatch first with a pointer in rax, a tail call. Where the
// second path gives rax another pointer (loaded through one it was given, or
// from the function's data), it is a tail call still; where it gives it an
// entry of a switch's table (`lea r8, table ; movsxd rax, [r8+rdx*4] ; add
// rax, r8`), the jump is that switch's too, whose cases were never followed.
TEST(JoinedDispatch, AJumpThroughOnePointerMetWithATablesEntry) {
    auto* block = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(block, nullptr);
    const auto target = reinterpret_cast<std::uint64_t>(block);
    constexpr std::size_t kTable = 0x200, kStored = 0x240;
    enum class Second { Field16, Stored, Entry };
    const struct {
        Second second;
        FlowStop stop;
    } rows[] = {{Second::Field16, FlowStop::Done},
                {Second::Stored, FlowStop::Done},
                {Second::Entry, FlowStop::UnreadableTable}};
    Reader reader;
    ASSERT_TRUE(InitReader(reader));
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.second));
        std::vector<std::uint8_t> code = {0x8B, 0x11, 0x83, 0xFA, 0x01, 0x77, 0,
                                          0xF6, 0x41, 0x04, 0x01, 0x75, 0,    0x48,
                                          0x8B, 0x41, 0x08, 0xEB, 0};
        const std::size_t firstJump = code.size();
        code[12] = static_cast<std::uint8_t>(code.size() - 13); // jnz second
        auto rel32 = [&](std::size_t to, std::size_t next) {
            const auto rel = static_cast<std::int32_t>(to - next);
            for (int k = 0; k < 4; ++k)
                code.push_back(static_cast<std::uint8_t>(rel >> (8 * k)));
        };
        if (row.second == Second::Field16) {
            code.insert(code.end(), {0x48, 0x8B, 0x41, 0x10});
        } else if (row.second == Second::Stored) {
            code.insert(code.end(), {0x48, 0x8B, 0x05});
            rel32(kStored, code.size() + 4);
        } else {
            code.insert(code.end(), {0x4C, 0x8D, 0x05});
            rel32(kTable, code.size() + 4);
            code.insert(code.end(), {0x49, 0x63, 0x04, 0x90, 0x4C, 0x01, 0xC0});
        }
        code.insert(code.end(), {0xEB, 0});
        const std::size_t secondJump = code.size();
        code[6] = static_cast<std::uint8_t>(code.size() - 7); // ja out
        code.insert(code.end(), {0x31, 0xC0, 0xC3});
        const std::size_t dispatch = code.size();
        code[firstJump - 1] = static_cast<std::uint8_t>(dispatch - firstJump);
        code[secondJump - 1] = static_cast<std::uint8_t>(dispatch - secondJump);
        code.insert(code.end(), {0x48, 0xFF, 0xE0, 0x31, 0xC0, 0xC3});
        std::memcpy(block, code.data(), code.size());
        const auto entry = static_cast<std::int32_t>(dispatch + 3 - kTable);
        for (std::size_t k = 0; k < 2; ++k)
            std::memcpy(block + kTable + 4 * k, &entry, sizeof entry);
        const auto elsewhere = reinterpret_cast<std::uint64_t>(&VirtualAlloc);
        std::memcpy(block + kStored, &elsewhere, sizeof elsewhere);
        auto flow = std::make_unique<FunctionFlow>();
        EXPECT_EQ(WalkFunctionFlow(reader, target, FindFunctionExtent(target), *flow), row.stop);
        if (row.stop == FlowStop::UnreadableTable) EXPECT_EQ(flow->at, target + dispatch);
    }
    VirtualFree(block, 0, MEM_RELEASE);
}

} // namespace
