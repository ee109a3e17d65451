// HadesModInit of the real module with every installer, against GameSim's
// game module, as the host would call it; and a short match's play. Each
// start-up runs in a process of its own (the plug-in pins itself once it
// patches, so a module is started only once), with 0 or 64 idle game
// threads beside it; this program runs itself as that process.
#include "bench.h"
#include "game_module.h"
#include "native/thread_hold.h"

#include <lua.hpp>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

gamesim::GameModule game;
std::uint64_t Resolve(const char* name) {
    return game.hostSymbol(name);
}

constexpr int kIdleThreads = 64;
constexpr int kStarts = 7;

HANDLE idleStop = nullptr;
HANDLE idle[kIdleThreads];
std::atomic<int> idleWaiting{0};

DWORD WINAPI WaitIdle(void*) {
    ++idleWaiting;
    WaitForSingleObject(idleStop, INFINITE);
    return 0;
}

// A game's usual crowd: threads that wait on something. Each has started
// and reached its wait before the figures are taken: on a busy machine 20 ms
// may not be enough for 64 threads to start, and a hold then meets threads
// still running their start-up instead of idle ones.
void StartIdleThreads(int n) {
    idleStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    idleWaiting = 0;
    for (int k = 0; k < n; ++k)
        idle[k] = CreateThread(nullptr, 0, WaitIdle, nullptr, 0, nullptr);
    for (int waited = 0; idleWaiting < n && waited < 5000; ++waited)
        Sleep(1);
    Sleep(20);
}

void StopIdleThreads(int n) {
    SetEvent(idleStop);
    WaitForMultipleObjects(static_cast<DWORD>(n), idle, TRUE, INFINITE);
    for (int k = 0; k < n; ++k)
        CloseHandle(idle[k]);
    CloseHandle(idleStop);
}

double MillisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A short match: the save-free boot (with the run's first save), three
// saves, the release at the menu, two saves, a quit and its frame.
constexpr char kPlay[] = "VellRequestSaveFreeBoot()\n"
                         "Sim.BuildProfileScreen({})\n"
                         "for _ = 1, 3 do Sim.Checkpoint() end\n"
                         "VellReleaseSaveBlock()\n"
                         "for _ = 1, 2 do Sim.Checkpoint() end\n"
                         "VellQuitToMenu()\n"
                         "Sim.Frame()\n";

// The child: prints "load init play holds" in milliseconds and holds.
int RunChild(int idleThreads, const char* game_file) {
    std::string error;
    if (!gamesim::LoadGameModule(gamesim::BesideProgram(game_file), game, error) ||
        !gamesim::LoadGameSymbols(game, error)) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    StartIdleThreads(idleThreads);
    const std::string plugin = gamesim::BesideProgram("VellGame.dll");
    const auto loadStart = std::chrono::steady_clock::now();
    HMODULE module = LoadLibraryA(plugin.c_str());
    const double load = MillisSince(loadStart);
    if (!module) return 1;
    game.takePluginImports(module);
    auto init =
        reinterpret_cast<bool (*)(const gamesim::HostApi*)>(GetProcAddress(module, "HadesModInit"));
    auto luaCreated =
        reinterpret_cast<void (*)(lua_State*)>(GetProcAddress(module, "HadesModLuaCreated"));
    gamesim::HostApi api{};
    api.version = 1;
    api.resolveSymbol = Resolve;
    api.getGameAddressTable = game.addressTable;
    const auto start = std::chrono::steady_clock::now();
    init(&api);
    const double initMs = MillisSince(start);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    game.openSim(L, gamesim::BesideProgram("vell_native.log").c_str());
    luaCreated(L);
    luaL_dostring(L, "return Sim.ThreadHolds()");
    const double holdsBefore = lua_tonumber(L, -1);
    const auto playStart = std::chrono::steady_clock::now();
    const int status = luaL_dostring(L, kPlay);
    const double playMs = MillisSince(playStart);
    luaL_dostring(L, "return Sim.ThreadHolds()");
    const double holdsAfter = lua_tonumber(L, -1);
    if (status != LUA_OK) std::fprintf(stderr, "bench: %s\n", lua_tostring(L, -2));
    std::printf("%.4f %.4f %.4f %.0f %.0f\n", load, initMs, playMs, holdsBefore,
                holdsAfter - holdsBefore);
    std::fflush(stdout);
    StopIdleThreads(idleThreads);
    // The plug-in stays pinned; the process ends here, as the game would.
    ExitProcess(0);
}

struct Start {
    double load = 0, init = 0, play = 0, holds = 0, playHolds = 0;
};

// Runs the child once; false when it did not answer.
bool RunOnce(int idleThreads, const char* gameFile, Start& out) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --startup-child " +
                          std::to_string(idleThreads) + " " + gameFile;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0)) return false;
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdOutput = write;
    info.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    info.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &info, &process);
    CloseHandle(write);
    std::string text;
    char buffer[256];
    DWORD got = 0;
    while (started && ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got)
        text.append(buffer, got);
    CloseHandle(read);
    if (!started) return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // The plug-in's log lines come first on standard output; ours is last.
    const auto last = text.find_last_of('\n', text.size() - 2);
    const std::string line = last == std::string::npos ? text : text.substr(last + 1);
    return std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf", &out.load, &out.init, &out.play,
                       &out.holds, &out.playHolds) == 5;
}

