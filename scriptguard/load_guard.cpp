// Guards the Lua chunk loader: before one of the game's bulk data scripts
// loads, corrupt collectable values are cleared from the Lua heap.
#include "scriptguard/load_guard.h"
#include "native/inline_hook.h"
#include "plugin/installers.h"
#include "plugin/log.h"
#include "plugin/touch_points.h"
#include "scriptguard/corruption_sweep.h"

#include <cstring>

namespace Vell {
namespace {

using LoadBufferFn = int(lua_State* L, const char* buffer, std::size_t size, const char* name,
                         const char* mode);

// Set before the resolver is checked, so a failed attempt is not repeated either.
bool installAttempted = false;

// The hook's constructor takes the detour, and the detour needs the hook; this pointer, declared
// ahead of both, breaks the circle.
InlineHook<LoadBufferFn>* loadBufferRecord;
int LoadBufferDetour(lua_State* L, const char* buffer, std::size_t size, const char* name,
                     const char* mode) {
    return loadBufferRecord->Run(L, buffer, size, name, mode);
}
// Priority 2000 constructs the hook before global objects of default priority.
__attribute__((init_priority(2000))) InlineHook<LoadBufferFn> LoadBufferHook{LoadBufferDetour,
                                                                             &loadBufferRecord};

void SweepBeforeGuardedLoad(lua_State*& L, const char*&, std::size_t&, const char*& name,
                            const char*&) {
    // The sweep walks the heap's object list, so it is kept to guarded names; other loads, and
    // those with a null name, go on without it.
    if (FindGuardedChunkName(name)) GcFixBeforeLoad(L, name);
}

void LoadGuardPatched(void*, bool installed) {
    LogLine(installed ? "lua load guard: luaL_loadbufferx load-corruption guard installed"
                      : "lua load guard: could not patch luaL_loadbufferx; load-corruption guard "
                        "not installed");
}

} // namespace

// The count in the header must match this list: a larger one would leave null entries, which
// strstr cannot take.
const char* const GuardedChunkNames[kGuardedChunkNameCount] = {
    "NarrativeData", "AudioData", "TradePresentation", "EnemyAILogic",
    "NPCData",       "UIData",    "HUDData",           "EnemyData",
};

const char* FindGuardedChunkName(const char* chunkName) {
    if (!chunkName) return nullptr;
    // List order decides, not position in the chunk name: "EnemyData_NPCData" gives "NPCData". The
    // result points into the list, so it outlives chunkName.
    for (const char* guarded : GuardedChunkNames)
        if (std::strstr(chunkName, guarded)) return guarded;
    return nullptr;
}

void InstallLuaLoadCorruptionGuard(SymbolResolver resolver) {
    if (installAttempted) return;
    installAttempted = true;
    if (!resolver) {
        LogLine("lua load guard: no symbol resolver; load-corruption guard not installed");
        return;
    }
    // This row has no fallback, so 0 means the resolver does not know the one name asked for.
    const std::uint64_t address = ResolveTouchPoint(Touch::LoadBuffer, resolver);
    if (address == 0) {
        LogLine("lua load guard: luaL_loadbufferx symbol missing; load-corruption guard not "
                "installed");
        return;
    }
    // Success or failure of the patch is logged by LoadGuardPatched, not here.
    LoadBufferHook.Install(address, TouchPointOf(Touch::LoadBuffer).logName,
                           {SweepBeforeGuardedLoad, nullptr, nullptr, CallsAtOnce::OneAtATime},
                           LoadGuardPatched);
}

} // namespace Vell
