// Turning game symbol names into addresses.
#pragma once

#include <cstdint>

namespace Vell {

// A symbol name to its address in the process; 0 when not found. The host's
// resolver and the debug-help one have this shape.
using SymbolResolver = std::uint64_t (*)(const char* name);

// Asks the process's existing debug-help symbol handler; never initialises it.
std::uint64_t ResolveSymbolWithDbgHelp(const char* name);

// Asks `resolver` for `first`, and for `second` (may be null) only when that
// gave 0; `answered` (may be null) gets the name that gave the address.
std::uint64_t ResolveWithFallback(SymbolResolver resolver, const char* first, const char* second,
                                  const char** answered = nullptr);

} // namespace Vell
