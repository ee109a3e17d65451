// The plug-in's start-up on a copy of the game that is not running, as the
// loader gives it: GAME.exe mapped as an image (nothing of it run), the
// debug-help symbol handler loaded with it and the PDB beside it, then the
// plug-in named loaded (its Lua library from its own folder) and its
// HadesModInit called with a record whose resolver answers from the Lua
// library's exports and the debug symbols. Exit status 0 when it returned
// true, 1 when false, 2 when the game or the plug-in could not be loaded.
#include "plugin/host_api.h"

#include <windows.h>

// dbghelp.h needs the types of windows.h first.
#include <dbghelp.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

HMODULE lua = nullptr;

std::uint64_t HostResolver(const char* name) {
    if (lua)
        if (FARPROC exported = GetProcAddress(lua, name))
            return reinterpret_cast<std::uint64_t>(exported);
    alignas(SYMBOL_INFO) unsigned char record[sizeof(SYMBOL_INFO) + 2000];
    std::memset(record, 0, sizeof record);
    auto* info = reinterpret_cast<SYMBOL_INFO*>(record);
    info->SizeOfStruct = sizeof(SYMBOL_INFO);
    info->MaxNameLen = 2000;
    return SymFromName(GetCurrentProcess(), name, info) ? info->Address : 0;
}

// The loader's game-address table: no game functions behind it here.
const std::uint8_t table[392] = {};
const void* Table() {
    return table;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
    if (argc != 3) return 2;
    const std::wstring game = argv[1];
    HMODULE image = LoadLibraryExW(game.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!image) {
        std::printf("the game could not be mapped (error %lu)\n", GetLastError());
        return 2;
    }
    HANDLE process = GetCurrentProcess();
    const std::wstring folder = game.substr(0, game.find_last_of(L"\\/"));
    SymSetOptions(SymGetOptions() & ~SYMOPT_DEFERRED_LOADS);
    if (!SymInitializeW(process, folder.c_str(), FALSE) ||
        !SymLoadModuleExW(process, nullptr, game.c_str(), nullptr, reinterpret_cast<DWORD64>(image),
                          0, nullptr, 0))
        return 2;
    HMODULE plugin = LoadLibraryExW(argv[2], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!plugin) {
        std::printf("the plug-in could not be loaded (error %lu)\n", GetLastError());
        return 2;
    }
    lua = GetModuleHandleW(L"lua52.dll");
    using Init = bool (*)(const Vell::ModExtensionApi*);
    const auto init = reinterpret_cast<Init>(GetProcAddress(plugin, "HadesModInit"));
    if (!init) return 2;
    Vell::ModExtensionApi api{};
    api.version = 1;
    api.resolveSymbol = HostResolver;
    api.getGameAddressTable = Table;
    const bool started = init(&api);
    std::printf("HadesModInit returned %s\n", started ? "true" : "false");
    return started ? 0 : 1;
}
