// Game threads that already call the patched functions when the host starts
// the plug-in, as a running game's worker and loader threads do.
#pragma once

#include <string>

namespace sim {

// Starts game threads calling every patched function that can be called
// without a script (all but the profile set-up): the magnetism update, the
// Lua chunk loader (on a Lua state of its own), the name-swap lookups, the
// animation calls on a unit of their own, the animation reset, the
// checkpoint save and the frame update.
void StartBusyThreads();
// Stops them and puts back what their calls changed in the game (frames,
// saves). Empty when every call went right; otherwise what went wrong: a
// result the game would not give, or a call that passed through a patch
// already written and did not run the plug-in's callbacks.
std::string StopBusyThreads();

} // namespace sim
