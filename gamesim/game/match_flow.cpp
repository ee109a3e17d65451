// The game's profile screen, checkpoint saves, frame update, world reset and
// menu: what a match goes through from the profile screen back to the menu.
#include "game_entries.h"
#include "game_state.h"
#include "script_contract.h"
#include "wrong_call.h"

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
    sim::FlowState& flow = sim::Game().flow;
    // A screen that was not built has nothing to set up. The game module is
    // built so that this test of `this` is kept.
    if (this != nullptr) {
        // The screen's ScreenManager field becomes readable only now.
        void* field = Bytes(this) + kScreenManagerField;
        DWORD previous;
        VirtualProtect(field, sizeof(void*), PAGE_READWRITE, &previous);
        ScreenManager* manager = &flow.screenManager;
        std::memcpy(field, &manager, sizeof manager);
    }
    flow.screen = "profile";
    sim::RunScriptCallback(flow.setupCallback);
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
    flow.blockedSavesThisRun = 0;
    // A run that begins makes its first checkpoint save at once, forced.
    sim::CallSaveValidCheckpoint(true);
}

namespace {

LoadResult SaveCheckpoint(ProgressManager* self, bool force) {
    sim::FlowState& flow = sim::Game().flow;
    const char* fn = "ProgressManager::SaveValidCheckpoint";
    if (self != &flow.progress)
        sim::WrongCall(fn, "this is %p, expected the game's progress manager %p",
                       static_cast<void*>(self), static_cast<void*>(&flow.progress));
    if (force != flow.checkpointForce)
        sim::WrongCall(fn, "the flag is %d, but the game's caller passed %d", force,
                       flow.checkpointForce);
    sim::RunScriptCallback(flow.checkpointCallback);
    sim::MaybeFault(sim::Fault::SaveValidCheckpoint);
    ++flow.savesWritten;
    sim::WriteProfileFile("Profile1.v.sav", flow.savesWritten);
    sim::NoteCheckpointWritten();
    return static_cast<LoadResult>(flow.checkpointResult);
}

} // namespace

#ifdef SIMGAME_CHECKPOINT_IN_PLACE
// The save's entry is a shape no hook engine can relocate (entry_shapes.cpp);
// it calls this.
extern "C" std::int32_t SimSaveValidCheckpointBody(ProgressManager* self, bool force) {
    return SaveCheckpoint(self, force);
}
#else
__attribute__((noinline)) LoadResult ProgressManager::SGG_SAVE_VALID_CHECKPOINT(bool force) {
    return SaveCheckpoint(this, force);
}
#endif

__attribute__((noinline)) void App::Update(float dt) {
    sim::FlowState& flow = sim::Game().flow;
    sim::MaybeFault(sim::Fault::AppUpdate);
    ++flow.frames;
    flow.lastDt = dt;
    flow.lastAppMatched = this == &flow.app;
    sim::RunScriptCallback(flow.frameCallback);
}

// The shell loads with a profile save while SaveOnLoad is set.
void SaveOnShellLoad() {
    sim::FlowState& flow = sim::Game().flow;
    if (LaunchScreen::SGG_SAVE_ON_LOAD == 0) return;
    ++flow.loadSaves;
    sim::WriteProfileFile("Profile1.sav", flow.loadSaves);
}

// A full reset destroys every unit and resets the animation manager through
// its own entry, then loads the shell; a partial one keeps them.
__attribute__((noinline)) void World::Reset(bool full) {
    sim::FlowState& flow = sim::Game().flow;
    if (this != world)
        sim::WrongCall("World::Reset", "this is %p, but sgg::world holds %p",
                       static_cast<void*>(this), static_cast<void*>(world));
    sim::MaybeFault(sim::Fault::WorldReset);
    ++flow.worldResets;
    flow.lastResetFull = full;
    if (!full) return;
    sim::DestroyAllUnits();
    sim::CallAnimationReset();
    SaveOnShellLoad();
}

__attribute__((noinline)) void ScreenManager::SGG_GO_TO_MAIN_MENU() {
    sim::FlowState& flow = sim::Game().flow;
    if (this != &flow.screenManager)
        sim::WrongCall("ScreenManager::GoToMainMenu", "this is %p, expected the game's %p",
                       static_cast<void*>(this), static_cast<void*>(&flow.screenManager));
    sim::MaybeFault(sim::Fault::GoToMainMenu);
    ++menuCalls;
    flow.screen = "main-menu";
    SaveOnShellLoad();
}

} // namespace sgg

namespace sim {

void RunScriptCallback(ScriptCallback& callback) {
    lua_State* L = callback.state;
    if (!L) return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, callback.ref);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        if (callback.error.empty())
            callback.error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error";
        lua_pop(L, 1);
    }
    ProtectedCallReturned(L);
}

void DropScriptCallbacks() {
    FlowState& flow = Game().flow;
    for (ScriptCallback* callback :
         {&flow.setupCallback, &flow.frameCallback, &flow.checkpointCallback}) {
        if (callback->state) luaL_unref(callback->state, LUA_REGISTRYINDEX, callback->ref);
        callback->state = nullptr;
        callback->error.clear();
    }
}

void WriteProfileFile(const char* name, std::uint64_t count) {
    FlowState& flow = Game().flow;
    if (flow.saveFolder.empty()) {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        flow.saveFolder =
            std::string(temp) + "VellGameSim-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(flow.saveFolder.c_str(), nullptr);
    }
    const std::string path = flow.saveFolder + "\\" + name;
    if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fprintf(file, "save %llu\n", static_cast<unsigned long long>(count));
        std::fclose(file);
    }
}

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
    DeleteFileA((flow.saveFolder + "\\Profile1.sav").c_str());
    RemoveDirectoryA(flow.saveFolder.c_str());
}

} // namespace sim