// The median of the starts, each figure on its own.
Start Median(const std::vector<Start>& runs) {
    Start m;
    if (runs.empty()) return m;
    auto median = [&](double Start::*field) {
        std::vector<double> v;
        for (const Start& s : runs)
            v.push_back(s.*field);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    m.load = median(&Start::load);
    m.init = median(&Start::init);
    m.play = median(&Start::play);
    m.holds = median(&Start::holds);
    m.playHolds = median(&Start::playHolds);
    return m;
}

// One hold of the process's threads: a write into a page of our own with
// `idleThreads` idle threads beside it; the median of 21.
double OneHold(int idleThreads) {
    StartIdleThreads(idleThreads);
    auto* page = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READ));
    std::vector<double> times;
    std::uint8_t a[12] = {}, b[12] = {1};
    for (int k = 0; k < 21; ++k) {
        const auto start = std::chrono::steady_clock::now();
        Vell::ReplaceCodeBytesHoldingThreads(reinterpret_cast<std::uint64_t>(page), k % 2 ? b : a,
                                             k % 2 ? a : b, sizeof a, Vell::ThreadMoves{});
        times.push_back(MillisSince(start));
    }
    VirtualFree(page, 0, MEM_RELEASE);
    StopIdleThreads(idleThreads);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

namespace bench {

bool RunStartupChild(int argc, char** argv) {
    if (argc < 4 || std::string(argv[1]) != "--startup-child") return false;
    std::exit(RunChild(std::atoi(argv[2]), argv[3]));
}

void StartupBenchmarks() {
    // Starts with and without the idle threads alternate, so that a drift of
    // the machine's load stays out of what the threads add.
    std::vector<Start> noneRuns, busyRuns, inPlaceRuns;
    for (int k = 0; k < kStarts; ++k) {
        Start s;
        if (RunOnce(0, "SimGame.dll", s)) noneRuns.push_back(s);
        if (RunOnce(kIdleThreads, "SimGame.dll", s)) busyRuns.push_back(s);
        if (RunOnce(0, "SimGame-checkpoint-in-place.dll", s)) inPlaceRuns.push_back(s);
    }
    const Start none = Median(noneRuns);
    const Start busy = Median(busyRuns);
    const Start inPlace = Median(inPlaceRuns);
    const double hold = OneHold(kIdleThreads);
    Add("HadesModInit, all five installers", none.init, "ms", "loading the module",
        none.init / none.load);
    Add("HadesModInit, 64 idle game threads", busy.init, "ms", "one hold of 64 threads",
        busy.init / hold);
    Add("  start-up's holds of the game's threads", busy.holds, "holds", "itself", 1.0);
    Add("  added by the 64 threads", busy.init - none.init, "ms", "one hold of 64 threads",
        (busy.init - none.init) / hold);
    Add("one hold of 64 idle threads", hold, "ms", "itself", 1.0);
    Add("short match's play (boot, 5 saves, quit)", none.play, "ms", "itself", 1.0);
    Add("  the same, 64 idle game threads", busy.play, "ms", "one hold of 64 threads",
        busy.play / hold);
    Add("  added by the 64 threads", busy.play - none.play, "ms", "one hold of 64 threads",
        (busy.play - none.play) / hold);
    Add("  holds during play", busy.playHolds, "holds", "itself", 1.0);
    Add("  holds during play, save run in place", inPlace.playHolds, "holds", "itself", 1.0);
}

} // namespace bench
