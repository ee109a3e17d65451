// The real module unloaded by its host in the middle of a match, while game
// threads are inside its detours: it stays loaded, its patches stay, and the
// game goes on running through them.
#include "game_module.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdint>
#include <string>

namespace {

gamesim::GameModule game;
std::uint64_t Resolve(const char* name) {
    return game.hostSymbol(name);
}

bool RunLua(lua_State* L, const char* chunk) {
    if (luaL_dostring(L, chunk) == LUA_OK) return true;
    ADD_FAILURE() << lua_tostring(L, -1);
    lua_pop(L, 1);
    return false;
}

bool Loaded(const void* code) {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(code), &module) != 0;
}

TEST(Unload, MidMatchWithThreadsInItsDetoursTheGameRunsOn) {
    std::string error;
    ASSERT_TRUE(gamesim::LoadGameModule(gamesim::BesideProgram("SimGame.dll"), game, error))
        << error;
    ASSERT_TRUE(gamesim::LoadGameSymbols(game, error)) << error;

    HMODULE plugin = LoadLibraryA(gamesim::BesideProgram("VellGame.dll").c_str());
    ASSERT_NE(plugin, nullptr);
    const auto init = GetProcAddress(plugin, "HadesModInit");
    gamesim::HostApi api{};
    api.version = 1;
    api.resolveSymbol = Resolve;
    api.getGameAddressTable = game.addressTable;
    ASSERT_TRUE(reinterpret_cast<bool (*)(const gamesim::HostApi*)>(init)(&api));

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    game.openSim(L, gamesim::BesideProgram("vell_native.log").c_str());
    reinterpret_cast<void (*)(lua_State*)>(GetProcAddress(plugin, "HadesModLuaCreated"))(L);

    // In a match with saves blocked, a quit armed for the next frame, and a
    // thread in each kind of detour: a record run in place, a relocated
    // record, and the checkpoint's bare patch.
    ASSERT_TRUE(RunLua(L, "VellRequestSaveFreeBoot(); assert(Sim.BuildProfileScreen({}).started)\n"
                          "assert(VellQuitToMenu())\n"
                          "SAVES = Sim.SavesWritten()\n"
                          "Sim.Spin('AnimationManager::Reset')\n"
                          "Sim.Spin('AnimationManager::GetNameSwap(HashGuid)')\n"
                          "Sim.Spin('ProgressManager::SaveValidCheckpoint')\n"
                          "while Sim.SpinCalls() < 3000 do end"));
    ASSERT_TRUE(FreeLibrary(plugin));
    EXPECT_TRUE(Loaded(reinterpret_cast<const void*>(init)))
        << "pinned: the host's unload leaves it in place";
    EXPECT_TRUE(RunLua(L,
                       "local calls = Sim.SpinCalls()\n"
                       "while Sim.SpinCalls() < calls + 30000 do end\n"
                       "assert(Sim.StopSpinning() > calls, 'the threads ran on')\n"
                       "for _, name in ipairs({ 'sgg::App::Update', "
                       "'sgg::ProgressManager::SaveValidCheckpoint', 'sgg::Thing::SetAnimation', "
                       "'luaL_loadbufferx', 'sgg::RemoteProfileScreen::SetupProfiles', "
                       "'sgg::AnimationManager::Reset' }) do\n"
                       "  assert(Sim.EntryPatched(name), name .. ' unpatched')\n"
                       "end\n"
                       "assert(Sim.SavesWritten() == SAVES, 'saves still blocked')\n"
                       "Sim.Frame()\n"
                       "assert(Sim.State().screen == 'main-menu', 'the quit ran')\n"
                       "VellReleaseSaveBlock()\n"
                       "assert(Sim.Checkpoint() == 0)\n"
                       "assert(Sim.SavesWritten() == SAVES + 1)"));
    lua_close(L);
}

} // namespace
