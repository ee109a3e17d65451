// Hooked functions of every entry shape the engine meets, written as machine
// code into executable memory near this program and far from it, hooked and
// then executed: each must still compute what it computed unhooked.
#include "native/inline_hook.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Vell;

using ShapeFn = int (*)(int);

// Offsets inside one 64 KB block: the shape, a helper it calls, its data.
constexpr std::size_t kHelperAt = 0x400;
constexpr std::size_t kDataAt = 0x800;
constexpr std::size_t kNegativeAt = 0x100;
constexpr int kData = 1000;

enum class Expect { Relocated, Lifted, Refused };

struct Shape {
    const char* name;
    std::vector<std::uint8_t> code; // at the block's start; rel32 fields fixed below
    int (*model)(int);              // what the code computes
    Expect expect;
    std::vector<int> inputs = {5, 40};
};

// A displacement field at `at` (the instruction ending at `end`) to `to`.
void Displace(std::uint8_t* block, std::size_t at, std::size_t end, std::size_t to) {
    const auto rel =
        static_cast<std::int32_t>(static_cast<std::int64_t>(to) - static_cast<std::int64_t>(end));
    std::memcpy(block + at, &rel, sizeof rel);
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
         Expect::Relocated},
        {"RIP-relative lea",
         {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0x8B, 0x00, 0x01, 0xC8, 0x90, 0xC3},
         [](int x) { return x + kData; },
         Expect::Relocated},
        {"rel32 call",
         {0x48, 0x83, 0xEC, 0x28, 0xE8, 0, 0, 0, 0, 0x48, 0x83, 0xC4, 0x28, 0xC3},
         [](int x) { return x + 7; },
         Expect::Relocated},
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
         {5, -3}},
        {"instruction straddling byte 12",
         {0x53, 0x31, 0xC0, 0x48, 0xBA, 5, 0, 0, 0, 0, 0, 0, 0, 0x89, 0xC8, 0x01, 0xD0, 0x5B, 0xC3},
         [](int x) { return x + 5; },
         Expect::Relocated},
        {"short function followed by padding",
         {0x8D, 0x41, 0x04, 0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC},
         [](int x) { return x + 4; },
         Expect::Relocated},
        {"loop back into the first 12 bytes",
         {0x31, 0xC0, 0xBA, 3, 0, 0, 0, 0x01, 0xC8, 0x0F, 0x1F, 0x00, 0xFF, 0xCA, 0x75, 0xF7, 0xC3},
         [](int x) { return 3 * x; },
         Expect::Lifted},
        {"branch inside the first 12 bytes",
         {0x31, 0xC0, 0x01, 0xC8, 0x3D, 0x00, 0x01, 0, 0, 0x72, 0xF7, 0x90, 0xC3},
         [](int x) {
             int a = 0;
             do
                 a += x;
             while (a < 256);
             return a;
         },
         Expect::Lifted},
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
    const std::string name = shape.name;
    if (name == "RIP-relative load") Displace(block, 2, 6, kDataAt);
    if (name == "RIP-relative lea") Displace(block, 3, 7, kDataAt);
    if (name == "rel32 call") Displace(block, 5, 9, kHelperAt);
    if (name == "near conditional branch forward") {
        Displace(block, 4, 8, kNegativeAt);
        const std::uint8_t negative[] = {0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3};
        std::memcpy(block + kNegativeAt, negative, sizeof negative);
    }
    const std::uint8_t helper[] = {0x8D, 0x41, 0x07, 0xC3}; // lea eax, [rcx+7] ; ret
    std::memcpy(block + kHelperAt, helper, sizeof helper);
    std::memcpy(block + kDataAt, &kData, sizeof kData);
    DWORD previous;
    VirtualProtect(block, 0x10000, PAGE_EXECUTE_READ, &previous);
    FlushInstructionCache(GetCurrentProcess(), block, 0x10000);
    return block;
}

InlineHook<int(int)>* shapeRecord;
int ShapeDetour(int x) {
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
            hook.target = target;
            hook.patchLength = kInlinePatchSize;
            hook.name = shape.name;
            hook.Install();
            hook.before = [&](int&) { ++befores; };
            hook.after = [&](int r) {
                ++afters;
                return r;
            };
            EXPECT_EQ(hook.installed, shape.expect != Expect::Refused);
            if (hook.installed) EXPECT_EQ(hook.LiftsPatch(), shape.expect == Expect::Lifted);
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

INSTANTIATE_TEST_SUITE_P(Placements, HookShapes,
                         ::testing::Values(Placement{"near", 0},
                                           Placement{"far", 0x7E0000000000ull}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
