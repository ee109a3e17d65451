#include "scriptguard/heap_layout.h"

#include "native/seh_guard.h"

#include <cstdint>
#include <cstring>

namespace Vell {
namespace {

// Lua 5.2's objects as the game's 64-bit library lays them out.
constexpr std::size_t kThreadGlobalState = 0x18;
constexpr std::size_t kGlobalRegistry = 0x40; // a tagged value
constexpr std::size_t kHeaderTag = 0x08;
constexpr std::size_t kTableArray = 0x18;
constexpr std::size_t kTableArraySize = 0x38;
constexpr std::size_t kTaggedValueSize = 16;
constexpr std::size_t kTaggedValueTag = 0x08;
constexpr std::uint8_t kTypeThread = 8;
constexpr std::uint32_t kTagTable = 0x45;  // a collectable table
constexpr std::uint32_t kTagThread = 0x48; // a collectable thread
constexpr std::int32_t kMaxArraySize = 999999;

template <class T> T Read(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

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
    if (!registry || (registry[kHeaderTag] & 0x0F) != (kTagTable & 0x0F)) return;
    const auto* array = Read<const unsigned char*>(registry + kTableArray);
    const auto size = Read<std::int32_t>(registry + kTableArraySize);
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
