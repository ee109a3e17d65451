// The corruption sweep on fabricated heaps: exactly the named slots change,
// and the limits hold.
#include "fake_lua_heap.h"
#include "scriptguard/corruption_sweep.h"
#include "scriptguard/load_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace fakeheap;
using Vell::NeutralizeCorruptCollectables;

// Builds small fake heaps, runs NeutralizeCorruptCollectables on them and checks the number of
// tags it reports as cleared, often together with the slots themselves. Most cases put a slot that
// would be cleared into the heap and then change one condition around it, such as the object's
// tag, the array size or the thread's tag, so a count of 0 can be put down to that condition. The
// object limit needs millions of objects and gets a compact chain of its own. The last test covers
// the lookup of guarded chunk names, which uses no heap.
TEST(CorruptionSweep, ClearsCollectableSlotsBelow0x10000Only) {
    Heap heap;
    Object* t = heap.Add(kTable, 8);
    const Slot slots[8] = {
        {0, kCollectableTable, 0xAAAAAAAA},      // null object: cleared
        {0xFFFF, kCollectableTable, 0xBBBBBBBB}, // cleared
        {0x10000, kCollectableTable, 0},         // kept
        {0, 0x03, 0},                            // number 0: kept
        {0, 0x01, 0},                            // false: kept
        {0x20, 0x02, 0},                         // light userdata: kept
        {0x30, 0x144, 0},                        // collectable bit in the low byte: cleared
        {0x40, 0x7FFFFF00 | 0x04, 0},            // bit 0x40 only in a higher byte: kept
    };
    std::memcpy(t->array, slots, sizeof slots);
    EXPECT_EQ(NeutralizeCorruptCollectables(heap.State()), 3);
    const bool cleared[8] = {true, true, false, false, false, false, true, false};
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(t->array[j].value, slots[j].value) << "the value is never written, slot " << j;
        EXPECT_EQ(t->array[j].padding, slots[j].padding) << "slot " << j;
        EXPECT_EQ(t->array[j].tag, cleared[j] ? 0u : slots[j].tag) << "slot " << j;
    }
    EXPECT_EQ(NeutralizeCorruptCollectables(heap.State()), 0) << "nothing left to clear";
}

TEST(CorruptionSweep, OnlyTablesAreExamined) {
    Heap heap;
    // Each object gets the same corrupt slot, so its tag alone decides. 0x15, 0x25 and 0x45 have 5
    // in the low four bits, which gives the count of 3.
    const std::uint8_t tags[] = {0x04, 0x06, 0x07, 0x08, 0x09, 0x15, 0x25, 0x45};
    for (std::uint8_t tag : tags)
        heap.Add(tag, 1)->array[0] = {0, kCollectableTable, 0};
    EXPECT_EQ(NeutralizeCorruptCollectables(heap.State()), 3) << "low 4 bits 5 are tables";
    for (std::size_t k = 0; k < sizeof tags; ++k)
        EXPECT_EQ(heap.objects[k]->array[0].tag == 0, (tags[k] & 0x0F) == kTable) << int(tags[k]);
}

TEST(CorruptionSweep, ArraySizeBounds) {
    const struct {
        std::int32_t size;
        bool scanned;
    } cases[] = {{0, false},       {1, true},   {999999, true},
                 {1000000, false}, {-1, false}, {INT32_MIN, false}};
    for (const auto& c : cases) {
        Heap heap;
        // A size of 0 or below still gets one real slot, so the writes below have somewhere to go
        // and a sweep that ignored the bound would be caught.
        Object* t = heap.Add(kTable, c.size, c.size > 0 ? c.size : 1);
        const std::int32_t last = c.size > 0 ? c.size - 1 : 0;
        t->array[0] = {0, kCollectableTable, 0};
        t->array[last] = {1, kCollectableTable, 0};
        // With size 1 the first and last slot are the same, so one tag is cleared; with 999999
        // they are slots 0 and 999998, so two are.
        const int expected = c.scanned ? (last == 0 ? 1 : 2) : 0;
        EXPECT_EQ(NeutralizeCorruptCollectables(heap.State()), expected) << c.size;
    }
}

TEST(CorruptionSweep, NullArrayIsSkipped) {
    Heap heap;
    heap.Add(kTable, 5, 0);
    heap.Add(kTable, 1)->array[0] = {0, kCollectableTable, 0};
    EXPECT_EQ(NeutralizeCorruptCollectables(heap.State()), 1);
}

