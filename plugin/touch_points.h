// Everything the plug-in takes from the game, its Lua library and the
// loader, in one table: which feature needs it, how it is found (the names
// asked for, in order) and what is done with it. The installers resolve
// their names through it, and VellCheck reads the same rows, so that a name
// or hook added here is checked with no second list to keep.
#pragma once

#include "native/symbols.h"

#include <cstddef>
#include <cstdint>

namespace Vell {

enum class Feature : std::uint8_t {
    Players,
    MainPlayerSwap,
    AnimationSwaps,
    Magnetism,
    LoadGuard,
    SaveFreeBoot,
    QuitToMenu,
};
constexpr std::size_t kFeatureCount = 7;

// How the address is found.
enum class Source : std::uint8_t {
    Host,         // the loader's resolver, one name asked for once
    DebugHelp,    // the process's debug-help symbols, the fallback second
    AddressTable, // a slot of the loader's game-address table (run time only)
};

enum class Use : std::uint8_t {
    Hooked,    // a hook record at its entry
    BarePatch, // a bare patch at its entry
    Called,    // called by the plug-in
    Variable,  // a game variable read or written
};

// What the feature loses without it.
enum class Need : std::uint8_t {
    Required, // the feature is off
    Partial,  // the feature runs without that part
};

struct TouchPoint {
    Feature feature;
    Source source;
    Use use;
    Need need;
    const char* name;     // asked for first (for a slot: its name)
    const char* fallback; // asked for when `name` gives 0; null for none
    const char* logName;  // how the log names it
    std::size_t slot;     // the slot's byte offset, for Source::AddressTable
    const char* without;  // what is lost without it, for Need::Partial
};

// Whether a patch goes at the row's entry (a hook record or a bare patch).
inline bool IsPatched(Use use) {
    return use == Use::Hooked || use == Use::BarePatch;
}

// The rows the installers name, in the order they resolve them.
enum class Touch : std::uint8_t {
    LoadBuffer,
    SetupProfiles,
    StartOrContinueGame,
    SaveValidCheckpoint,
    AppUpdate,
    WorldReset,
    World,
    SaveOnLoad,
    GoToMainMenu,
    SetAnimation,
    PlayMoveAnimation,
    IsPlayingMoveAnimation,
    NameSwapById,
    NameSwapByData,
    AnimationReset,
    UpdateThing,
};

// Every row: those of `Touch` first, in its order, then the game-address
// table's slots.
extern const TouchPoint* const kTouchPoints;
extern const std::size_t kTouchPointCount;

inline const TouchPoint& TouchPointOf(Touch t) {
    return kTouchPoints[static_cast<std::size_t>(t)];
}

// The Lua library's functions the plug-in imports: a library without one of
// them cannot load the plug-in at all.
extern const char* const kLuaImports[];
extern const std::size_t kLuaImportCount;

// The row's address: through `host` (null: 0, nothing asked) or the
// debug-help resolver, the fallback asked only when the first name gave 0;
// `answered` (may be null) gets the name that gave it.
std::uint64_t ResolveTouchPoint(Touch t, SymbolResolver host);
std::uint64_t ResolveTouchPoint(const TouchPoint& point, SymbolResolver host,
                                const char** answered = nullptr);

// "players", "main-player swap", ...
const char* FeatureName(Feature feature);

} // namespace Vell
