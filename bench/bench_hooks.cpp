// The hook engine and the plug-in's two hottest hooks. The game functions
// are the benchmark's own, installed through the plug-in's real installers.
#include "bench.h"
#include "gameplay/animation_swaps.h"
#include "native/inline_hook.h"
#include "players/game_objects.h"
#include "plugin/game_address_table.h"
#include "plugin/installers.h"

#include <lua.hpp>

#include <cstring>

namespace {

volatile int sink;

__attribute__((noinline)) int Plain(int x) {
    sink = x;
    return x + sink * 0 + 1;
}
int (*volatile plain)(int) = Plain;

__attribute__((noinline)) int Hooked(int x) {
    sink = x;
    return x + sink * 0 + 1;
}
int (*volatile hooked)(int) = Hooked;

Vell::InlineHook<int(int)>* record;
int HookedDetour(int x) {
    return record->Run(x);
}

// The game's side: a name-swap lookup and a magnetism update.
__attribute__((noinline)) std::uint32_t* NameSwap(std::uint32_t* result, std::uint32_t name) {
    sink = static_cast<int>(name);
    *result = name;
    return result;
}
std::uint32_t* (*volatile nameSwap)(std::uint32_t*, std::uint32_t) = NameSwap;

__attribute__((noinline)) std::uint8_t UpdateThing(void* system, void* thing, float dt) {
    sink = static_cast<int>(dt) + (system != thing);
    return 1;
}
std::uint8_t (*volatile updateThing)(void*, void*, float) = UpdateThing;

std::uint64_t Resolve(const char* name) {
    if (std::strcmp(name, "?GetNameSwap@AnimationManager@sgg@@SA?AUHashGuid@2@U32@@Z") == 0)
        return reinterpret_cast<std::uint64_t>(&NameSwap);
    if (std::strcmp(name, "sgg::MagnetismSystem::UpdateThing") == 0)
        return reinterpret_cast<std::uint64_t>(&UpdateThing);
    return 0;
}

// A player manager with two players, reached through the address table.
Vell::Player players[2];
Vell::Player* playerSlots[2] = {&players[0], &players[1]};
Vell::PlayerManager manager;
Vell::PlayerManager* GetManager() {
    return &manager;
}
std::uint64_t NameId(const char* name, int) {
    return name[0];
}

struct Thing {
    std::uint8_t bytes[0x140];
};

Thing MakeThing(std::uint32_t kind, lua_State* L, int ref) {
    Thing thing{};
    std::memcpy(thing.bytes + 0x08, &kind, sizeof kind);
    std::memcpy(thing.bytes + 0x128, &L, sizeof L);
    std::memcpy(thing.bytes + 0x130, &ref, sizeof ref);
    return thing;
}

} // namespace

namespace bench {

void HookBenchmarks() {
    constexpr long kCalls = 20000;
    constexpr int kRounds = 9;
    const double direct = NanosPerCall([] { plain(1); }, 2000000);

    // The plug-in's own hooks and callbacks, installed on the functions above.
    std::uint64_t table[49] = {};
    manager.players.begin = playerSlots;
    manager.players.end = playerSlots + 2;
    players[1].index = 1;
    table[0x20 / 8] = reinterpret_cast<std::uint64_t>(&GetManager);
    table[0x98 / 8] = reinterpret_cast<std::uint64_t>(&NameId);
    Vell::CopyGameAddressTable(table);
    Vell::InstallAnimationSwapHooks(Resolve);
    Vell::InstallMagnetismHook(Resolve);
    Vell::SetAnimationSwap(0, "A", "B");

    lua_State* L = luaL_newstate();
    lua_newtable(L);
    lua_pushnumber(L, 2);
    lua_setfield(L, -2, "VellOwnerPlayerId");
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    Thing owned = MakeThing(145, L, ref);
    Thing other = MakeThing(7, L, ref);

    const auto target = reinterpret_cast<std::uint64_t>(&Hooked);
    std::uint8_t bytes[12];
    std::memcpy(bytes, reinterpret_cast<const void*>(target), sizeof bytes);
    auto* hook = new Vell::InlineHook<int(int)>(HookedDetour, &record);
    hook->target = target;
    hook->patchLength = Vell::kInlinePatchSize;
    hook->Install();
    std::uint32_t result = 0;
    const auto t = Interleaved(
        kCalls, kRounds,
        [&] {
            Vell::WriteCodeBytes(target, hook->savedBytes.data(), 12);
            Vell::WriteCodeBytes(target, hook->patchBytes.data(), 12);
        },
        [] { hooked(1); }, [&] { nameSwap(&result, 'A'); }, [&] { nameSwap(&result, 'Z'); },
        [&] { updateThing(nullptr, &owned, 0.5f); }, [&] { updateThing(nullptr, &other, 0.5f); });
    delete hook;
    lua_close(L);

    const double writes = t[0], empty = t[1];
    Add("direct call", direct, "ns", "itself", 1.0);
    Add("two WriteCodeBytes alone", writes, "ns", "direct call", writes / direct);
    Add("call through an empty hook record", empty, "ns", "direct call + two writes",
        empty / (direct + writes));
    Add("GetNameSwap, swap found", t[2], "ns", "empty hook record", t[2] / empty);
    Add("GetNameSwap, no swap", t[3], "ns", "empty hook record", t[3] / empty);
    Add("UpdateThing, owned Skull (swap)", t[4], "ns", "empty hook record", t[4] / empty);
    Add("UpdateThing, other thing", t[5], "ns", "empty hook record", t[5] / empty);
}

} // namespace bench