TEST(CorruptionSweep, NullStateGlobalOrListSweepNothing) {
    EXPECT_EQ(NeutralizeCorruptCollectables(nullptr), 0);
    Heap heap;
    EXPECT_EQ(NeutralizeCorruptCollectables(heap.State()), 0) << "empty list";
    // Gives the heap something to clear, so the 0 below comes from the null global and not from an
    // empty list.
    heap.Add(kTable, 1)->array[0] = {0, kCollectableTable, 0};
    heap.thread.global = nullptr;
    EXPECT_EQ(NeutralizeCorruptCollectables(heap.State()), 0);
}

TEST(CorruptionSweep, AStateThatIsNotALuaThreadIsLeftAlone) {
    Heap heap;
    heap.Add(kTable, 1)->array[0] = {0, kCollectableTable, 0};
    heap.thread.tag = kTable;
    EXPECT_EQ(NeutralizeCorruptCollectables(heap.State()), 0);
    EXPECT_EQ(heap.objects[0]->array[0].tag, kCollectableTable);
}

TEST(CorruptionSweep, ACycleStopsAtTheObjectLimit) {
    Heap heap;
    Object* a = heap.Add(kTable, 1);
    Object* b = heap.Add(0x04);
    b->next = a;
    a->array[0] = {0, kCollectableTable, 0};
    // However often the sweep comes round to a, its slot counts once, because the tag is 0 after
    // the first visit.
    EXPECT_EQ(NeutralizeCorruptCollectables(heap.State()), 1);
}

// A chain of headers only 16 bytes apart; the object at `position` (1-based)
// is a table with one corrupt slot.
std::int32_t SweepChainWithTableAt(std::uint32_t position) {
    // The tag's low byte lies at offset 8 on a little-endian machine, where the sweep looks for an
    // object's tag.
    struct Header {
        Header* next;
        std::uint64_t tag;
    };
    // The table's last field ends at 0x3C, within four headers counted from its own, so the extra
    // entries keep those writes inside the vector. At the limit the chain takes about 64 MB.
    std::vector<Header> chain(position + 4);
    // The last of these links leads to the table at index position - 1; for position 1 the loop
    // does nothing and the table heads the list.
    for (std::uint32_t k = 0; k + 1 < position; ++k)
        chain[k] = {&chain[k + 1], 0x04};
    Slot corrupt = {0, kCollectableTable, 0};
    // The table's fields run on into the headers after it: array at 0x18,
    // size at 0x38.
    Header* table = &chain[position - 1];
    table->next = nullptr;
    table->tag = kTable;
    Slot* array = &corrupt;
    // 0x18 and 0x38 fall on the tag fields of the first and third header after the table. Nothing
    // links to those headers, so they are not visited as objects.
    std::memcpy(reinterpret_cast<char*>(table) + 0x18, &array, sizeof array);
    const std::int32_t size = 1;
    std::memcpy(reinterpret_cast<char*>(table) + 0x38, &size, sizeof size);
    Heap heap;
    heap.global.allgc = reinterpret_cast<Object*>(chain.data());
    return NeutralizeCorruptCollectables(heap.State());
}

TEST(CorruptionSweep, ExaminesAtMostFourMillionObjects) {
    // The two chains differ by a single header, so a limit that is off by one in either direction
    // fails one of these lines.
    EXPECT_EQ(SweepChainWithTableAt(Vell::kSweepObjectLimit), 1) << "the 4,000,000th is examined";
    EXPECT_EQ(SweepChainWithTableAt(Vell::kSweepObjectLimit + 1), 0) << "the next is not";
}

TEST(GuardedChunkNames, Matching) {
    const struct {
        const char* name;
        const char* match;
    } cases[] = {
        {"EnemyData", "EnemyData"},
        {"Content/Scripts/EnemyData.lua", "EnemyData"},
        {"@NarrativeData", "NarrativeData"},
        {"NPCData EnemyData", "NPCData"},
        {"EnemyData NPCData", "NPCData"}, // table order decides, not position
        {"EnemyAILogic", "EnemyAILogic"},
        {"enemydata", nullptr},
        {"ENEMYDATA", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
        {"EnemyDat", nullptr},
    };
    for (const auto& c : cases) {
        const char* found = Vell::FindGuardedChunkName(c.name);
        // "-" stands for null, since a std::string cannot be built from a null pointer; the
        // comparison is by content, not address.
        EXPECT_EQ(std::string(found ? found : "-"), std::string(c.match ? c.match : "-"))
            << (c.name ? c.name : "(null)");
    }
}

} // namespace
