// The game's profile screen, checkpoint saves, frame update, world reset and
// menu: what a match goes through from the profile screen back to the menu.
#include "game_entries.h"
#include "game_state.h"

#include <windows.h>

#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <string>

namespace sgg {

World* world = nullptr;
std::int32_t LaunchScreen::SGG_SAVE_ON_LOAD = 1;

namespace {

std::uint8_t* Bytes(void* object) {
    return static_cast<std::uint8_t*>(object);
}

} // namespace

__attribute__((noinline)) void RemoteProfileScreen::SetupProfiles() {
    // The screen's ScreenManager field becomes readable only now.
    void* field = Bytes(this) + kScreenManagerField;
    DWORD previous;
    VirtualProtect(field, sizeof(void*), PAGE_READWRITE, &previous);
    ScreenManager* manager = &sim::Game().flow.screenManager;
    std::memcpy(field, &manager, sizeof manager);
    sim::FlowState& flow = sim::Game().flow;
    flow.screen = "profile";
    if (lua_State* L = flow.setupCallbackState) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, flow.setupCallbackRef);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            flow.setupCallbackError = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error";
            lua_pop(L, 1);
        }
    }
    sim::MaybeFault(sim::Fault::SetupProfiles);
}

__attribute__((noinline)) void RemoteProfileScreen::StartOrContinueGame() {
    sim::MaybeFault(sim::Fault::StartOrContinueGame);
    sim::FlowState& flow = sim::Game().flow;
    const bool newGame = Bytes(this)[kNewGameFlag] != 0;
    const bool resume = Bytes(this)[kContinueFlag] != 0;
    if (!newGame && !resume) return;
    flow.lastRun = newGame ? "new-game" : "continue";
    flow.screen = "in-game";
    ++flow.runsStarted;
    // A run that begins makes its first checkpoint save at once.
    sim::CallSaveValidCheckpoint();
}

__attribute__((noinline)) LoadResult ProgressManager::SGG_SAVE_VALID_CHECKPOINT(bool) {
    sim::MaybeFault(sim::Fault::SaveValidCheckpoint);
    sim::FlowState& flow = sim::Game().flow;
    if (flow.saveFolder.empty()) {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        flow.saveFolder =
            std::string(temp) + "VellGameSim-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(flow.saveFolder.c_str(), nullptr);
    }
    ++flow.savesWritten;
    const std::string path = flow.saveFolder + "\\Profile1.v.sav";
    if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fprintf(file, "checkpoint %llu\n", static_cast<unsigned long long>(flow.savesWritten));
        std::fclose(file);
    }
    return LoadOk;
}

__attribute__((noinline)) void App::Update(float dt) {
    sim::FlowState& flow = sim::Game().flow;
    ++flow.frames;
    flow.lastDt = dt;
    flow.lastAppMatched = this == &flow.app;
}

__attribute__((noinline)) void World::Reset(bool) {
    sim::MaybeFault(sim::Fault::WorldReset);
    ++resets;
}

__attribute__((noinline)) void ScreenManager::SGG_GO_TO_MAIN_MENU() {
    sim::MaybeFault(sim::Fault::GoToMainMenu);
    ++menuCalls;
    sim::Game().flow.screen = "main-menu";
}

} // namespace sgg

namespace sim {

constexpr std::uint8_t kScreenPattern = 0xCD;
constexpr std::size_t kScreenCheckedEnd = 0x400;

// A profile screen whose ScreenManager field sits on a page of its own, so
// that reading it can be made to fault until the screen's set-up runs.
sgg::RemoteProfileScreen* BuildProfileScreen(std::uint8_t continueFlag, std::uint8_t newGameFlag,
                                             bool faultManagerRead) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize;
    auto* pages = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!pages) return nullptr;
    std::uint8_t* screen = pages + page - 0x50;
    // A pattern in the rest of the screen shows any write beside the flags.
    std::memset(screen + 0x50, kScreenPattern, kScreenCheckedEnd - 0x50);
    sgg::ScreenManager* manager = &Game().flow.screenManager;
    std::memcpy(screen + sgg::kScreenManagerField, &manager, sizeof manager);
    screen[sgg::kContinueFlag] = continueFlag;
    screen[sgg::kNewGameFlag] = newGameFlag;
    if (faultManagerRead) {
        DWORD previous;
        VirtualProtect(pages, page, PAGE_NOACCESS, &previous);
    }
    return reinterpret_cast<sgg::RemoteProfileScreen*>(screen);
}

bool ScreenPatternIntact(const sgg::RemoteProfileScreen* screen) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(screen);
    for (std::size_t k = 0x50; k < kScreenCheckedEnd; ++k) {
        if (k == sgg::kContinueFlag || k == sgg::kNewGameFlag) continue;
        if (bytes[k] != kScreenPattern) return false;
    }
    return true;
}

void RemoveSaveFolder() {
    FlowState& flow = Game().flow;
    if (flow.saveFolder.empty()) return;
    DeleteFileA((flow.saveFolder + "\\Profile1.v.sav").c_str());
    RemoveDirectoryA(flow.saveFolder.c_str());
}

} // namespace sim
