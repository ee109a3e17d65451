/*
 * Tests a Lua state by following raw offsets from the thread to its global state, the registry and
 * the registry's array, giving up at the first mismatch. The walk runs inside RunGuarded, because
 * with wrong offsets a pointer may lead anywhere.
 */
#include "scriptguard/heap_layout.h"

#include "native/seh_guard.h"
#include "scriptguard/lua_objects.h"

#include <cstdint>
#include <cstring>

namespace Vell {
namespace {

using namespace LuaObjects;

// Full tags, 0x45 here and 0x48 for a thread; object headers are compared by their low four bits
// instead.
constexpr std::uint32_t kTagTable = kCollectableBit | kTypeTable;
constexpr std::uint32_t kTagThread = kCollectableBit | kTypeThread;
constexpr std::int32_t kMaxArraySize = 999999;

struct Check {
    const unsigned char* thread;
    bool recognised;
};

__attribute__((noinline)) void CheckLayout(void* context) {
    auto* check = static_cast<Check*>(context);
    check->recognised = false;
    if ((check->thread[kHeaderTag] & 0x0F) != kTypeThread) return;
    const auto* global = Read<const unsigned char*>(check->thread + kThreadGlobalState);
    if (!global) return;
    if (Read<std::uint32_t>(global + kGlobalRegistry + kTaggedValueTag) != kTagTable) return;
    const auto* registry = Read<const unsigned char*>(global + kGlobalRegistry);
    if (!registry || (registry[kHeaderTag] & 0x0F) != kTypeTable) return;
    const auto* array = Read<const unsigned char*>(registry + kTableArray);
    const auto size = Read<std::int32_t>(registry + kTableArraySize);
    // Both slots read below must exist, hence at least 2; Lua's slot 2 lies 16 bytes in.
    if (!array || size < 2 || size > kMaxArraySize) return;
    if (Read<std::uint32_t>(array + kTaggedValueTag) != kTagThread) return;
    if (Read<std::uint32_t>(array + kTaggedValueSize + kTaggedValueTag) != kTagTable) return;
    check->recognised = true;
}

} // namespace

bool LuaHeapLayoutRecognised(lua_State* L) {
    if (!L) return false;
    Check check{reinterpret_cast<const unsigned char*>(L), false};
    return RunGuarded(CheckLayout, &check) && check.recognised;
}

} // namespace Vell
