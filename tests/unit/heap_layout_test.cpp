// The load guard's layout check on fabricated heaps: one that has every
// invariant it tests, and one per row that breaks exactly one.
#include "fake_lua_heap.h"
#include "scriptguard/heap_layout.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace fakeheap;

constexpr std::uint32_t kCollectableThread = 0x48;
constexpr std::uint32_t kNumberTag = 3;
constexpr std::size_t kRegistryAt = 0x40; // the registry's tagged value in the global state

// A heap whose registry is a table holding the main thread in slot 1 and the
// globals table in slot 2, as a live state's is.
struct RegistryHeap : Heap {
    Object* registry;

    RegistryHeap() {
        registry = Add(kTable, 2);
        registry->array[0].tag = kCollectableThread;
        registry->array[1].tag = kCollectableTable;
        SetRegistry(registry, kCollectableTable);
    }

    void SetRegistry(Object* object, std::uint32_t tag) {
        std::memcpy(global.head + kRegistryAt, &object, sizeof object);
        std::memcpy(global.head + kRegistryAt + 8, &tag, sizeof tag);
    }
};

struct Row {
    const char* name;
    std::function<void(RegistryHeap&)> breakIt;
};

const Row kBroken[] = {
    {"the state is not a thread", [](RegistryHeap& h) { h.thread.tag = kTable; }},
    {"no global state", [](RegistryHeap& h) { h.thread.global = nullptr; }},
    {"a global state that cannot be read",
     [](RegistryHeap& h) { h.thread.global = reinterpret_cast<Global*>(8); }},
    {"the registry value is not a table",
     [](RegistryHeap& h) { h.SetRegistry(h.registry, kCollectableThread); }},
    {"the registry pointer is null",
     [](RegistryHeap& h) { h.SetRegistry(nullptr, kCollectableTable); }},
    {"the registry object is not a table", [](RegistryHeap& h) { h.registry->tag = kThread; }},
    {"the registry has no array part", [](RegistryHeap& h) { h.registry->array = nullptr; }},
    {"the registry's array has one slot", [](RegistryHeap& h) { h.registry->size = 1; }},
    {"the registry's array size is absurd", [](RegistryHeap& h) { h.registry->size = 1000000; }},
    {"slot 1 is not the main thread",
     [](RegistryHeap& h) { h.registry->array[0].tag = kCollectableTable; }},
    {"slot 2 is not the globals table",
     [](RegistryHeap& h) { h.registry->array[1].tag = kNumberTag; }},
};

TEST(HeapLayout, AHeapWithEveryInvariantIsRecognised) {
    RegistryHeap heap;
    EXPECT_TRUE(Vell::LuaHeapLayoutRecognised(heap.State()));
}

TEST(HeapLayout, EachBrokenInvariantIsNotRecognised) {
    for (const Row& row : kBroken) {
        SCOPED_TRACE(row.name);
        RegistryHeap heap;
        row.breakIt(heap);
        EXPECT_FALSE(Vell::LuaHeapLayoutRecognised(heap.State()));
    }
}

TEST(HeapLayout, NoStateIsNotRecognised) {
    EXPECT_FALSE(Vell::LuaHeapLayoutRecognised(nullptr));
}

} // namespace
