// The chunk names whose loads are preceded by the corruption sweep.
#pragma once

#include <cstddef>

namespace Vell {

constexpr std::size_t kGuardedChunkNameCount = 8;
extern const char* const GuardedChunkNames[kGuardedChunkNameCount];

// The first guarded name found in `chunkName` (case-sensitive substring), or
// null; a null chunk name matches nothing.
const char* FindGuardedChunkName(const char* chunkName);

} // namespace Vell
