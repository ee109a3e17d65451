// HadesModInit of the real module with every installer, against GameSim's
// game module, as the host would call it.
#include "bench.h"
#include "game_module.h"

#include <chrono>
#include <cstdint>

namespace {

gamesim::GameModule game;
std::uint64_t Resolve(const char* name) {
    return game.hostSymbol(name);
}

} // namespace

namespace bench {

void StartupBenchmarks() {
    std::string error;
    if (!gamesim::LoadGameModule(gamesim::BesideProgram("SimGame.dll"), game, error) ||
        !gamesim::LoadGameSymbols(game, error))
        return;

    const auto loadStart = std::chrono::steady_clock::now();
    HMODULE plugin = LoadLibraryA(gamesim::BesideProgram("VellGame.dll").c_str());
    const auto loadEnd = std::chrono::steady_clock::now();
    const double load = std::chrono::duration<double, std::milli>(loadEnd - loadStart).count();
    auto init =
        reinterpret_cast<bool (*)(const gamesim::HostApi*)>(GetProcAddress(plugin, "HadesModInit"));
    gamesim::HostApi api{};
    api.version = 1;
    api.resolveSymbol = Resolve;
    api.getGameAddressTable = game.addressTable;
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    init(&api);
    const auto end = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(end - start).count();
    FreeLibrary(plugin);
    Add("HadesModInit, all five installers", ms, "ms", "loading the module", ms / load);
}

} // namespace bench
