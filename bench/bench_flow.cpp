// Planning's walk of a function's flow: a compiled function with two switch
// tables whose cases join again after each (the walk then compares, on a
// second walk, what each path gives the tables' registers where they meet),
// against a leaf of about as many instructions without a table.
#include "bench.h"
#include "native/code_decode.h"
#include "native/code_flow.h"
#include "native/function_extent.h"
#include "native/hook_form.h"
#include "native/readable_code.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Two switches of ten cases each, every case joining the code after it.
__declspec(noinline) int TwoSwitches(volatile int* p, int n) {
    int r = 0;
    switch (n) {
    case 0:
        r = p[1] * 3;
        break;
    case 1:
        r = p[2] + 7;
        break;
    case 2:
        r = p[3] - 5;
        break;
    case 3:
        r = p[4] ^ 9;
        break;
    case 4:
        r = p[5] * 11;
        break;
    case 5:
        r = p[6] + 13;
        break;
    case 6:
        r = p[7] - 17;
        break;
    case 7:
        r = p[8] ^ 19;
        break;
    case 8:
        r = p[9] * 23;
        break;
    case 9:
        r = p[10] + 29;
        break;
    default:
        r = -1;
        break;
    }
    switch (p[0]) {
    case 0:
        r += p[11];
        break;
    case 1:
        r -= p[12];
        break;
    case 2:
        r ^= p[13];
        break;
    case 3:
        r *= p[14];
        break;
    case 4:
        r += p[15] * 2;
        break;
    case 5:
        r -= p[16] * 3;
        break;
    case 6:
        r ^= p[17] * 5;
        break;
    case 7:
        r *= p[18] + 1;
        break;
    case 8:
        r += p[19] - 1;
        break;
    case 9:
        r -= p[20] ^ 1;
        break;
    default:
        break;
    }
    return r;
}

// Straight code with a few branches and no table.
__declspec(noinline) int NoTable(volatile int* p, int n) {
    int r = n;
    for (int k = 0; k < 20; ++k)
        if (p[k] > r)
            r += p[k] * (k + 1);
        else
            r ^= p[k];
    return r + p[21] * 3 - p[22];
}

// The walk's worst case within a page: `lea r8, table ; cmp edx, 1 ; ja
// chain ; jmp [r8+rdx*8]`, then kJoins blocks `test cl, 1 ; jnz write_k`,
// where each `write_k: mov r8, r9 ; jmp back_k` joins the chain again right
// after its block with another base in r8, then nops and `ret`. Each join
// is compared, and each is followed on to the end of the function to see
// that the jump is not reached from there.
constexpr std::size_t kJoins = 150, kPage = 4096, kTableAt = kPage - 16;

std::vector<std::uint8_t> ManyJoins() {
    std::vector<std::uint8_t> code(kPage, 0x90);
    auto put32 = [&](std::size_t at, std::int64_t value) {
        const auto v = static_cast<std::int32_t>(value);
        std::memcpy(&code[at], &v, 4);
    };
    const std::uint8_t prologue[] = {0x4C, 0x8D, 0x05, 0,    0,    0,    0,    0x83,
                                     0xFA, 0x01, 0x77, 0x04, 0x41, 0xFF, 0x24, 0xD0};
    std::memcpy(&code[0], prologue, sizeof prologue);
    put32(3, kTableAt - 7);
    const std::size_t chain = sizeof prologue, writes = kPage - 16 - 8 * kJoins;
    for (std::size_t k = 0; k < kJoins; ++k) {
        const std::size_t at = chain + 9 * k, write = writes + 8 * k;
        const std::uint8_t block[] = {0xF6, 0xC1, 0x01, 0x0F, 0x85, 0, 0, 0, 0};
        std::memcpy(&code[at], block, sizeof block);
        put32(at + 5, static_cast<std::int64_t>(write) - static_cast<std::int64_t>(at + 9));
        const std::uint8_t back[] = {0x4D, 0x89, 0xC8, 0xE9, 0, 0, 0, 0};
        std::memcpy(&code[write], back, sizeof back);
        put32(write + 4, static_cast<std::int64_t>(at + 9) - static_cast<std::int64_t>(write + 8));
    }
    code[writes - 1] = 0xC3;
    return code;
}

// Stands in for a detour: the planned patches are never written.
__declspec(noinline) void NoDetour() {}

