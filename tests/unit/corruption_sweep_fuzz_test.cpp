// The sweep on random fabricated heaps: random tags, array sizes, slot
// values, cycles and early list ends. A model of the rules says which tags
// must change; every other byte of the heap must be as it was.
#include "scriptguard/corruption_sweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace {

// Runs 3000 seeds through RunOneHeap, which lays a thread, a global block, objects and their slot
// arrays into one Arena, linked by real addresses inside that buffer. The model reads the finished
// heap before the sweep runs, because the sweep writes to the same bytes the model depends on. The
// returned count and the whole buffer are then compared, so a missed tag, a surplus one or a stray
// write fails the seed.
constexpr std::size_t kObjectSize = 0x40;
constexpr std::size_t kSlotSize = 16;

// Hands out blocks from one buffer that is never resized: the heap stores raw addresses taken from
// At, and a reallocation would leave them dangling.
struct Arena {
    std::vector<std::uint8_t> bytes;
    std::size_t used = 0;
    explicit Arena(std::size_t size) : bytes(size, 0) {}
    std::size_t Take(std::size_t n) {
        // Rounds up to a multiple of 16: after the global block, used is 0x88, so the first object
        // starts at 0x90.
        const std::size_t at = (used + 15) & ~std::size_t{15};
        used = at + n;
        return at;
    }
    std::uint8_t* At(std::size_t offset) { return bytes.data() + offset; }
    template <class T> void Put(std::size_t offset, T value) {
        std::memcpy(At(offset), &value, sizeof value);
    }
    template <class T> T Get(std::size_t offset) {
        T value;
        std::memcpy(&value, At(offset), sizeof value);
        return value;
    }
};

void RunOneHeap(std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    // The largest heap, 40 objects of 64 bytes with 29 slots of 16 bytes each, takes about 21 KB
    // of this 1 MB.
    Arena arena(1 << 20);
    const std::size_t thread = arena.Take(0x20);
    const std::size_t global = arena.Take(0x68);
    arena.Put<std::uint8_t>(thread + 0x08, 8);
    arena.Put<std::uint8_t*>(thread + 0x18, arena.At(global));

    const std::uint32_t count = 1 + below(40);
    std::vector<std::size_t> objects;
    struct ArrayPart {
        std::size_t offset;
        std::uint32_t slots;
    };
    // Entry k belongs to objects[k]. It stays {0, 0} when the object's array pointer is null, so
    // the model tests that pointer before it uses the offset.
    std::vector<ArrayPart> arrays(count, {0, 0});
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t object = arena.Take(kObjectSize);
        objects.push_back(object);
        for (std::size_t b = 0; b < kObjectSize; ++b)
            arena.bytes[object + b] = static_cast<std::uint8_t>(rng());
        // 0x05, 0x45, 0x15 and 0x25 share the low four bits 5 and count as tables; the other fixed
        // tags do not.
        const std::uint8_t tags[] = {0x05, 0x45, 0x15, 0x04,
                                     0x06, 0x08, 0x25, static_cast<std::uint8_t>(rng())};
        arena.Put<std::uint8_t>(object + 0x08, tags[below(8)]);
        const std::int32_t sizes[] = {
            0, 1, 2, 7, 16, -1, 1000000, INT32_MIN, static_cast<std::int32_t>(below(30))};
        const std::int32_t size = sizes[below(9)];
        arena.Put<std::int32_t>(object + 0x38, size);
        if (below(6) == 0) {
            arena.Put<std::uint8_t*>(object + 0x18, nullptr);
        } else {
            // Arrays that the sweep may not read still get a few real slots.
            const std::uint32_t slots = size > 0 && size < 64 ? size : 4;
            // Sizes within the accepted range are at most 29 here, so slots equals size and the
            // model stays inside the array. 1000000 gets only 4 slots, but it is one past the
            // range.
            const std::size_t array = arena.Take(slots * kSlotSize);
            arrays[k] = {array, slots};
            arena.Put<std::uint8_t*>(object + 0x18, arena.At(array));
            for (std::uint32_t j = 0; j < slots; ++j) {
                const std::size_t slot = array + j * kSlotSize;
                const std::uint64_t values[] = {
                    0, 1, 0xFFFF, 0x10000, 0x10001, rng(), (std::uint64_t{rng()} << 32) | rng()};
                arena.Put<std::uint64_t>(slot, values[below(7)]);
                // Bit 0x40 is set in 0x45, 0x44, 0x46, 0x48 and 0x145, but not in 0x4000.
                const std::uint32_t tagValues[] = {0x45, 0x44, 0x46,  0x48,   0x03,
                                                   0x01, 0x00, 0x145, 0x4000, rng()};
                arena.Put<std::uint32_t>(slot + 8, tagValues[below(10)]);
                arena.Put<std::uint32_t>(slot + 12, rng());
            }
        }
    }
    // Links: in order, with an early end, a cycle back, or a null at the end.
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint8_t* next = k + 1 < count ? arena.At(objects[k + 1]) : nullptr;
        if (k + 1 == count && below(3) == 0) next = arena.At(objects[below(count)]);
        // Comes after the link back, so an early end can also replace a cycle.
        if (below(25) == 0) next = nullptr;
        arena.Put<std::uint8_t*>(objects[k], next);
    }
    arena.Put<std::uint8_t*>(global + 0x60, arena.At(objects[0]));

    // The model: walk the list as the rules say and note the tags to clear.
    std::set<std::size_t> cleared;
    std::set<std::size_t> seen;
    std::uint32_t visited = 0;
    for (std::uint8_t* object = arena.At(objects[0]); object && visited < Vell::kSweepObjectLimit;
         ++visited) {
        const std::size_t at = static_cast<std::size_t>(object - arena.bytes.data());
        const std::uint32_t index = static_cast<std::uint32_t>(
            std::find(objects.begin(), objects.end(), at) - objects.begin());
        // Stopping here loses nothing: on a second visit the sweep would find the tags already 0,
        // so neither the set nor the count would grow.
        if (!seen.insert(at).second) break; // a cycle: every object was already seen
        const std::int32_t size = arena.Get<std::int32_t>(at + 0x38);
        if ((arena.Get<std::uint8_t>(at + 0x08) & 0x0F) == 5 &&
            arena.Get<std::uint8_t*>(at + 0x18) && size >= 1 && size <= 999999) {
            for (std::int32_t j = 0; j < size; ++j) {
                const std::size_t slot = arrays[index].offset + j * kSlotSize;
                if ((arena.Get<std::uint32_t>(slot + 8) & 0x40) &&
                    arena.Get<std::uint64_t>(slot) < 0x10000)
                    cleared.insert(slot + 8);
            }
        }
        object = arena.Get<std::uint8_t*>(at);
    }
    // Copied before the sweep; only the four tag bytes of each named slot are zeroed, so value and
    // padding must survive.
    std::vector<std::uint8_t> expected = arena.bytes;
    for (std::size_t tag : cleared)
        std::memset(expected.data() + tag, 0, 4);

    const std::int32_t count_ =
        Vell::NeutralizeCorruptCollectables(reinterpret_cast<struct lua_State*>(arena.At(thread)));
    ASSERT_EQ(count_, static_cast<std::int32_t>(cleared.size())) << "seed " << seed;
    ASSERT_TRUE(arena.bytes == expected)
        << "seed " << seed << ": a byte changed that the rules do not name";
}

TEST(CorruptionSweepFuzz, RandomHeaps) {
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        RunOneHeap(seed);
        // An ASSERT in RunOneHeap returns from that function only, so the loop has to ask whether
        // it failed.
        if (HasFatalFailure()) return;
    }
}

} // namespace
