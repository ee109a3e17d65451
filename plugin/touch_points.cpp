/*
 * Keeps a constant table of what the plug-in takes from outside, one row per use, and turns a row
 * into an address on request. Callers name a row by Touch, whose value is the row's index, or pass
 * the row itself; the row's source then picks the loader's resolver, the debug-help symbols or a
 * game-address slot. An address of 0 means not found. Build-time checks tie the table's order to
 * Touch.
 */
#include "plugin/touch_points.h"

#include "plugin/game_address_table.h"

namespace Vell {

namespace {

// ResolveTouchPoint casts this number back to GameSlot, so it must stay the enumerator's own
// value.
constexpr std::size_t Slot(GameSlot slot) {
    return static_cast<std::size_t>(slot);
}

using enum Feature;
using enum Source;
using enum Use;
using enum Need;

} // namespace

// Constant, so that the assertions below can read it. A required row ends in null, a partial one
// in the text of what is lost. A row holds one feature, so GetPlayerManager stands twice, for
// Players and for MainPlayerSwap. A row with a Touch name goes at that name's position, a slot row
// after UpdateThing.
constexpr TouchPoint kRows[] = {
    {LoadGuard, Host, Hooked, Required, "luaL_loadbufferx", nullptr, "luaL_loadbufferx", 0,
     nullptr},
    {SaveFreeBoot, DebugHelp, Hooked, Required, "sgg::RemoteProfileScreen::SetupProfiles",
     "?SetupProfiles@RemoteProfileScreen@sgg@@AEAAXXZ", "sgg::RemoteProfileScreen::SetupProfiles",
     0, nullptr},
    {SaveFreeBoot, DebugHelp, Called, Required, "sgg::RemoteProfileScreen::StartOrContinueGame",
     "?StartOrContinueGame@RemoteProfileScreen@sgg@@AEAAXXZ",
     "sgg::RemoteProfileScreen::StartOrContinueGame", 0, nullptr},
    {SaveFreeBoot, DebugHelp, BarePatch, Partial, "sgg::ProgressManager::SaveValidCheckpoint",
     "?SaveValidCheckpoint@ProgressManager@sgg@@QEAA?AW4LoadResult@2@_N@Z",
     "sgg::ProgressManager::SaveValidCheckpoint", 0, "the game's checkpoint saves are not blocked"},
    {QuitToMenu, DebugHelp, BarePatch, Required, "sgg::App::Update", "?Update@App@sgg@@AEAAXM@Z",
     "sgg::App::Update", 0, nullptr},
    {QuitToMenu, DebugHelp, Called, Required, "sgg::World::Reset", "?Reset@World@sgg@@QEAAX_N@Z",
     "sgg::World::Reset", 0, nullptr},
    {QuitToMenu, DebugHelp, Variable, Required, "sgg::world", nullptr, "sgg::world", 0, nullptr},
    {QuitToMenu, DebugHelp, Variable, Partial, "sgg::LaunchScreen::SaveOnLoad", nullptr,
     "sgg::LaunchScreen::SaveOnLoad", 0, "the launch screen's save-on-load is not cleared"},
    {QuitToMenu, DebugHelp, Called, Partial, "sgg::ScreenManager::GoToMainMenu",
     "?GoToMainMenu@ScreenManager@sgg@@QEAAXXZ", "sgg::ScreenManager::GoToMainMenu", 0,
     "the world resets but the main menu does not come up"},
    {AnimationSwaps, Host, Hooked, Partial,
     "?SetAnimation@Thing@sgg@@QEAAPEAVAnimation@2@UHashGuid@2@_N11U42@@Z", nullptr,
     "sgg::Thing::SetAnimation", 0, "swaps of animations the game sets on a unit"},
    {AnimationSwaps, Host, Hooked, Partial, "sgg::Unit::PlayMoveAnimation", nullptr,
     "sgg::Unit::PlayMoveAnimation", 0, "swaps of move animations"},
    {AnimationSwaps, Host, Hooked, Partial, "sgg::Unit::IsPlayingMoveAnimation", nullptr,
     "sgg::Unit::IsPlayingMoveAnimation", 0, "swaps of the move animation asked about"},
    {AnimationSwaps, Host, Hooked, Partial,
     "?GetNameSwap@AnimationManager@sgg@@SA?AUHashGuid@2@U32@@Z", nullptr,
     "sgg::AnimationManager::GetNameSwap(HashGuid)", 0, "swaps looked up by name"},
    {AnimationSwaps, Host, Hooked, Partial,
     "?GetNameSwap@AnimationManager@sgg@@SAPEAVAnimationData@2@PEAV32@@Z", nullptr,
     "sgg::AnimationManager::GetNameSwap(AnimationData)", 0, "swaps looked up by animation data"},
    {AnimationSwaps, Host, Hooked, Partial, "sgg::AnimationManager::Reset", nullptr,
     "sgg::AnimationManager::Reset", 0, "swaps cleared when the game resets its animations"},
    {Magnetism, Host, Hooked, Required, "sgg::MagnetismSystem::UpdateThing", nullptr,
     "sgg::MagnetismSystem::UpdateThing", 0, nullptr},
    // The game-address table, handed over by the loader at start-up.
    {Players, AddressTable, Called, Required, "GetPlayerManager", nullptr, "GetPlayerManager",
     Slot(GameSlot::GetPlayerManager), nullptr},
    {Players, AddressTable, Called, Required, "AssignInputMethod", nullptr, "AssignInputMethod",
     Slot(GameSlot::AssignInputMethod), nullptr},
    {Players, AddressTable, Called, Required, "ConstructPlayer", nullptr, "ConstructPlayer",
     Slot(GameSlot::ConstructPlayer), nullptr},
    {Players, AddressTable, Called, Required, "DestroyUnit", nullptr, "DestroyUnit",
     Slot(GameSlot::DestroyUnit), nullptr},
    {Players, AddressTable, Called, Required, "SpawnUnit", nullptr, "SpawnUnit",
     Slot(GameSlot::SpawnUnit), nullptr},
    {Players, AddressTable, Variable, Required, "SpawnerGlobal", nullptr, "SpawnerGlobal",
     Slot(GameSlot::SpawnerGlobal), nullptr},
    {MainPlayerSwap, AddressTable, Called, Required, "GetPlayerManager", nullptr,
     "GetPlayerManager", Slot(GameSlot::GetPlayerManager), nullptr},
    {AnimationSwaps, AddressTable, Called, Partial, "HashGuidFromName", nullptr, "HashGuidFromName",
     Slot(GameSlot::HashGuidFromName), "swaps set by animation name"},
    {AnimationSwaps, AddressTable, Called, Partial, "AnimationDataFromHashGuid", nullptr,
     "AnimationDataFromHashGuid", Slot(GameSlot::AnimationDataFromHashGuid),
     "swaps looked up by animation data"},
};

// An equality test the compiler can evaluate. The loop ends at the first difference or at the end
// of a, so neither string is read past its terminator: "ab" and "abc" stop at index 2, where 0
// differs from 'c', and give false.
constexpr bool Same(const char* a, const char* b) {
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}
// The rows `Touch` names come first, in its order.
static_assert(Same(kRows[static_cast<std::size_t>(Touch::LoadBuffer)].name, "luaL_loadbufferx"));
// UpdateThing is the last Touch value, 15, so a row inserted or dropped before it stops the build.
// Two middle rows exchanged would still pass: their order is kept by hand.
static_assert(Same(kRows[static_cast<std::size_t>(Touch::UpdateThing)].name,
                   "sgg::MagnetismSystem::UpdateThing"));
// Row 16 must be a slot row, so a symbol row added after UpdateThing without a Touch name fails
// here.
static_assert(kRows[static_cast<std::size_t>(Touch::UpdateThing) + 1].source == AddressTable);

const TouchPoint* const kTouchPoints = kRows;
const std::size_t kTouchPointCount = sizeof kRows / sizeof kRows[0];

// These are exported functions, not the Lua header's macros: lua_pop, for one, comes down to
// lua_settop.
const char* const kLuaImports[] = {
    "luaL_error",    "lua_gc",          "lua_getfield",     "lua_isnumber",   "lua_isstring",
    "lua_pcallk",    "lua_pushboolean", "lua_pushcclosure", "lua_pushnumber", "lua_pushvalue",
    "lua_rawgeti",   "lua_setglobal",   "lua_settop",       "lua_tointegerx", "lua_tolstring",
    "lua_tonumberx", "lua_type",
};
const std::size_t kLuaImportCount = sizeof kLuaImports / sizeof kLuaImports[0];

std::uint64_t ResolveTouchPoint(const TouchPoint& point, SymbolResolver host,
                                const char** answered) {
    // Cleared before the switch, so that a slot row or a null host leaves null, not the caller's
    // old value.
    if (answered) *answered = nullptr;
    switch (point.source) {
    case Host:
        return host ? ResolveWithFallback(host, point.name, nullptr, answered) : 0;
    case DebugHelp:
        // The host resolver plays no part here, so a null one does not stop these rows from being
        // looked up.
        return ResolveWithFallback(ResolveSymbolWithDbgHelp, point.name, point.fallback, answered);
    case AddressTable:
        return GameSlotValue(static_cast<GameSlot>(point.slot));
    }
    // Reached only if source holds a value outside its enumeration.
    return 0;
}

std::uint64_t ResolveTouchPoint(Touch t, SymbolResolver host) {
    return ResolveTouchPoint(TouchPointOf(t), host);
}

const char* FeatureName(Feature feature) {
    // Indexed by Feature's value, so the order must match the enumeration: QuitToMenu is 6 and
    // takes the last name.
    static const char* const names[kFeatureCount] = {
        "players",    "main-player swap", "animation swaps", "magnetism",
        "load guard", "save-free boot",   "quit to menu"};
    const auto k = static_cast<std::size_t>(feature);
    return k < kFeatureCount ? names[k] : "?";
}

} // namespace Vell
