#include "game_state.h"

#include <windows.h>

namespace sim {

// Kept apart from any code with destructors: the guard cannot share a frame
// with C++ clean-ups.
bool RunGameCall(void (*call)(void*), void* context) {
    __try {
        call(context);
    } __except (Game().catchFaults ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH) {
        return false;
    }
    return true;
}

} // namespace sim
