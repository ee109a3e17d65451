// Sim functions of the match flow: profile screen, checkpoint saves, frames,
// world and faults.
#include "game_entries.h"
#include "game_state.h"
#include "hooked_entries.h"
#include "sim_lua.h"

#include <cstring>

namespace sim {

sgg::RemoteProfileScreen* BuildProfileScreen(std::uint8_t continueFlag, std::uint8_t newGameFlag,
                                             bool faultManagerRead);
bool ScreenPatternIntact(const sgg::RemoteProfileScreen* screen);

namespace {

struct ScreenCall {
    sgg::RemoteProfileScreen* screen;
};

void RunSetupProfiles(void* context) { CallSetupProfiles(static_cast<ScreenCall*>(context)->screen); }

int BuildProfileScreenFn(lua_State* L) {
    const auto continueFlag = static_cast<std::uint8_t>(OptNumberField(L, 1, "continueFlag", 1));
    const auto newGameFlag = static_cast<std::uint8_t>(OptNumberField(L, 1, "newGameFlag", 0));
    const bool fault = OptBoolField(L, 1, "faultManagerRead", false);
    ScreenCall call{BuildProfileScreen(continueFlag, newGameFlag, fault)};
    if (!call.screen) return luaL_error(L, "Sim.BuildProfileScreen: out of memory");
    const std::uint64_t runsBefore = Game().flow.runsStarted;
    Game().flow.screen = "profile";
    CallGame(L, "RemoteProfileScreen::SetupProfiles", RunSetupProfiles, &call);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(call.screen);
    lua_newtable(L);
    lua_pushboolean(L, Game().flow.runsStarted != runsBefore);
    lua_setfield(L, -2, "started");
    lua_pushnumber(L, bytes[sgg::kContinueFlag]);
    lua_setfield(L, -2, "continueFlag");
    lua_pushnumber(L, bytes[sgg::kNewGameFlag]);
    lua_setfield(L, -2, "newGameFlag");
    lua_pushboolean(L, ScreenPatternIntact(call.screen));
    lua_setfield(L, -2, "otherBytesIntact");
    return 1;
}

void RunCheckpoint(void* context) { *static_cast<std::int32_t*>(context) = CallSaveValidCheckpoint(); }

int Checkpoint(lua_State* L) {
    std::int32_t result = 0;
    CallGame(L, "ProgressManager::SaveValidCheckpoint", RunCheckpoint, &result);
    lua_pushinteger(L, result);
    return 1;
}

int SavesWritten(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(Game().flow.savesWritten));
    return 1;
}

void RunFrame(void* context) { CallAppUpdate(*static_cast<float*>(context)); }

int Frame(lua_State* L) {
    float dt = static_cast<float>(luaL_optnumber(L, 1, 1.0 / 60));
    CallGame(L, "App::Update", RunFrame, &dt);
    return 0;
}

int State(lua_State* L) {
    const FlowState& flow = Game().flow;
    lua_newtable(L);
    lua_pushstring(L, flow.screen.c_str());
    lua_setfield(L, -2, "screen");
    lua_pushnumber(L, static_cast<lua_Number>(flow.frames));
    lua_setfield(L, -2, "frames");
    lua_pushnumber(L, flow.world.resets);
    lua_setfield(L, -2, "worldResets");
    lua_pushnumber(L, sgg::LaunchScreen::SaveOnLoad);
    lua_setfield(L, -2, "saveOnLoad");
    lua_pushnumber(L, flow.lastDt);
    lua_setfield(L, -2, "lastDt");
    lua_pushboolean(L, flow.lastAppMatched);
    lua_setfield(L, -2, "lastAppMatched");
    lua_pushnumber(L, flow.screenManager.menuCalls);
    lua_setfield(L, -2, "menuCalls");
    lua_pushnumber(L, static_cast<lua_Number>(flow.runsStarted));
    lua_setfield(L, -2, "runsStarted");
    lua_pushstring(L, flow.lastRun.c_str());
    lua_setfield(L, -2, "lastRun");
    lua_pushnumber(L, Game().animation.manager.resets);
    lua_setfield(L, -2, "animationResets");
    return 1;
}

int SetWorld(lua_State* L) {
    sgg::world = lua_toboolean(L, 1) ? &Game().flow.world : nullptr;
    return 0;
}

int FailNext(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    static const char* const kNames[] = {"World::Reset", "ScreenManager::GoToMainMenu",
                                         "RemoteProfileScreen::StartOrContinueGame"};
    for (int k = 0; k < static_cast<int>(Fault::Count); ++k) {
        if (std::strcmp(name, kNames[k]) == 0) {
            Game().failNext[k] = true;
            return 0;
        }
    }
    return luaL_error(L, "Sim.FailNext: unknown game function '%s'", name);
}

int SetSaveOnLoad(lua_State* L) {
    sgg::LaunchScreen::SaveOnLoad = static_cast<std::int32_t>(luaL_checkinteger(L, 1));
    return 0;
}

int EntryPatchedFn(lua_State* L) {
    bool known = false;
    const bool patched = EntryPatched(luaL_checkstring(L, 1), &known);
    if (!known) return luaL_error(L, "Sim.EntryPatched: unknown function '%s'", lua_tostring(L, 1));
    lua_pushboolean(L, patched);
    return 1;
}

} // namespace

void OpenSimFlow(lua_State* L) {
    SetSimFunction(L, "BuildProfileScreen", BuildProfileScreenFn);
    SetSimFunction(L, "Checkpoint", Checkpoint);
    SetSimFunction(L, "SavesWritten", SavesWritten);
    SetSimFunction(L, "Frame", Frame);
    SetSimFunction(L, "State", State);
    SetSimFunction(L, "SetWorld", SetWorld);
    SetSimFunction(L, "FailNext", FailNext);
    SetSimFunction(L, "SetSaveOnLoad", SetSaveOnLoad);
    SetSimFunction(L, "EntryPatched", EntryPatchedFn);
}

} // namespace sim
