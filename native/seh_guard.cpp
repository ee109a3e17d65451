/*
 * Turns a structured exception of whatever code, raised inside the call, into false.
 */
#include "native/seh_guard.h"

#include <windows.h>

namespace Vell {

bool RunGuarded(GuardedCall call, void* context) {
    __try {
        call(context);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        return false;
    }
    return true;
}

} // namespace Vell
