// HadesModInit of the real module with every installer, against GameSim's
// game module, as the host would call it.
#include "bench.h"
#include "plugin/host_api.h"

#include <windows.h>
// dbghelp.h needs the types of windows.h first.
#include <dbghelp.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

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

} // namespace

namespace bench {

void StartupBenchmarks() {
    const std::string gameFile = Beside("SimGame.dll");
    HMODULE game = LoadLibraryA(gameFile.c_str());
    if (!game) return;
    reinterpret_cast<void (*)()>(GetProcAddress(game, "SimGame_Start"))();
    hostSymbol = reinterpret_cast<std::uint64_t (*)(const char*)>(
        GetProcAddress(game, "SimGame_HostSymbol"));
    HANDLE process = GetCurrentProcess();
    SymInitialize(process, nullptr, FALSE);
    SymLoadModuleEx(process, nullptr, gameFile.c_str(), nullptr, reinterpret_cast<DWORD64>(game), 0,
                    nullptr, 0);

    const auto loadStart = std::chrono::steady_clock::now();
    HMODULE plugin = LoadLibraryA(Beside("VellGame.dll").c_str());
    const auto loadEnd = std::chrono::steady_clock::now();
    const double load = std::chrono::duration<double, std::milli>(loadEnd - loadStart).count();
    auto init = reinterpret_cast<bool (*)(const Vell::ModExtensionApi*)>(
        GetProcAddress(plugin, "HadesModInit"));
    Vell::ModExtensionApi api{};
    api.version = 1;
    api.resolveSymbol = Resolve;
    api.getGameAddressTable =
        reinterpret_cast<const void* (*)()>(GetProcAddress(game, "SimGame_AddressTable"));
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    init(&api);
    const auto end = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(end - start).count();
    FreeLibrary(plugin);
    Add("HadesModInit, all five installers", ms, "ms", "loading the module", ms / load);
}

} // namespace bench
