// The host's side of the simulated game: its module, its symbol handler and
// the start-up record a host hands to a plug-in.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct lua_State;

namespace gamesim {

// The mod-extension layer's start-up record, as the host lays it out.
struct HostApi {
    std::uint64_t version;
    std::uint8_t unused0[16];
    std::uint64_t (*resolveSymbol)(const char*);
    std::uint8_t unused1[8];
    const void* (*getGameAddressTable)();
};
static_assert(offsetof(HostApi, resolveSymbol) == 0x18);
static_assert(offsetof(HostApi, getGameAddressTable) == 0x28);

// The game module and the functions it offers its host.
struct GameModule {
    std::string file;
    HMODULE module = nullptr;
    void (*start)() = nullptr;
    const void* (*addressTable)() = nullptr;
    std::uint64_t (*hostSymbol)(const char*) = nullptr;
    void (*openSim)(lua_State*, const char*) = nullptr;
    // Around the host's unload of the plug-in.
    int (*snapshotEntries)() = nullptr;
    int (*reportAfterUnload)(int pluginLoaded, void (*)(const char*, const char*)) = nullptr;
    int (*callThroughPatches)() = nullptr;
    // The scripts' side of the plug-in's contracts: the checks of their end
    // give the run's status (0, or 4); os.exit hands its status to the
    // host's function, which ends the run as the scripts' end does; scripts
    // run under the message handler, which gives any error object a place.
    void (*watchScripts)(lua_State*, int strict) = nullptr;
    int (*scriptsEnded)() = nullptr;
    void (*setScriptExit)(void (*exit)(int status)) = nullptr;
    int (*scriptErrorMessage)(lua_State*) = nullptr;
    void (*shutdown)() = nullptr;
    // Faults the game can bring to a plug-in, and its later Lua states.
    void (*takePluginImports)(HMODULE plugin) = nullptr;
    void (*failAllocation)(std::uint64_t n) = nullptr;
    int (*setUnwritable)(const char* name) = nullptr;
    void (*hideDebugName)(const char* name) = nullptr;
    void (*setLuaCreated)(void (*)(lua_State*)) = nullptr;
    // Game threads calling the patched functions around HadesModInit.
    void (*startBusyThreads)() = nullptr;
    void (*stopBusyThreads)(char* problem, std::size_t size) = nullptr;
    // The run's time limit, and the Lua state and script it watches.
    void (*startTimeLimit)(double seconds) = nullptr;
    void (*watchTimeOf)(lua_State*, const char* script) = nullptr;
    void (*stopTimeLimit)() = nullptr;
};

// Loads the game module and starts the game; false with `error` set when the
// file cannot be loaded or lacks one of the host's functions.
bool LoadGameModule(const std::string& file, GameModule& game, std::string& error);

// Gives the process a symbol handler that knows the game module and nothing
// else: with its debug info the plain names, without it the exported ones.
bool LoadGameSymbols(const GameModule& game, std::string& error);

// A file in the folder of the running program.
std::string BesideProgram(const std::string& file);

} // namespace gamesim
