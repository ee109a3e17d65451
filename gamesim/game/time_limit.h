// A run's time limit: past it the run ends with one line naming the script
// and the line it was running, and exit status 6.
#pragma once

struct lua_State;

namespace sim {

constexpr int kTimeLimitStatus = 6;

// Starts the watch of the run, from now; 0 seconds: no limit.
void StartTimeLimit(double seconds);
// The game's Lua state, once it exists, and the script it runs now (named
// when the run passes its limit outside that script's Lua code); a null
// state before the host closes it.
void WatchTimeOf(lua_State* L, const char* script);
// The run is over: the watch ends.
void StopTimeLimit();

} // namespace sim
