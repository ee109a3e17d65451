// A call the real game would depend on being right, made wrongly: GameSim
// names the function, the argument and what it expected, and ends the run.
#pragma once

namespace sim {

// Exit status of a run that a wrong call ended.
constexpr int kWrongCallStatus = 3;

[[noreturn]] void WrongCall(const char* function, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace sim
