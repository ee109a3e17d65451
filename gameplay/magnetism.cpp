#include "gameplay/magnetism.h"

#include "native/inline_hook.h"
#include "players/main_player_swap.h"
#include "plugin/installers.h"
#include "plugin/log.h"
#include "plugin/touch_points.h"

#include <lua.hpp>

#include <cstring>

namespace Vell {
namespace {

using UpdateThingFn = std::uint8_t(void* system, void* thing, float dt);

// Things of this kind are Skull ammunition pieces.
constexpr std::uint32_t kSkullAmmoKind = 145;
constexpr std::size_t kThingKindOffset = 0x08;
constexpr std::size_t kThingLuaStateOffset = 0x128;
constexpr std::size_t kThingLuaRefOffset = 0x130;
constexpr int kNoRef = -2;
constexpr int kRefNil = -1;

bool installAttempted = false;
bool retargetEnabled = false;
// Per thread: a swap begun by one thread's update is ended by that update.
thread_local bool swapPending = false;

template <class T> T ReadField(const void* object, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const char*>(object) + offset, sizeof value);
    return value;
}

// The owner field of the table passed, read as Lua reads it (__index too).
int ReadOwnerField(lua_State* L) {
    lua_getfield(L, 1, "VellOwnerPlayerId");
    return 1;
}

InlineHook<UpdateThingFn>* updateThingRecord;
std::uint8_t UpdateThingDetour(void* system, void* thing, float dt) {
    return updateThingRecord->Run(system, thing, dt);
}
__attribute__((init_priority(2000))) InlineHook<UpdateThingFn> UpdateThingHook{UpdateThingDetour,
                                                                               &updateThingRecord};

void BeforeUpdateThing(void*&, void*& thing, float&) {
    swapPending = false;
    const std::int64_t owner = ReadThingOwner(thing);
    if (owner > 1) {
        SetCurrentMainPlayer(static_cast<std::uint64_t>(owner - 1));
        swapPending = true;
    }
}

std::uint8_t AfterUpdateThing(std::uint8_t result) {
    if (swapPending) {
        swapPending = false;
        ResetCurrentMainPlayer();
    }
    return result;
}

// An update that faults, or a Lua error raised during it, still ends the
// swap it began.
void AbandonUpdateThing() {
    AfterUpdateThing(0);
}

void MagnetismPatched(void*, bool installed) {
    if (!installed) {
        LogLine("magnetism: could not patch sgg::MagnetismSystem::UpdateThing; per-owner Skull "
                "magnetism not installed");
        return;
    }
    retargetEnabled = true;
    LogLine("magnetism: per-owner Skull ammo magnetism retarget installed");
}

} // namespace

std::int64_t ReadThingOwner(void* thing) {
    if (!thing) return 0;
    if (ReadField<std::uint32_t>(thing, kThingKindOffset) != kSkullAmmoKind) return 0;
    auto* L = ReadField<lua_State*>(thing, kThingLuaStateOffset);
    if (!L) return 0;
    const int ref = ReadField<std::int32_t>(thing, kThingLuaRefOffset);
    if (ref == kNoRef || ref == kRefNil) return 0;

    std::int64_t owner = 0;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    if (lua_type(L, -1) == LUA_TTABLE) {
        // The field is read in a protected call: an __index that raises an
        // error means no owner for this update, not a jump out of the game.
        lua_pushcclosure(L, ReadOwnerField, 0);
        lua_pushvalue(L, -2);
        if (lua_pcallk(L, 1, 1, 0, 0, nullptr) == LUA_OK && lua_isnumber(L, -1)) {
            const std::int64_t id = lua_tointegerx(L, -1, nullptr);
            owner = id > 0 ? id : 0;
        }
        lua_settop(L, -2); // the field's value, or the error
    }
    lua_settop(L, -2);
    return owner;
}

void InstallMagnetismHook(SymbolResolver resolver) {
    if (installAttempted) return;
    installAttempted = true;
    if (!resolver) {
        LogLine("magnetism: no symbol resolver; per-owner Skull magnetism not installed");
        return;
    }
    const std::uint64_t address = ResolveTouchPoint(Touch::UpdateThing, resolver);
    if (address == 0) {
        LogLine("magnetism: missing symbol sgg::MagnetismSystem::UpdateThing; per-owner Skull "
                "magnetism not installed");
        return;
    }
    UpdateThingHook.Install(
        address, TouchPointOf(Touch::UpdateThing).logName,
        // The main-player swap is the whole game's.
        {BeforeUpdateThing, AfterUpdateThing, AbandonUpdateThing, CallsAtOnce::OneAtATime},
        MagnetismPatched);
}

int LuaMagnetismRetargetEnabled(lua_State* L) {
    lua_pushboolean(L, retargetEnabled);
    return 1;
}

} // namespace Vell
