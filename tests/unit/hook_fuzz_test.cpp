// The engine's reading of a function (decoding, following its flow, reading
// switch tables, planning a copy) on entries of random bytes and of random
// code-like pieces, each ending where readable memory ends: whatever the
// bytes, the plan is made without a fault and never reaches past them.
#include "native/trampoline.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace Vell;

// Pieces compilers and hooks emit, with random displacements: branches of
// every width, indirect jumps through tables and registers, table loads,
// RIP-relative loads, returns and padding.
std::vector<std::uint8_t> Piece(std::mt19937& random) {
    auto byte = [&] { return static_cast<std::uint8_t>(random()); };
    auto small = [&] { return static_cast<std::uint8_t>(random() % 64 - 32); };
    switch (random() % 12) {
    case 0:
        return {0xEB, small()}; // jmp rel8
    case 1:
        return {static_cast<std::uint8_t>(0x70 + random() % 16), small()}; // jcc rel8
    case 2:
        return {0xE9, small(), 0, 0, 0}; // jmp rel32, near
    case 3:
        return {0xE8, byte(), byte(), byte(), byte()}; // call rel32
    case 4:
        return {0x48, 0x8D, 0x15, small(), 0, 0, 0}; // lea rdx, [rip+d]
    case 5:
        return {0x4A, 0x63, 0x0C, 0x82}; // movsxd rcx, [rdx+r8*4]
    case 6:
        return {0x48, 0x01, 0xD1, 0xFF, 0xE1}; // add rcx, rdx ; jmp rcx
    case 7:
        return {0xFF, 0x24, 0xC1}; // jmp [rcx+rax*8]
    case 8:
        return {0xC3};
    case 9:
        return {0xCC, 0xCC};
    case 10:
        return {0x67, 0xE3, small()}; // jecxz
    default:
        return {byte(), byte(), byte()};
    }
}

TEST(EngineFuzz, AnyEntryIsPlannedWithoutAFaultWithinItsReadableBytes) {
    auto* pages = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 0x3000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD previous;
    ASSERT_TRUE(VirtualProtect(pages + 0x2000, 0x1000, PAGE_NOACCESS, &previous));
    std::mt19937 random(20261219);
    const auto detour = reinterpret_cast<std::uint64_t>(pages);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> code;
        const std::size_t want = 4 + random() % 120;
        while (code.size() < want) {
            const std::vector<std::uint8_t> piece = Piece(random);
            code.insert(code.end(), piece.begin(), piece.end());
        }
        std::memset(pages, 0xCC, 0x2000);
        std::uint8_t* entry = pages + 0x2000 - code.size();
        std::memcpy(entry, code.data(), code.size());
        const auto target = reinterpret_cast<std::uint64_t>(entry);
        const Trampoline t = BuildTrampoline(target, 12, detour);
        SCOPED_TRACE(round);
        if (t.shape != EntryShape::Relocated) continue;
        if (!t.patchOffset) EXPECT_LE(t.patchLength, code.size()) << "a patch past the bytes";
        if (t.whole) EXPECT_LE(t.copyEnd, target + code.size()) << "a copy past the bytes";
    }
    VirtualFree(pages, 0, MEM_RELEASE);
}

} // namespace
