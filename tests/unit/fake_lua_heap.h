// Fabricated Lua heaps: objects with the 64-bit Lua 5.2 layout that the
// corruption sweep reads (thread, global state, object list, tables and
// their array parts), built in plain memory so that every field is ours.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

struct lua_State;

namespace fakeheap {

constexpr std::uint8_t kTable = 0x05;
constexpr std::uint8_t kThread = 0x08;
constexpr std::uint32_t kCollectableTable = 0x45;

struct Slot {
    std::uint64_t value;
    std::uint32_t tag;
    std::uint32_t padding;
};
static_assert(sizeof(Slot) == 16);

struct Object {
    Object* next;          // 0x00
    std::uint8_t tag;      // 0x08
    std::uint8_t rest[15]; // 0x09
    Slot* array;           // 0x18
    std::uint8_t gap[24];  // 0x20
    std::int32_t size;     // 0x38
    std::uint32_t tail;
};
static_assert(offsetof(Object, array) == 0x18);
static_assert(offsetof(Object, size) == 0x38);

struct Global {
    std::uint8_t head[0x60];
    Object* allgc; // 0x60
};

struct Thread {
    void* next;
    std::uint8_t tag; // 0x08
    std::uint8_t pad[15];
    Global* global; // 0x18
};
static_assert(offsetof(Thread, global) == 0x18);

struct Heap {
    Thread thread{};
    Global global{};
    std::vector<std::unique_ptr<Object>> objects;
    std::vector<std::unique_ptr<Slot[]>> arrays;

    Heap() {
        thread.tag = kThread;
        thread.global = &global;
    }

    // Appends an object at the end of the object list.
    Object* Add(std::uint8_t tag, std::int32_t size = 0, std::int32_t allocated = -1) {
        auto object = std::make_unique<Object>();
        std::memset(object.get(), 0, sizeof(Object));
        object->tag = tag;
        object->size = size;
        const std::int32_t slots = allocated < 0 ? size : allocated;
        if (slots > 0) {
            arrays.emplace_back(new Slot[slots]());
            object->array = arrays.back().get();
        }
        Object* raw = object.get();
        if (objects.empty())
            global.allgc = raw;
        else
            objects.back()->next = raw;
        objects.push_back(std::move(object));
        return raw;
    }

    ::lua_State* State() { return reinterpret_cast<::lua_State*>(&thread); }
};

} // namespace fakeheap
