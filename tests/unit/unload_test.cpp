// The real module unloaded in the middle of a match: the game's functions
// get their own code back and the game goes on running them.
#include <gtest/gtest.h>
#include <lua.hpp>
#include <windows.h>
// dbghelp.h needs the types of windows.h first.
#include <dbghelp.h>

#include <cstdint>
#include <string>

namespace {

struct HostApi {
    std::uint64_t version;
    std::uint8_t unused0[16];
    std::uint64_t (*resolveSymbol)(const char*);
    std::uint8_t unused1[8];
    const void* (*getGameAddressTable)();
};

std::uint64_t (*hostSymbol)(const char*);
std::uint64_t Resolve(const char* name) {
    return hostSymbol(name);
}

std::string Beside(const char* file) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p = path;
    return p.substr(0, p.find_last_of('\\') + 1) + file;
}

bool RunLua(lua_State* L, const char* chunk) {
    if (luaL_dostring(L, chunk) == LUA_OK) return true;
    ADD_FAILURE() << lua_tostring(L, -1);
    lua_pop(L, 1);
    return false;
}

TEST(Unload, TheGameGetsItsCodeBackMidMatch) {
    const std::string gameFile = Beside("SimGame.dll");
    HMODULE game = LoadLibraryA(gameFile.c_str());
    ASSERT_NE(game, nullptr);
    reinterpret_cast<void (*)()>(GetProcAddress(game, "SimGame_Start"))();
    hostSymbol = reinterpret_cast<std::uint64_t (*)(const char*)>(
        GetProcAddress(game, "SimGame_HostSymbol"));
    ASSERT_TRUE(SymInitialize(GetCurrentProcess(), nullptr, FALSE));
    ASSERT_NE(SymLoadModuleEx(GetCurrentProcess(), nullptr, gameFile.c_str(), nullptr,
                              reinterpret_cast<DWORD64>(game), 0, nullptr, 0),
              0u);

    HMODULE plugin = LoadLibraryA(Beside("VellGame.dll").c_str());
    ASSERT_NE(plugin, nullptr);
    HostApi api{};
    api.version = 1;
    api.resolveSymbol = Resolve;
    api.getGameAddressTable =
        reinterpret_cast<const void* (*)()>(GetProcAddress(game, "SimGame_AddressTable"));
    ASSERT_TRUE(
        reinterpret_cast<bool (*)(const HostApi*)>(GetProcAddress(plugin, "HadesModInit"))(&api));

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    reinterpret_cast<void (*)(lua_State*, const char*)>(GetProcAddress(game, "SimGame_OpenSim"))(
        L, Beside("vell_native.log").c_str());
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
