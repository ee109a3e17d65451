// GameSim: loads the simulated game and the plug-in the way the mod loader
// does, hands it the start-up record, runs scripts in the game's Lua state
// and checks at the end that the plug-in gave the game its code back.
#include "command_line.h"

#include <lua.hpp>
#include <windows.h>
// dbghelp.h needs the types of windows.h first.
#include <dbghelp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

struct HostApi {
    std::uint64_t version;
    std::uint8_t unused0[16];
    std::uint64_t (*resolveSymbol)(const char*);
    std::uint8_t unused1[8];
    const void* (*getGameAddressTable)();
};
static_assert(offsetof(HostApi, resolveSymbol) == 0x18);
static_assert(offsetof(HostApi, getGameAddressTable) == 0x28);

using InitFn = bool (*)(const HostApi*);
using LuaCreatedFn = void (*)(lua_State*);
using StartStopFn = bool (*)();

struct Game {
    void (*start)();
    const void* (*addressTable)();
    std::uint64_t (*hostSymbol)(const char*);
    void (*openSim)(lua_State*, const char*);
    int (*reportChanged)(void (*)(const char*));
    void (*shutdown)();
};

gamesim::Options options;
Game game;

std::uint64_t HostResolve(const char* name) {
    if (!name) return 0;
    if (std::find(options.hidden.begin(), options.hidden.end(), name) != options.hidden.end())
        return 0;
    return game.hostSymbol(name);
}

std::string ExeDirectory() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p = path;
    return p.substr(0, p.find_last_of("\\/"));
}

std::string DirectoryOf(const std::string& path) {
    const auto at = path.find_last_of("\\/");
    return at == std::string::npos ? "." : path.substr(0, at);
}

[[noreturn]] void Fail(int status, const std::string& message) {
    std::fprintf(stderr, "GameSim: %s\n", message.c_str());
    std::exit(status);
}

template <class Fn> Fn Export(HMODULE module, const char* name, const std::string& file) {
    auto fn = reinterpret_cast<Fn>(GetProcAddress(module, name));
    if (!fn) Fail(2, file + " has no export " + name);
    return fn;
}

std::string gameFile;
HMODULE gameModule = nullptr;

void LoadGame(const std::string& dir) {
    const std::string& file = gameFile;
    const bool bare = options.game.find_first_of("\\/") == std::string::npos;
    if (!options.game.empty())
        gameFile = bare ? dir + "\\" + options.game : options.game;
    else
        gameFile = dir + (options.symbols == gamesim::Symbols::Exports ? "\\SimGameExports.dll"
                                                                       : "\\SimGame.dll");
    HMODULE module = gameModule = LoadLibraryA(file.c_str());
    if (!module) Fail(2, "cannot load the game module " + file);
    game.start = Export<void (*)()>(module, "SimGame_Start", file);
    game.addressTable = Export<const void* (*)()>(module, "SimGame_AddressTable", file);
    game.hostSymbol = Export<std::uint64_t (*)(const char*)>(module, "SimGame_HostSymbol", file);
    game.openSim = Export<void (*)(lua_State*, const char*)>(module, "SimGame_OpenSim", file);
    game.reportChanged =
        Export<int (*)(void (*)(const char*))>(module, "SimGame_ReportChangedHookedEntries", file);
    game.shutdown = Export<void (*)()>(module, "SimGame_Shutdown", file);
    game.start();
}

// The symbol handler knows the game module and nothing else: with its debug
// info the plain names, without it only the exported ones.
void InitSymbols() {
    HANDLE process = GetCurrentProcess();
    if (!SymInitialize(process, nullptr, FALSE))
        Fail(2, "the debug-help symbol handler could not be initialised");
    const auto base = reinterpret_cast<DWORD64>(gameModule);
    if (!SymLoadModuleEx(process, nullptr, gameFile.c_str(), nullptr, base, 0, nullptr, 0))
        Fail(2, "the debug-help symbol handler could not load " + gameFile);
}

int RunScript(lua_State* L, const std::string& script) {
    if (luaL_loadfile(L, script.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
        const char* message = lua_tostring(L, -1);
        std::fprintf(stderr, "%s\n", message ? message : "(error object is not a string)");
        lua_pop(L, 1);
        return 1;
    }
    return 0;
}

void ReportChanged(const char* name) {
    std::fprintf(stderr, "GameSim: %s does not have its own first 12 bytes after unload\n", name);
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    if (!gamesim::ParseCommandLine(argc, argv, options, error)) Fail(2, error);
    const std::string exeDir = ExeDirectory();
    const std::string pluginPath =
        options.plugin.empty() ? exeDir + "\\VellGame.dll" : options.plugin;
    if (GetFileAttributesA(pluginPath.c_str()) == INVALID_FILE_ATTRIBUTES)
        Fail(2, "plug-in not found: " + pluginPath);
    std::vector<std::string> scripts = options.scripts;
    if (scripts.empty()) scripts.push_back(exeDir + "\\versus\\match.lua");

    LoadGame(exeDir);
    if (options.symbols != gamesim::Symbols::None) InitSymbols();

    const std::string logPath = DirectoryOf(pluginPath) + "\\vell_native.log";
    if (!options.keepLog) DeleteFileA(logPath.c_str());

    HMODULE plugin = LoadLibraryA(pluginPath.c_str());
    if (!plugin) Fail(2, "cannot load the plug-in " + pluginPath);
    auto init = Export<InitFn>(plugin, "HadesModInit", pluginPath);
    auto luaCreated = Export<LuaCreatedFn>(plugin, "HadesModLuaCreated", pluginPath);
    auto start = Export<StartStopFn>(plugin, "HadesModStart", pluginPath);
    auto stop = Export<StartStopFn>(plugin, "HadesModStop", pluginPath);

    HostApi api{};
    api.version = options.apiVersion;
    api.resolveSymbol = options.hostResolver ? HostResolve : nullptr;
    api.getGameAddressTable = game.addressTable;
    init(&api);

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    game.openSim(L, logPath.c_str());
    luaCreated(L);
    start();

    int status = 0;
    for (const std::string& script : scripts) {
        status = RunScript(L, script);
        if (status != 0) break;
    }

    stop();
    FreeLibrary(plugin);
    if (game.reportChanged(ReportChanged) != 0) status = 1;
    lua_close(L);
    game.shutdown();
    std::fflush(stdout);
    return status;
}