// What planning one target asks of the system (memory queries) and of the
// decoder, counted over one plan, and the plan's time; each plan takes a
// trampoline slot that is never given back, so the rounds are few.
void PlanningRow(const char* name, std::uint64_t target, double reference) {
    const auto detour = reinterpret_cast<std::uint64_t>(&NoDetour);
    Vell::ReadCounts counts;
    Vell::readCounts = &counts;
    const Vell::EntryPlan plan = Vell::PlanEntryPatch(target, detour, Vell::PatchOwner::Record);
    Vell::readCounts = nullptr;
    const double ns = bench::NanosPerCall(
        [&] { Vell::PlanEntryPatch(target, detour, Vell::PatchOwner::Record); }, 10, 5);
    std::fprintf(stderr, "bench: planning %s: %s, %llu memory queries, %llu decodes\n", name,
                 Vell::HookFormName(plan.form), static_cast<unsigned long long>(counts.queries),
                 static_cast<unsigned long long>(counts.decodes));
    // Counts, not a ratio: the decodes stand in the ratio column.
    bench::Add(std::string("plan ") + name + ": memory queries",
               static_cast<double>(counts.queries), "", "decodes (in the ratio column)",
               static_cast<double>(counts.decodes));
    bench::Add(std::string("plan ") + name + ": time", ns / 1e3, "us", "a leaf's flow walk",
               ns / reference);
}

} // namespace

namespace bench {

void FlowBenchmarks() {
    Vell::Reader reader;
    if (!Vell::InitReader(reader)) return;
    auto flow = std::make_unique<Vell::FunctionFlow>();
    auto walk = [&](std::uint64_t target) {
        const Vell::FunctionExtent extent = Vell::FindFunctionExtent(target);
        return Vell::WalkFunctionFlow(reader, target, extent, *flow);
    };
    const auto tables = reinterpret_cast<std::uint64_t>(&TwoSwitches);
    const auto plain = reinterpret_cast<std::uint64_t>(&NoTable);
    if (walk(tables) != Vell::FlowStop::Done || flow->tableCount != 2)
        std::fprintf(stderr, "bench: the two switches were not both read (%zu)\n",
                     flow->tableCount);
    const std::vector<double> t = Interleaved(
        200, 7, [&] { walk(tables); }, [&] { walk(plain); });
    Add("flow walk, two switches whose cases join", t[0] / 1e3, "us", "a leaf without a table",
        t[0] / t[1]);
    auto* page = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!page) return;
    const std::vector<std::uint8_t> joins = ManyJoins();
    std::memcpy(page, joins.data(), joins.size());
    const auto target = reinterpret_cast<std::uint64_t>(page);
    for (std::size_t k = 0; k < 2; ++k) {
        const std::uint64_t entry = target + 16;
        std::memcpy(page + kTableAt + 8 * k, &entry, sizeof entry);
    }
    if (walk(target) != Vell::FlowStop::Done)
        std::fprintf(stderr, "bench: the joins' walk stopped (%d)\n", static_cast<int>(flow->stop));
    const double many = NanosPerCall([&] { walk(target); }, 5, 5);
    Add("flow walk, 150 joins with another base", many / 1e3, "us", "a leaf without a table",
        many / t[1]);
    PlanningRow("two switches", tables, t[1]);
    PlanningRow("leaf without a table", plain, t[1]);
    PlanningRow("150 joins", target, t[1]);
    // Two loops back into the first bytes from past them, int3 around them:
    // `xor eax, eax ; loop: add eax, [rcx] ; add rcx, 4 ; cmp eax, 100 ; nop ;
    // jl loop ; ret` (from byte 13 to byte 2), copied whole; and `sub rsp,
    // 28h ; xor eax, eax ; loop: add eax, [rcx] ; add rcx, 4 ; cmp eax, 100 ;
    // jl loop ; add rsp, 28h ; ret` (from byte 15 to byte 6), which takes the
    // 5-byte relay.
    const std::uint8_t whole[] = {0x31, 0xC0, 0x03, 0x01, 0x48, 0x83, 0xC1, 0x04,
                                  0x83, 0xF8, 0x64, 0x66, 0x90, 0x7C, 0xF3, 0xC3};
    const std::uint8_t relay[] = {0x48, 0x83, 0xEC, 0x28, 0x31, 0xC0, 0x03, 0x01, 0x48, 0x83, 0xC1,
                                  0x04, 0x83, 0xF8, 0x64, 0x7C, 0xF5, 0x48, 0x83, 0xC4, 0x28, 0xC3};
    std::memset(page, 0xCC, kPage);
    std::memcpy(page, whole, sizeof whole);
    std::memcpy(page + 64, relay, sizeof relay);
    PlanningRow("loop from byte 13 to 2", target, t[1]);
    PlanningRow("loop from byte 15 to 6", target + 64, t[1]);
    VirtualFree(page, 0, MEM_RELEASE);
}

} // namespace bench
