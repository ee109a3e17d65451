#include "wrong_call.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace sim {

// Ends the process at once: going on would run the game on a state the real
// one never reaches, and an exception could be caught by the caller's guard.
void WrongCall(const char* function, const char* format, ...) {
    std::fprintf(stderr, "GameSim: wrong call of %s: ", function);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), kWrongCallStatus);
    for (;;) {
    }
}

} // namespace sim
