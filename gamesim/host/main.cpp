// GameSim: loads the simulated game and the plug-in the way the mod loader
// does, hands it the start-up record, runs scripts in the game's Lua state
// and checks after the host unloads it that the plug-in stayed, with its
// patches, or left the game its own code.
#include "command_line.h"
#include "game_module.h"
#include "module_path.h"
#include "test_runner.h"

#include <lua.hpp>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using InitFn = bool (*)(const gamesim::HostApi*);
using LuaCreatedFn = void (*)(lua_State*);
using StartStopFn = bool (*)();

gamesim::Options options;
gamesim::GameModule game;

std::uint64_t HostResolve(const char* name) {
    if (!name) return 0;
    if (std::find(options.hidden.begin(), options.hidden.end(), name) != options.hidden.end())
        return 0;
    return game.hostSymbol(name);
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

std::string GameFile() {
    if (!options.game.empty())
        return options.game.find_first_of("\\/") == std::string::npos
                   ? gamesim::BesideProgram(options.game)
                   : options.game;
    return gamesim::BesideProgram(
        options.symbols == gamesim::Symbols::Exports ? "SimGameExports.dll" : "SimGame.dll");
}

int RunScript(lua_State* L, const std::string& script) {
    gamesim::SetModulePath(L, script, options.luaPaths);
    game.watchTimeOf(L, script.c_str());
    lua_pushcfunction(L, game.scriptErrorMessage);
    const int handler = lua_gettop(L);
    if (luaL_loadfile(L, script.c_str()) != LUA_OK || lua_pcall(L, 0, 0, handler) != LUA_OK) {
        const char* message = lua_tostring(L, -1);
        std::fprintf(stderr, "%s\n", message ? message : "(error object is not a string)");
        lua_settop(L, handler - 1);
        return 1;
    }
    lua_settop(L, handler - 1);
    return 0;
}

void ReportEntry(const char* name, const char* what) {
    std::fprintf(stderr, "GameSim: %s %s\n", name, what);
}

// Whether the module that held `address` is still loaded.
bool StillLoaded(const void* address) {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module) != 0;
}

// The host unloads the plug-in as the game ends. A plug-in that patched the
// game stays loaded (it pinned itself: its patches lead into its code, and a
// game thread may be running it), its patches stay as they were, and the
// game's functions still run through them; one that patched nothing may go,
// leaving the game's code its own.
int UnloadPlugin(HMODULE plugin, const void* pluginCode) {
    const bool patched = game.snapshotEntries() != 0;
    FreeLibrary(plugin);
    const bool loaded = StillLoaded(pluginCode);
    int status = game.reportAfterUnload(loaded, ReportEntry) != 0 ? 1 : 0;
    if (patched && !loaded) {
        std::fprintf(stderr, "GameSim: the host unloaded the plug-in although it had patched the "
                             "game; a game thread inside its code would crash\n");
        status = 1;
    }
    if (loaded && !game.callThroughPatches()) {
        std::fprintf(stderr, "GameSim: a patched game function faulted after the host unloaded "
                             "the plug-in\n");
        status = 1;
    }
    return status;
}

// What the end of a run needs: the plug-in's stop and its unload.
HMODULE plugin = nullptr;
StartStopFn stop = nullptr;
const void* pluginCode = nullptr;
char busyProblem[256] = "";

// Set once the end of the run has begun, with the status it has come to so
// far: script code that still runs then (a finalizer as the state closes)
// must not begin it again.
bool ending = false;
int endStatus = 0;

// The end of a run, after the scripts ended (`ranToEnd`: they ran out, or
// one called os.exit) or one failed: the checks of their end, the plug-in
// stopped and unloaded. The run's status.
int EndRun(int status, bool ranToEnd) {
    ending = true;
    endStatus = status;
    if (ranToEnd)
        if (const int scriptsStatus = game.scriptsEnded()) endStatus = status = scriptsStatus;
    if (busyProblem[0] && status == 0) endStatus = status = 1;
    stop();
    if (UnloadPlugin(plugin, pluginCode) != 0 && status == 0) endStatus = status = 1;
    // The time limit no longer hooks the state, which is about to close.
    game.watchTimeOf(nullptr, "(shut-down)");
    return status;
}

