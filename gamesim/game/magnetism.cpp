// The game's magnetism system: it updates one thing at a time for whoever is
// the main player at that moment.
#include "game_state.h"
#include "wrong_call.h"

#include <windows.h>

namespace sim {

// The update of one thing, reached from the function's entry with the
// magnetism state that the entry loaded.
extern "C" std::uint8_t SimUpdateThingBody(sgg::MagnetismSystem* system, sgg::Thing*, float,
                                           MagnetismState* state) {
    // The entry loads the state RIP-relative: another address is a fault of
    // whoever moved that load.
    if (state != &Game().magnetism)
        RaiseException(0xE0000001u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    if (system != &state->system)
        WrongCall("MagnetismSystem::UpdateThing", "this is %p, expected the game's system %p",
                  static_cast<void*>(system), static_cast<void*>(&state->system));
    MaybeFault(Fault::UpdateThing);
    sim::MagnetismState& s = *state;
    const auto& players = sim::Game().players.players;
    s.mainPresent = !players.empty() && players[0];
    s.mainDuringUpdate = s.mainPresent ? players[0]->constructedFor : 0;
    return s.nextResult;
}

} // namespace sim
