#include "game_module.h"

// dbghelp.h needs the types of windows.h first.
#include <dbghelp.h>

namespace gamesim {
namespace {

template <class Fn>
bool Find(const GameModule& game, const char* name, Fn& fn, std::string& error) {
    fn = reinterpret_cast<Fn>(GetProcAddress(game.module, name));
    if (!fn) error = game.file + " has no export " + name;
    return fn != nullptr;
}

// The folder that holds `file`, as a full path.
std::string FolderOf(const std::string& file) {
    char full[MAX_PATH * 4] = {};
    char* name = nullptr;
    const DWORD length = GetFullPathNameA(file.c_str(), sizeof full, full, &name);
    if (length == 0 || length >= sizeof full || !name) return ".";
    return std::string(full, name - full);
}

} // namespace

bool LoadGameModule(const std::string& file, GameModule& game, std::string& error) {
    game.file = file;
    game.module = LoadLibraryA(file.c_str());
    if (!game.module) {
        error = "cannot load the game module " + file;
        return false;
    }
    if (!Find(game, "SimGame_Start", game.start, error) ||
        !Find(game, "SimGame_AddressTable", game.addressTable, error) ||
        !Find(game, "SimGame_HostSymbol", game.hostSymbol, error) ||
        !Find(game, "SimGame_OpenSim", game.openSim, error) ||
        !Find(game, "SimGame_SnapshotEntries", game.snapshotEntries, error) ||
        !Find(game, "SimGame_ReportEntriesAfterUnload", game.reportAfterUnload, error) ||
        !Find(game, "SimGame_CallThroughPatches", game.callThroughPatches, error) ||
        !Find(game, "SimGame_WatchScripts", game.watchScripts, error) ||
        !Find(game, "SimGame_ScriptsEnded", game.scriptsEnded, error) ||
        !Find(game, "SimGame_SetScriptExit", game.setScriptExit, error) ||
        !Find(game, "SimGame_ScriptErrorMessage", game.scriptErrorMessage, error) ||
        !Find(game, "SimGame_Shutdown", game.shutdown, error) ||
        !Find(game, "SimGame_TakePluginImports", game.takePluginImports, error) ||
        !Find(game, "SimGame_FailAllocation", game.failAllocation, error) ||
        !Find(game, "SimGame_SetUnwritable", game.setUnwritable, error) ||
        !Find(game, "SimGame_HideDebugName", game.hideDebugName, error) ||
        !Find(game, "SimGame_SetLuaCreated", game.setLuaCreated, error) ||
        !Find(game, "SimGame_StartBusyThreads", game.startBusyThreads, error) ||
        !Find(game, "SimGame_StopBusyThreads", game.stopBusyThreads, error) ||
        !Find(game, "SimGame_StartTimeLimit", game.startTimeLimit, error) ||
        !Find(game, "SimGame_WatchTimeOf", game.watchTimeOf, error) ||
        !Find(game, "SimGame_StopTimeLimit", game.stopTimeLimit, error))
        return false;
    game.start();
    return true;
}

bool LoadGameSymbols(const GameModule& game, std::string& error) {
    HANDLE process = GetCurrentProcess();
    // The game module's debug record names no PDB file, and debug-help then
    // opens every file on its search path as a candidate. Searched by
    // default, the current folder may hold files that other programs are
    // writing (a CI workspace, a build tree under test): one cut short while
    // it is mapped faults inside debug-help. Only the game's own folder is
    // searched.
    if (!SymInitialize(process, FolderOf(game.file).c_str(), FALSE)) {
        error = "the debug-help symbol handler could not be initialised";
        return false;
    }
    const auto base = reinterpret_cast<DWORD64>(game.module);
    if (!SymLoadModuleEx(process, nullptr, game.file.c_str(), nullptr, base, 0, nullptr, 0)) {
        error = "the debug-help symbol handler could not load " + game.file;
        return false;
    }
    return true;
}

std::string BesideProgram(const std::string& file) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p = path;
    return p.substr(0, p.find_last_of("\\/") + 1) + file;
}

} // namespace gamesim
