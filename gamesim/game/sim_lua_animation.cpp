// Sim functions of animation and magnetism: the game animating its things
// and updating Skull ammunition.
#include "game_entries.h"
#include "game_state.h"
#include "sim_lua.h"

#include <windows.h>

#include <cstring>

namespace sim {
namespace {

// Slots count from 0: with two players, 0 and 1 are valid and 2 raises an error, as does a slot
// that holds no player. A missing or nil argument gives null instead, which the callers must
// handle: Animate refuses it, AnimateObject takes it as no owner.
sgg::Player* PlayerInSlot(lua_State* L, int arg) {
    if (lua_isnoneornil(L, arg)) return nullptr;
    const lua_Integer slot = luaL_checkinteger(L, arg);
    const auto& players = Game().players.players;
    if (slot < 0 || slot >= static_cast<lua_Integer>(players.size()) || !players[slot])
        luaL_error(L, "Sim: no player in slot %d", static_cast<int>(slot));
    return players[slot];
}

void PushName(lua_State* L, const char* name) {
    if (name)
        lua_pushstring(L, name);
    else
        lua_pushnil(L);
}

int DefineAnimationFn(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    // Leaving the argument out means true; only an explicit false defines the name without data.
    const bool hasData = lua_isnoneornil(L, 2) || lua_toboolean(L, 2);
    DefineAnimation(name, hasData);
    return 0;
}

int SetGameSwap(lua_State* L) {
    // The source name is defined on the spot, but the target must already have an id. An unknown
    // target therefore fails after the source was defined, with no swap stored.
    const std::uint32_t from = DefineAnimation(luaL_checkstring(L, 1), true);
    const std::uint32_t to = AnimationId(luaL_checkstring(L, 2));
    if (!to) return luaL_error(L, "Sim.SetGameSwap: unknown animation '%s'", lua_tostring(L, 2));
    Game().animation.gameSwaps[from] = to;
    return 0;
}

// RunGameCall passes a single pointer, so the arguments travel in this struct and the answer comes
// back in it.
struct AnimateCall {
    sgg::Unit* unit;
    std::uint32_t name;
    int how; // 0 set, 1 move, 2 query
    std::uint64_t answer;
    std::uint32_t blend; // set: the animation to blend from, 0 for none
};

void RunAnimate(void* context) {
    auto* call = static_cast<AnimateCall*>(context);
    if (call->how == 0)
        CallSetAnimation(call->unit, sgg::HashGuid{call->name}, sgg::HashGuid{call->blend});
    else if (call->how == 1)
        CallPlayMoveAnimation(call->unit);
    else
        call->answer = CallIsPlayingMoveAnimation(call->unit);
}

int Animate(lua_State* L) {
    sgg::Player* player = PlayerInSlot(L, 1);
    const char* how = luaL_checkstring(L, 2);
    if (!player || !player->heroUnit) return luaL_error(L, "Sim.Animate: that player has no hero");
    AnimateCall call{player->heroUnit, 0, 0, 0, 0};
    if (std::strcmp(how, "set") == 0) {
        call.name = AnimationId(luaL_checkstring(L, 3));
        if (!lua_isnoneornil(L, 4)) call.blend = AnimationId(luaL_checkstring(L, 4));
        // Cleared first, so that the second result can only be a blend applied by this call and
        // not one left from an earlier set.
        call.unit->blendAnimation = nullptr;
    } else if (std::strcmp(how, "move") == 0) {
        call.how = 1;
        // The unit holds this pointer after the function returns, when Lua may have collected the
        // argument's string, hence the interned name.
        if (!lua_isnoneornil(L, 3)) call.unit->moveAnimation = InternName(luaL_checkstring(L, 3));
    } else if (std::strcmp(how, "query") == 0) {
        call.how = 2;
    } else {
        return luaL_error(L, "Sim.Animate: how must be \"set\", \"move\" or \"query\"");
    }
    CallGame(L, "animation", RunAnimate, &call);
    if (call.how == 2) {
        lua_pushboolean(L, call.answer != 0);
        return 1;
    }
    PushName(L, call.unit->currentAnimation);
    // The blend is reported only when one was asked for and its name has an id; otherwise the
    // caller gets one result.
    if (call.blend == 0) return 1;
    PushName(L, call.unit->blendAnimation);
    return 2;
}

// Animates a temporary unit made from the options table and returns the name of the animation
// applied to it. The options are all read before the unit exists, because an error raised by a bad
// one would skip the unit's destructor.
int AnimateObject(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const auto kind = static_cast<std::uint32_t>(OptNumberField(L, 1, "kind", 0));
    lua_getfield(L, 1, "owner");
    // The owner was just pushed, so the stack's top is its absolute index, which stays valid
    // inside PlayerInSlot.
    sgg::Player* owner = PlayerInSlot(L, lua_gettop(L));
    lua_getfield(L, 1, "name");
    const char* name = lua_isnil(L, -1) ? "" : luaL_checkstring(L, -1);
    auto thing = std::make_unique<sgg::Unit>();
    std::memset(static_cast<sgg::Thing*>(thing.get()), 0, sizeof(sgg::Thing));
    thing->kind = kind;
    thing->ownerPlayer = owner;
    // This is the value of LUA_NOREF: the unit refers to no Lua table.
    thing->luaRef = -2;
    AnimateCall call{thing.get(), AnimationId(name), 0, 0, 0};
    // CallGame would raise its error from inside while the unit is still owned here. Calling the
    // guard directly lets the unit be freed first and the crash reported after.
    const bool returned = RunGameCall(RunAnimate, &call);
    const char* applied = thing->currentAnimation;
    thing.reset();
    if (!returned) return luaL_error(L, "Sim: the game crashed (access violation) in animation");
    PushName(L, applied);
    return 1;
}

struct LookupCall {
    std::uint32_t id;
    sgg::AnimationData* data;
};

// The id field is both input and output: the swapped id replaces the one asked about.
void RunNameSwapById(void* context) {
    auto* call = static_cast<LookupCall*>(context);
    call->id = CallNameSwapById(call->id);
}

void RunNameSwapByData(void* context) {
    auto* call = static_cast<LookupCall*>(context);
    call->data = CallNameSwapByData(call->data);
}

void RunAnimationReset(void*) {
    CallAnimationReset();
}

int NameSwap(lua_State* L) {
    LookupCall call{AnimationId(luaL_checkstring(L, 1)), nullptr};
    CallGame(L, "AnimationManager::GetNameSwap", RunNameSwapById, &call);
    PushName(L, AnimationName(call.id));
    return 1;
}

int NameSwapData(lua_State* L) {
    LookupCall call{0, AnimationDataOf(AnimationId(luaL_checkstring(L, 1)))};
    CallGame(L, "AnimationManager::GetNameSwap", RunNameSwapByData, &call);
    // A null answer reaches the script as nil.
    PushName(L, call.data ? call.data->name : nullptr);
    return 1;
}

int ResetAnimations(lua_State* L) {
    CallGame(L, "AnimationManager::Reset", RunAnimationReset, nullptr);
    return 0;
}

struct UpdateCall {
    sgg::Thing* thing;
    std::uint8_t answer;
};

void RunUpdateThing(void* context) {
    auto* call = static_cast<UpdateCall*>(context);
    // One frame's time at 60 frames a second, about 0.0167 seconds.
    call->answer = CallUpdateThing(call->thing, 1.0f / 60);
}

int MagnetismUpdate(lua_State* L) {
    // Every argument is read before the thing is made: a Lua error long-jumps
    // out of this function.
    luaL_checktype(L, 1, LUA_TTABLE);
    const auto kind = static_cast<std::uint32_t>(OptNumberField(L, 1, "kind", sgg::kSkullAmmoKind));
    const bool withState = OptBoolField(L, 1, "state", true);
    const bool gone = OptBoolField(L, 1, "gone", false);
    const auto result = static_cast<std::uint8_t>(OptNumberField(L, 1, "result", 1));
    // A number in "ref" goes into the thing unchanged and makes "table" ignored, so a script can
    // present a reference that it chose itself: ref = 7 gives luaRef 7, with no registry entry
    // made here.
    lua_getfield(L, 1, "ref");
    const bool rawRef = !lua_isnil(L, -1);
    const auto ref = rawRef ? static_cast<std::int32_t>(luaL_checkinteger(L, -1)) : 0;
    lua_pop(L, 1);
    bool ownRef = false;
    std::int32_t luaRef = ref;
    if (!rawRef) {
        lua_getfield(L, 1, "table");
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            luaRef = LUA_NOREF;
        } else {
            // luaL_ref pops the table and anchors it in the registry. The reference belongs to
            // this function, and ownRef marks it for release after the update; a raw reference
            // must not be released here.
            luaRef = luaL_ref(L, LUA_REGISTRYINDEX);
            ownRef = true;
        }
    }
    Game().magnetism.nextResult = result;
    auto thing = std::make_unique<sgg::Thing>();
    std::memset(thing.get(), 0, sizeof(sgg::Thing));
    thing->kind = kind;
    thing->luaState = withState ? L : nullptr;
    thing->luaRef = luaRef;
    // Taken once the options are off the stack, so the difference shows only what the update left
    // behind: a top of 1 before and 2 after gives a stackDelta of 1.
    const int top = lua_gettop(L);
    UpdateCall call{thing.get(), 0};
    // A thing whose memory the game has already given back: reading it
    // faults.
    void* freed = nullptr;
    if (gone) {
        // Reserved address space with no access: the pointer is not null, yet the first read
        // through it raises the access violation. The real thing stays allocated but is not passed
        // to the update.
        freed = VirtualAlloc(nullptr, sizeof(sgg::Thing), MEM_RESERVE, PAGE_NOACCESS);
        if (!freed) return luaL_error(L, "Sim.MagnetismUpdate: out of memory");
        call.thing = static_cast<sgg::Thing*>(freed);
    }
    const bool returned = RunGameCall(RunUpdateThing, &call);
    if (freed) VirtualFree(freed, 0, MEM_RELEASE);
    const std::uint8_t answer = call.answer;
    const int stackDelta = lua_gettop(L) - top;
    // The thing and the registry reference are released before the crash is reported, since
    // raising the error would skip everything below it.
    thing.reset();
    if (ownRef) luaL_unref(L, LUA_REGISTRYINDEX, luaRef);
    if (!returned)
        return luaL_error(L, "Sim: the game crashed (access violation) in %s",
                          "MagnetismSystem::UpdateThing");

    lua_newtable(L);
    // Without a main player the field is left out, so the script reads nil and can tell that case
    // from player 0.
    if (Game().magnetism.mainPresent) {
        lua_pushnumber(L, static_cast<lua_Number>(Game().magnetism.mainDuringUpdate));
        lua_setfield(L, -2, "main");
    }
    lua_pushnumber(L, answer);
    lua_setfield(L, -2, "result");
    lua_pushnumber(L, stackDelta);
    lua_setfield(L, -2, "stackDelta");
    return 1;
}

} // namespace

void OpenSimAnimation(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"DefineAnimation", DefineAnimationFn},
        {"SetGameSwap", SetGameSwap},
        {"Animate", Animate},
        {"AnimateObject", AnimateObject},
        {"NameSwap", NameSwap},
        {"NameSwapData", NameSwapData},
        {"ResetAnimations", ResetAnimations},
        {"MagnetismUpdate", MagnetismUpdate},
        {nullptr, nullptr},
    };
    // The Sim table must be on top of the stack here; it receives the functions and stays there
    // for the next group.
    luaL_setfuncs(L, functions, 0);
}

} // namespace sim
