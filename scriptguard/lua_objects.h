// Lua 5.2's objects as the game's 64-bit library lays them out: the offsets
// the load guard reads and writes directly, without the Lua API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vell::LuaObjects {

constexpr std::size_t kThreadGlobalState = 0x18;
constexpr std::size_t kGlobalRegistry = 0x40; // a tagged value
constexpr std::size_t kGlobalAllObjects = 0x60;
constexpr std::size_t kHeaderNext = 0x00;
constexpr std::size_t kHeaderTag = 0x08;
constexpr std::size_t kTableArray = 0x18;
constexpr std::size_t kTableArraySize = 0x38;
constexpr std::size_t kTaggedValueSize = 16;
constexpr std::size_t kTaggedValueTag = 0x08;
constexpr std::uint8_t kTypeTable = 5;
constexpr std::uint8_t kTypeThread = 8;
constexpr std::uint8_t kCollectableBit = 0x40;

template <class T> T Read(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace Vell::LuaObjects
