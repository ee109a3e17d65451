// The hook engine and the plug-in's two hottest hooks. The game functions
// are the benchmark's own, installed through the plug-in's real installers.
#include "bench.h"
#include "gameplay/animation_swaps.h"
#include "native/inline_hook.h"
#include "players/game_objects.h"
#include "plugin/game_address_table.h"
#include "plugin/installers.h"

#include <lua.hpp>

#include <atomic>
#include <cstring>

namespace {

// The functions below write here so that the compiler cannot drop their bodies or their calls as
// having no effect.
volatile int sink;

// Returns x + 1; the volatile read, multiplied by zero, still has to be made.
__attribute__((noinline)) int Plain(int x) {
    sink = x;
    return x + sink * 0 + 1;
}
// The volatile pointer is loaded again at each call, so the compiler cannot see the callee and
// inline it or work out its result. The other pointers below serve the same end.
int (*volatile plain)(int) = Plain;

__attribute__((noinline)) int Hooked(int x) {
    sink = x;
    return x + sink * 0 + 1;
}
int (*volatile hooked)(int) = Hooked;

// HookBenchmarks gives this pointer's address to the hook's constructor; the detour runs through
// it, so it must be set before a call can reach the detour.
Vell::InlineHook<int(int)>* record;
int HookedDetour(int x) {
    return record->Run(x);
}

__attribute__((noinline)) int Watched(int x) {
    sink = x;
    return x + sink * 0 + 1;
}
int (*volatile watched)(int) = Watched;

Vell::InlineHook<int(int)>* watchedRecord;
int WatchedDetour(int x) {
    return watchedRecord->Run(x);
}
// Takes the argument by reference but leaves it unchanged, so the measured cost is that of calling
// the callback.
void NoteArgument(int& x) {
    sink = x;
}

// The game's side: a name-swap lookup and a magnetism update.
__attribute__((noinline)) std::uint32_t* NameSwap(std::uint32_t* result, std::uint32_t name) {
    sink = static_cast<int>(name);
    *result = name;
    return result;
}
std::uint32_t* (*volatile nameSwap)(std::uint32_t*, std::uint32_t) = NameSwap;

__attribute__((noinline)) std::uint8_t UpdateThing(void* system, void* thing, float dt) {
    // Using all three arguments keeps the compiler from dropping them from the call.
    sink = static_cast<int>(dt) + (system != thing);
    return 1;
}
std::uint8_t (*volatile updateThing)(void*, void*, float) = UpdateThing;

__attribute__((noinline)) void* SetAnimation(void* thing, std::uint32_t name, bool, bool, bool,
                                             std::uint32_t) {
    sink = static_cast<int>(name);
    return thing;
}
void* (*volatile setAnimation)(void*, std::uint32_t, bool, bool, bool,
                               std::uint32_t) = SetAnimation;

__attribute__((noinline)) std::uint64_t IsPlayingMoveAnimation(void* unit) {
    sink = unit != nullptr;
    return 1;
}
std::uint64_t (*volatile isPlayingMoveAnimation)(void*) = IsPlayingMoveAnimation;

// Stands in for the symbol look-up handed to the installers. It gives the same functions the
// volatile pointers call, so Frame's calls go through the hooks once they are installed; an
// unknown name gives 0.
std::uint64_t Resolve(const char* name) {
    if (std::strcmp(name, "?SetAnimation@Thing@sgg@@QEAAPEAVAnimation@2@UHashGuid@2@_N11U42@@Z") ==
        0)
        return reinterpret_cast<std::uint64_t>(&SetAnimation);
    if (std::strcmp(name, "sgg::Unit::IsPlayingMoveAnimation") == 0)
        return reinterpret_cast<std::uint64_t>(&IsPlayingMoveAnimation);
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
// A name's id is its first character, so "A" in SetAnimationSwap and 'A' passed to nameSwap are
// the same id.
std::uint64_t NameId(const char* name, int) {
    return name[0];
}

// Just large enough for the last field MakeThing writes, an 8-byte pointer at 0x658.
struct Thing {
    std::uint8_t bytes[0x660];
};

// Fills only the fields written below, by offset, and leaves the rest zero. The Lua state is
// stored as a bare pointer, so the thing must not be used after lua_close.
Thing MakeThing(std::uint32_t kind, lua_State* L, int ref, Vell::Player* owner = nullptr) {
    Thing thing{};
    std::memcpy(thing.bytes + 0x08, &kind, sizeof kind);
    std::memcpy(thing.bytes + 0x658, &owner, sizeof owner);
    std::memcpy(thing.bytes + 0x128, &L, sizeof L);
    std::memcpy(thing.bytes + 0x130, &ref, sizeof ref);
    return thing;
}

} // namespace

namespace bench {

// One frame's hooked calls as the game makes them: 300 name-swap look-ups,
// 100 animations set, 100 move-animation queries on a hero of player 2, 200
// magnetism updates of other things and 20 of Skulls owned by player 2.
void Frame(Thing& hero, Thing& skull, Thing& other) {
    std::uint32_t result = 0;
    for (int k = 0; k < 100; ++k) {
        setAnimation(&hero, 'A', false, true, false, 0);
        isPlayingMoveAnimation(&hero);
        // One look-up in three asks for 'A', the name given a swap, and two for 'Z', which has
        // none: 100 and 200 a frame.
        for (int j = 0; j < 3; ++j)
            nameSwap(&result, j ? 'Z' : 'A');
        updateThing(nullptr, &other, 0.5f);
        updateThing(nullptr, &other, 0.5f);
    }
    // These 20 calls and the loop's 100 * 7 make the 720 named in the table's last row.
    for (int k = 0; k < 20; ++k)
        updateThing(nullptr, &skull, 0.5f);
}

// Measures the frame unhooked, installs the hooks, times the single calls against each other, then
// measures the frame again. The order matters: the first frame has to run before any installer
// patches the functions it calls.
void HookBenchmarks() {
    constexpr long kCalls = 200000;
    constexpr int kRounds = 9;

    // Slots are indexed by byte offset over pointer size, so 0x20 is slot 4 and 0x98 slot 19; the
    // others stay zero.
    std::uint64_t table[49] = {};
    manager.players.begin = playerSlots;
    manager.players.end = playerSlots + 2;
    players[1].index = 1;
    table[0x20 / 8] = reinterpret_cast<std::uint64_t>(&GetManager);
    table[0x98 / 8] = reinterpret_cast<std::uint64_t>(&NameId);
    Vell::CopyGameAddressTable(table);

    lua_State* L = luaL_newstate();
    lua_newtable(L);
    lua_pushnumber(L, 2);
    lua_setfield(L, -2, "VellOwnerPlayerId");
    // luaL_ref pops the table and keeps it in the registry, where both things below find it by
    // this number.
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    Thing owned = MakeThing(145, L, ref);
    // Differs from `owned` in kind alone, so the gap between their UpdateThing rows comes from
    // what the hook does for that kind.
    Thing other = MakeThing(7, L, ref);
    Thing hero = MakeThing(0x200111, nullptr, -2, &players[1]);

    // The game's frame before the plug-in is installed.
    const double unhookedFrame = NanosPerCall([&] { Frame(hero, owned, other); }, 2000, 9);

    // The plug-in's own hooks and callbacks, installed on the functions above.
    Vell::InstallAnimationSwapHooks(Resolve);
    Vell::InstallMagnetismHook(Resolve);
    // Makes 'A' the swap-found case in both the single calls and the second frame; the first frame
    // ran without it.
    Vell::SetAnimationSwap(1, "A", "B");

    const auto target = reinterpret_cast<std::uint64_t>(&Hooked);
    auto* hook = new Vell::InlineHook<int(int)>(HookedDetour, &record);
    hook->Install(target, "Hooked", {});
    // Calls the original code without passing through the detour, so it is the floor for the
    // hook's cost. It can be asked for only once Install has run.
    int (*const trampoline)(int) = hook->Original();
    auto* watchedHook = new Vell::InlineHook<int(int)>(WatchedDetour, &watchedRecord);
    watchedHook->Install(reinterpret_cast<std::uint64_t>(&Watched), "Watched",
                         {NoteArgument, nullptr, nullptr});
    int (*const watchedTrampoline)(int) = watchedHook->Original();
    std::uint32_t result = 0;
    // The record's claim as a hand-written detour would take it: one locked
    // compare-exchange of the thread's id and one store.
    std::atomic<std::uint32_t> claim{0};
    // Results come back in the order of these calls, t[0] to t[8]; adding or moving one shifts the
    // indexes read below.
    const auto t = Interleaved(
        kCalls, kRounds, [] { plain(1); }, [&] { trampoline(1); }, [] { hooked(1); },
        [&] {
            // Reset at each call, since a failed exchange would overwrite it with the value found.
            // With one thread, the claim is free each time and the exchange succeeds.
            std::uint32_t none = 0;
            claim.compare_exchange_strong(none, 7, std::memory_order_acquire);
            watchedTrampoline(1);
            claim.store(0, std::memory_order_release);
        },
        [] { watched(1); }, [&] { nameSwap(&result, 'A'); }, [&] { nameSwap(&result, 'Z'); },
        [&] { updateThing(nullptr, &owned, 0.5f); }, [&] { updateThing(nullptr, &other, 0.5f); });
    // Same iterations and repeats as the unhooked frame, so the two bests can be subtracted.
    const double hookedFrame = NanosPerCall([&] { Frame(hero, owned, other); }, 2000, 9);
    // Only after the last timed call, as the detour and both trampoline pointers depend on these
    // records.
    delete hook;
    delete watchedHook;
    lua_close(L);

    // The order differs from the timing's printed rows: t[2] is the empty record and t[3] the
    // hand-written claim.
    const double direct = t[0], bare = t[1], empty = t[2], claimed = t[3], withBefore = t[4];
    Add("direct call", direct, "ns", "itself", 1.0);
    Add("bare trampoline call", bare, "ns", "direct call", bare / direct);
    Add("claim + bare trampoline call", claimed, "ns", "bare trampoline call", claimed / bare);
    Add("call through an empty hook record", empty, "ns", "claim + bare trampoline call",
        empty / claimed);
    Add("call through a record with a before-callback", withBefore, "ns",
        "claim + bare trampoline call", withBefore / claimed);
    Add("GetNameSwap, swap found", t[5], "ns", "record with a before-callback", t[5] / withBefore);
    Add("GetNameSwap, no swap", t[6], "ns", "record with a before-callback", t[6] / withBefore);
    Add("UpdateThing, owned Skull (swap)", t[7], "ns", "record with a before-callback",
        t[7] / withBefore);
    Add("UpdateThing, other thing", t[8], "ns", "record with a before-callback", t[8] / withBefore);
    // Nanoseconds to microseconds. A 60 Hz frame is 16,667 us, so an added 33.3 us would show as
    // about 0.2 percent.
    const double added = (hookedFrame - unhookedFrame) / 1000.0;
    Add("frame: plug-in's added time (720 calls)", added, "us", "percent of a 16.7 ms frame",
        100.0 * added / 16667.0);
}

} // namespace bench
