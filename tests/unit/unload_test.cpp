// The real module unloaded in the middle of a match: the game's functions
// get their own code back and the game goes on running them.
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

TEST(Unload, TheGameGetsItsCodeBackMidMatch) {
    std::string error;
    ASSERT_TRUE(gamesim::LoadGameModule(gamesim::BesideProgram("SimGame.dll"), game, error))
        << error;
    ASSERT_TRUE(gamesim::LoadGameSymbols(game, error)) << error;

    HMODULE plugin = LoadLibraryA(gamesim::BesideProgram("VellGame.dll").c_str());
    ASSERT_NE(plugin, nullptr);
    gamesim::HostApi api{};
    api.version = 1;
    api.resolveSymbol = Resolve;
    api.getGameAddressTable = game.addressTable;
    ASSERT_TRUE(reinterpret_cast<bool (*)(const gamesim::HostApi*)>(
        GetProcAddress(plugin, "HadesModInit"))(&api));

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    game.openSim(L, gamesim::BesideProgram("vell_native.log").c_str());
    reinterpret_cast<void (*)(lua_State*)>(GetProcAddress(plugin, "HadesModLuaCreated"))(L);

    // In a match with saves blocked and a quit armed for the next frame.
    ASSERT_TRUE(RunLua(L, "VellRequestSaveFreeBoot(); assert(Sim.BuildProfileScreen({}).started)\n"
                          "assert(VellQuitToMenu())\n"
                          "assert(Sim.EntryPatched('sgg::App::Update'))\n"
                          "assert(Sim.EntryPatched('sgg::ProgressManager::SaveValidCheckpoint'))\n"
                          "SAVES = Sim.SavesWritten()"));
    ASSERT_TRUE(FreeLibrary(plugin));
    EXPECT_TRUE(RunLua(L,
                       "for _, name in ipairs({ 'sgg::App::Update', "
                       "'sgg::ProgressManager::SaveValidCheckpoint', 'sgg::Thing::SetAnimation', "
                       "'luaL_loadbufferx', 'sgg::RemoteProfileScreen::SetupProfiles' }) do\n"
                       "  assert(not Sim.EntryPatched(name), name .. ' still patched')\n"
                       "end\n"
                       "Sim.Frame()\n"
                       "assert(Sim.Checkpoint() == 0)\n"
                       "assert(Sim.SavesWritten() == SAVES + 1)\n"
                       "assert(Sim.State().screen == 'in-game')"));
    lua_close(L);
}

} // namespace
