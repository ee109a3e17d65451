// Sim functions of the match flow: profile screen, checkpoint saves, frames,
// world and faults.
#include "game_entries.h"
#include "game_state.h"
#include "hooked_entries.h"
#include "script_contract.h"
#include "script_watch.h"
#include "sim_lua.h"

#include <cstring>
#include <string>

namespace sim {

// Gives Lua scripts control of the simulated match flow and a view of its state, which lives in
// the FlowState of Game(). Profile setup and checkpoint saves run through RunWithDuring, which
// installs a script function for the length of one game call; the function set by OnFrame stays in
// place from frame to frame. An error raised in such a function is kept as text in its
// ScriptCallback and raised to the script only once the game call is over. OpenSimFlow registers
// the functions.
sgg::RemoteProfileScreen* BuildProfileScreen(std::uint8_t continueFlag, std::uint8_t newGameFlag,
                                             bool faultManagerRead);
bool ScreenPatternIntact(const sgg::RemoteProfileScreen* screen);

namespace {

// RunGameCall hands its target one void pointer, so the argument travels in a struct on the
// caller's stack. The screen is null when the script asked for `screen = false`.
struct ScreenCall {
    sgg::RemoteProfileScreen* screen;
};

void RunSetupProfiles(void* context) {
    CallSetupProfiles(static_cast<ScreenCall*>(context)->screen);
}

// Holds the function at the top of the stack as the callback; pops it.
void SetCallback(lua_State* L, ScriptCallback& callback) {
    // The old reference is released first, or the registry would keep the former function alive. A
    // null `state` marks that no callback is set and that `ref` means nothing.
    if (callback.state) luaL_unref(callback.state, LUA_REGISTRYINDEX, callback.ref);
    callback.state = nullptr;
    // Anything but a function, such as the nil RunWithDuring pushes, just clears the callback. It
    // needs its own pop, as luaL_ref, which pops the function below, is not reached.
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    // luaL_ref can raise a memory error; `state` is set after it, so the callback then still
    // counts as unset.
    callback.ref = luaL_ref(L, LUA_REGISTRYINDEX);
    callback.state = L;
}

// Raises the error the callback raised during the game's call, if any.
void RaiseCallbackError(lua_State* L, ScriptCallback& callback) {
    if (callback.error.empty()) return;
    lua_pushstring(L, callback.error.c_str());
    // Lua has its own copy of the text by now. It must be cleared before lua_error, which does not
    // return, or the same error would be raised again after a later call.
    callback.error.clear();
    lua_error(L);
}

// Runs one game call with the options table's `during` (at index 1) as the
// function that game code calls back while it runs; false when the game
// crashed. An error the function raised is raised here, after the call.
bool RunWithDuring(lua_State* L, ScriptCallback& callback, void (*call)(void*), void* context) {
    if (lua_type(L, 1) == LUA_TTABLE) {
        lua_getfield(L, 1, "during");
        SetCallback(L, callback);
    }
    const bool returned = RunGameCall(call, context);
    // The callback is removed after a crash too, and before any error is raised:
    // RaiseCallbackError may jump out, and a function left set would outlive the call it was meant
    // for.
    lua_pushnil(L);
    SetCallback(L, callback);
    // When the callback raised an error and the game also crashed, the script gets the callback's
    // error, since the caller's crash message is never reached.
    RaiseCallbackError(L, callback);
    return returned;
}

// Sim.BuildProfileScreen{continueFlag = 1, newGameFlag = 0, faultManagerRead = false, screen =
// true, during = nil}: runs the game's profile setup on a new screen and returns a table telling
// whether a run started and what the screen's bytes hold afterwards.
int BuildProfileScreenFn(lua_State* L) {
    const auto continueFlag = static_cast<std::uint8_t>(OptNumberField(L, 1, "continueFlag", 1));
    const auto newGameFlag = static_cast<std::uint8_t>(OptNumberField(L, 1, "newGameFlag", 0));
    const bool fault = OptBoolField(L, 1, "faultManagerRead", false);
    // `screen = false`: the game sets up profiles for a screen it did not build.
    const bool built = OptBoolField(L, 1, "screen", true);
    ScreenCall call{built ? BuildProfileScreen(continueFlag, newGameFlag, fault) : nullptr};
    // Null is a failure only when a screen was asked for; with `screen = false` it goes to the
    // game as it is.
    if (built && !call.screen) return luaL_error(L, "Sim.BuildProfileScreen: out of memory");
    // `started` comes from comparing counts around the call: 3 before and 4 after gives true, 3
    // and 3 gives false.
    const std::uint64_t runsBefore = Game().flow.runsStarted;
    FlowState& flow = Game().flow;
    // Set before the call, so that a `during` function asking Sim.State while setup runs can
    // already see it.
    flow.screen = "profile";
    if (!RunWithDuring(L, flow.setupCallback, RunSetupProfiles, &call))
        return luaL_error(L, "Sim: the game crashed (access violation) in %s",
                          "RemoteProfileScreen::SetupProfiles");
    lua_newtable(L);
    lua_pushboolean(L, Game().flow.runsStarted != runsBefore);
    lua_setfield(L, -2, "started");
    if (!call.screen) return 1;
    // The flags are read back from their byte offsets after setup, so the script sees what the
    // call left there and not what it passed in.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(call.screen);
    lua_pushnumber(L, bytes[sgg::kContinueFlag]);
    lua_setfield(L, -2, "continueFlag");
    lua_pushnumber(L, bytes[sgg::kNewGameFlag]);
    lua_setfield(L, -2, "newGameFlag");
    lua_pushboolean(L, ScreenPatternIntact(call.screen));
    lua_setfield(L, -2, "otherBytesIntact");
    return 1;
}

// Takes the argument in and the result out through RunGameCall's single pointer.
struct CheckpointCall {
    bool force;
    std::int32_t result;
};

void RunCheckpoint(void* context) {
    auto* call = static_cast<CheckpointCall*>(context);
    call->result = CallSaveValidCheckpoint(call->force);
}

// Sim.Checkpoint{force = false, result = 0, during = nil}: `result` is what
// the game's own save returns when it runs; `during`, a function the save
// calls while it runs.
int Checkpoint(lua_State* L) {
    CheckpointCall call{OptBoolField(L, 1, "force", false), 0};
    FlowState& flow = Game().flow;
    // Kept in the shared state, not passed as an argument. It is written on every call, so leaving
    // `result` out means 0 and not the previous call's value.
    flow.checkpointResult = static_cast<std::int32_t>(OptNumberField(L, 1, "result", 0));
    if (!RunWithDuring(L, flow.checkpointCallback, RunCheckpoint, &call))
        return luaL_error(L, "Sim: the game crashed (access violation) in %s",
                          "ProgressManager::SaveValidCheckpoint");
    lua_pushinteger(L, call.result);
    return 1;
}

int SavesWritten(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(Game().flow.savesWritten));
    return 1;
}

void RunFrame(void* context) {
    CallAppUpdate(*static_cast<float*>(context));
}

// Sim.Frame([dt = 1/60]): runs one update of the game, then checks the state it left.
int Frame(lua_State* L) {
    float dt = static_cast<float>(luaL_optnumber(L, 1, 1.0 / 60));
    const bool returned = RunGameCall(RunFrame, &dt);
    // Comes before the crash test, so the callback's own error wins. Unlike a `during` function,
    // the callback stays set for the next frame.
    RaiseCallbackError(L, Game().flow.frameCallback);
    if (!returned)
        return luaL_error(L, "Sim: the game crashed (access violation) in %s", "App::Update");
    // Reached only when the update returned and its callback raised nothing; both other cases have
    // left by a Lua error.
    CheckSwapClosed("at the end of a frame");
    CheckQuitOutcome();
    return 0;
}

// Sim.OnFrame(fn): every frame's update calls fn while it runs; nil stops it.
int OnFrame(lua_State* L) {
    // Makes the argument the top of the stack, where SetCallback looks: a missing one becomes nil,
    // which clears the callback, and extra ones are dropped.
    lua_settop(L, 1);
    SetCallback(L, Game().flow.frameCallback);
    return 0;
}

// Sim.State(): a snapshot in a fresh table, which later game calls do not update. Counters become
// Lua numbers, exact up to 2^53.
int State(lua_State* L) {
    const FlowState& flow = Game().flow;
    lua_newtable(L);
    lua_pushstring(L, flow.screen.c_str());
    lua_setfield(L, -2, "screen");
    lua_pushnumber(L, static_cast<lua_Number>(flow.frames));
    lua_setfield(L, -2, "frames");
    lua_pushnumber(L, static_cast<lua_Number>(flow.worldResets));
    lua_setfield(L, -2, "worldResets");
    lua_pushboolean(L, flow.lastResetFull);
    lua_setfield(L, -2, "lastResetFull");
    lua_pushnumber(L, static_cast<lua_Number>(flow.loadSaves));
    lua_setfield(L, -2, "loadSaves");
    lua_pushnumber(L, sgg::LaunchScreen::SGG_SAVE_ON_LOAD);
    lua_setfield(L, -2, "saveOnLoad");
    lua_pushnumber(L, flow.lastDt);
    lua_setfield(L, -2, "lastDt");
    lua_pushboolean(L, flow.lastAppMatched);
    lua_setfield(L, -2, "lastAppMatched");
    lua_pushnumber(L, flow.screenManager.menuCalls);
    lua_setfield(L, -2, "menuCalls");
    lua_pushnumber(L, static_cast<lua_Number>(flow.runsStarted));
    lua_setfield(L, -2, "runsStarted");
    // No run yet: no field.
    if (!flow.lastRun.empty()) {
        lua_pushstring(L, flow.lastRun.c_str());
        lua_setfield(L, -2, "lastRun");
    }
    lua_pushnumber(L, Game().animation.manager.resets);
    lua_setfield(L, -2, "animationResets");
    return 1;
}

// Sim.SetWorld(present): nil or false takes the world away; anything else installs one, even 0,
// which is true in Lua.
int SetWorld(lua_State* L) {
    FlowState& flow = Game().flow;
    if (!lua_toboolean(L, 1)) {
        sgg::world = nullptr;
        return 0;
    }
    // Switches between slots 0 and 1, so the new world's address differs from the last one's, even
    // when a null world came between.
    flow.currentWorld = 1 - flow.currentWorld;
    sgg::world = &flow.worlds[flow.currentWorld];
    return 0;
}

int SetSaveOnLoad(lua_State* L) {
    sgg::LaunchScreen::SGG_SAVE_ON_LOAD = static_cast<std::int32_t>(luaL_checkinteger(L, 1));
    return 0;
}

int EntryPatchedFn(lua_State* L) {
    // Tells a misspelt name from a function that is merely not patched; the returned bool alone
    // could not.
    bool known = false;
    const bool patched = EntryPatched(luaL_checkstring(L, 1), &known);
    if (!known) return luaL_error(L, "Sim.EntryPatched: unknown function '%s'", lua_tostring(L, 1));
    lua_pushboolean(L, patched);
    return 1;
}

// Calls one game function `n` times through its entry, as the game would in
// a long session: Sim.Repeat(name, n) with the names of Sim.EntryPatched.
int Repeat(lua_State* L) {
    // No object with a destructor lives here: a Lua error long-jumps out.
    const char* name = luaL_checkstring(L, 1);
    auto is = [name](const char* other) { return std::strcmp(name, other) == 0; };
    const auto n = static_cast<long>(luaL_checknumber(L, 2));
    const auto& players = Game().players.players;
    // A hero is required whatever the name, even for functions that do not use one.
    sgg::Unit* hero = !players.empty() && players[0] ? players[0]->heroUnit : nullptr;
    if (!hero) return luaL_error(L, "Sim.Repeat: the main player has no hero");
    const std::uint32_t idle = DefineAnimation("RepeatIdle", true);
    sgg::AnimationData* data = AnimationDataOf(idle);
    // Lives on the C++ stack, while its script table is held by a registry reference so that the
    // collector cannot free it during the loop.
    sgg::Thing skull{};
    skull.kind = sgg::kSkullAmmoKind;
    skull.luaState = L;
    lua_newtable(L);
    lua_pushnumber(L, 2);
    lua_setfield(L, -2, "VellOwnerPlayerId");
    skull.luaRef = luaL_ref(L, LUA_REGISTRYINDEX);
    sgg::RemoteProfileScreen* screen = BuildProfileScreen(0, 0, false);
    for (long k = 0; k < n; ++k) {
        if (is("sgg::Thing::SetAnimation"))
            CallSetAnimation(hero, sgg::HashGuid{idle});
        else if (is("sgg::Unit::PlayMoveAnimation"))
            CallPlayMoveAnimation(hero);
        else if (is("sgg::Unit::IsPlayingMoveAnimation"))
            CallIsPlayingMoveAnimation(hero);
        else if (is("sgg::AnimationManager::GetNameSwap(HashGuid)"))
            CallNameSwapById(idle);
        else if (is("sgg::AnimationManager::GetNameSwap(AnimationData)"))
            CallNameSwapByData(data);
        else if (is("sgg::AnimationManager::Reset"))
            CallAnimationReset();
        else if (is("sgg::MagnetismSystem::UpdateThing"))
            CallUpdateThing(&skull, 0.5f);
        else if (is("sgg::RemoteProfileScreen::SetupProfiles"))
            CallSetupProfiles(screen);
        else if (is("luaL_loadbufferx")) {
            // 8 is the length of "return 1" without its terminator. The load leaves one value,
            // which is popped each round so that a long loop does not overflow the Lua stack.
            CallLoadBuffer(L, "return 1", 8, "Repeat");
            lua_pop(L, 1);
        } else {
            // luaL_error does not return, so the reference has to be released before it.
            luaL_unref(L, LUA_REGISTRYINDEX, skull.luaRef);
            return luaL_error(L, "Sim.Repeat: unknown function '%s'", name);
        }
    }
    luaL_unref(L, LUA_REGISTRYINDEX, skull.luaRef);
    return 0;
}

} // namespace

// Expects the target table at the top of the stack and leaves it there.
void OpenSimFlow(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"Repeat", Repeat},
        {"BuildProfileScreen", BuildProfileScreenFn},
        {"Checkpoint", Checkpoint},
        {"SavesWritten", SavesWritten},
        {"Frame", Frame},
        {"OnFrame", OnFrame},
        {"State", State},
        {"SetWorld", SetWorld},
        {"SetSaveOnLoad", SetSaveOnLoad},
        {"EntryPatched", EntryPatchedFn},
        {nullptr, nullptr},
    };
    luaL_setfuncs(L, functions, 0);
}

} // namespace sim
