#include "scriptguard/corruption_sweep.h"

#include "plugin/log.h"
#include "scriptguard/heap_layout.h"
#include "scriptguard/lua_objects.h"

#include <cstddef>
#include <cstring>

namespace Vell {
namespace {

using namespace LuaObjects;

const unsigned char* ReadPointer(const unsigned char* at) {
    return Read<const unsigned char*>(at);
}

std::int32_t NeutralizeArray(unsigned char* array, std::uint32_t size) {
    std::int32_t count = 0;
    for (std::uint32_t j = 0; j < size; ++j) {
        unsigned char* slot = array + j * kTaggedValueSize;
        const std::uint32_t tag = Read<std::uint32_t>(slot + kTaggedValueTag);
        if (!(tag & kCollectableBit)) continue;
        if (Read<std::uint64_t>(slot) >= kLowestObjectAddress) continue;
        const std::uint32_t nil = 0;
        std::memcpy(slot + kTaggedValueTag, &nil, sizeof nil);
        ++count;
    }
    return count;
}

} // namespace

std::int32_t NeutralizeCorruptCollectables(lua_State* L) {
    const auto* thread = reinterpret_cast<const unsigned char*>(L);
    if (!thread) return 0;
    // The state passed to the loader is a Lua thread. When it is not, this is
    // not the library whose layout the sweep knows, and rewriting its memory
    // would corrupt it.
    if ((thread[kHeaderTag] & 0x0F) != kTypeThread) return 0;
    const unsigned char* global = ReadPointer(thread + kThreadGlobalState);
    if (!global) return 0;

    std::int32_t count = 0;
    std::uint32_t visited = 0;
    for (const unsigned char* object = ReadPointer(global + kGlobalAllObjects); object;
         object = ReadPointer(object + kHeaderNext)) {
        if (visited == kSweepObjectLimit) break;
        ++visited;
        if ((object[kHeaderTag] & 0x0F) != kTypeTable) continue;
        auto* array = const_cast<unsigned char*>(ReadPointer(object + kTableArray));
        if (!array) continue;
        const auto size = Read<std::int32_t>(object + kTableArraySize);
        if (static_cast<std::uint32_t>(size) - 1u > kSweepMaxArraySize - 1u) continue;
        count += NeutralizeArray(array, static_cast<std::uint32_t>(size));
    }
    return count;
}

void GcFixBeforeLoad(lua_State* L, const char* chunkName) {
    // On a heap of another layout the sweep would write into memory that is
    // not a table's array part; once seen, no heap is swept again.
    static bool sweepDisabled = false;
    if (sweepDisabled || !L) return;
    if (!LuaHeapLayoutRecognised(L)) {
        sweepDisabled = true;
        LogLine("gc-fix: Lua heap layout not recognised; load-corruption sweep disabled");
        return;
    }
    const std::int32_t count = NeutralizeCorruptCollectables(L);
    if (count > 0)
        LogFormat("gc-fix: neutralized %d corrupt collectable value(s) before '%s'", count,
                  chunkName ? chunkName : "?");
}

} // namespace Vell