// os.exit(status): the run ends as at the scripts' end, with that status
// unless the end's checks give another. Once the end has begun, it only
// ends the process, with the script's status unless the end found a failure.
[[noreturn]] void ExitFromScript(int status) {
    if (ending) {
        game.shutdown();
        std::fflush(stdout);
        std::fflush(stderr);
        std::exit(endStatus != 0 ? endStatus : status);
    }
    const int result = EndRun(status, true);
    game.shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(result);
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    if (!gamesim::ParseCommandLine(argc, argv, options, error)) Fail(2, error);
    if (options.help) {
        std::fputs(gamesim::kUsage, stdout);
        return 0;
    }
    if (options.test) return gamesim::RunTests(options);
    const std::string pluginPath =
        options.plugin.empty() ? gamesim::BesideProgram("VellGame.dll") : options.plugin;
    if (GetFileAttributesA(pluginPath.c_str()) == INVALID_FILE_ATTRIBUTES)
        Fail(2, "plug-in not found: " + pluginPath);
    std::vector<std::string> scripts = options.scripts;
    if (scripts.empty()) scripts.push_back(gamesim::BesideProgram("versus\\match.lua"));
    for (const std::string& script : scripts)
        if (GetFileAttributesA(script.c_str()) == INVALID_FILE_ATTRIBUTES)
            Fail(2, "script not found: " + script);

    if (!gamesim::LoadGameModule(GameFile(), game, error)) Fail(2, error);
    game.startTimeLimit(options.timeLimit);
    if (options.symbols != gamesim::Symbols::None && !gamesim::LoadGameSymbols(game, error))
        Fail(2, error);

    const std::string logPath = DirectoryOf(pluginPath) + "\\vell_native.log";
    if (!options.keepLog) DeleteFileA(logPath.c_str());

    plugin = LoadLibraryA(pluginPath.c_str());
    if (!plugin) Fail(2, "cannot load the plug-in " + pluginPath);
    auto init = Export<InitFn>(plugin, "HadesModInit", pluginPath);
    auto luaCreated = Export<LuaCreatedFn>(plugin, "HadesModLuaCreated", pluginPath);
    auto start = Export<StartStopFn>(plugin, "HadesModStart", pluginPath);
    stop = Export<StartStopFn>(plugin, "HadesModStop", pluginPath);
    pluginCode = reinterpret_cast<const void*>(init);

    game.takePluginImports(plugin);
    for (const std::string& name : options.hiddenDebug)
        game.hideDebugName(name.c_str());
    for (const std::string& name : options.unwritable)
        if (!game.setUnwritable(name.c_str()))
            Fail(2, "--unwritable: the game has no patchable function " + name);
    game.setLuaCreated(luaCreated);

    gamesim::HostApi api{};
    api.version = options.apiVersion;
    api.resolveSymbol = options.hostResolver ? HostResolve : nullptr;
    api.getGameAddressTable = game.addressTable;
    game.failAllocation(options.failAllocation);
    if (options.busyStart) game.startBusyThreads();
    init(&api);
    if (options.busyStart) game.stopBusyThreads(busyProblem, sizeof busyProblem);
    if (busyProblem[0]) std::fprintf(stderr, "GameSim: %s\n", busyProblem);

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    game.openSim(L, logPath.c_str());
    luaCreated(L);
    game.watchScripts(L, options.strictScript ? 1 : 0);
    game.setScriptExit(ExitFromScript);
    start();

    int status = 0;
    for (const std::string& script : scripts) {
        status = RunScript(L, script);
        if (status != 0) break;
    }
    endStatus = status = EndRun(status, status == 0);
    lua_close(L);
    game.shutdown();
    game.stopTimeLimit();
    std::fflush(stdout);
    return status;
}
