// Runs one risky game call under a structured-exception guard.
#pragma once

namespace Vell {

using GuardedCall = void (*)(void* context);

// True when `call` returned normally, false when it raised any structured
// exception (the exception is swallowed). The call is made through a function
// pointer: clang's guard catches faults of called functions, not of loads
// written directly in the guarded body. Not noexcept: a noexcept frame would
// turn the structured exception into std::terminate before the guard sees it.
bool RunGuarded(GuardedCall call, void* context);

} // namespace Vell
