// The game's magnetism system: it updates one thing at a time for whoever is
// the main player at that moment.
#include "game_state.h"

namespace sgg {

__attribute__((noinline)) std::uint8_t MagnetismSystem::UpdateThing(Thing*, float) {
    sim::MagnetismState& s = sim::Game().magnetism;
    const auto& players = sim::Game().players.players;
    s.mainPresent = !players.empty() && players[0];
    s.mainDuringUpdate = s.mainPresent ? players[0]->constructedFor : 0;
    return s.nextResult;
}

} // namespace sgg
