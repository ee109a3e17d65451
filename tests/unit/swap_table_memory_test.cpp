// A swap table that cannot grow: the insertion reports false, and nothing
// is thrown into Lua or the game.
#include "gameplay/animation_swaps.h"
#include "plugin/game_address_table.h"

#include "failing_allocator.h"

#include <gtest/gtest.h>

namespace {

std::uint64_t NameId(const char* name, int) {
    return static_cast<unsigned char>(name[0]);
}

TEST(SwapTableMemory, InsertionWithoutMemoryIsFalse) {
    std::uint64_t table[49] = {};
    table[static_cast<std::size_t>(Vell::GameSlot::HashGuidFromName) / 8] =
        reinterpret_cast<std::uint64_t>(&NameId);
    Vell::CopyGameAddressTable(table);
    ASSERT_TRUE(Vell::SetAnimationSwap(0, "A", "B"));
    testalloc::failAll = true;
    const bool added = Vell::SetAnimationSwap(0, "C", "D");
    const bool overwritten = Vell::SetAnimationSwap(0, "A", "E"); // no new entry needed
    testalloc::failAll = false;
    EXPECT_FALSE(added);
    EXPECT_TRUE(overwritten);
    std::uint32_t replacement = 0;
    EXPECT_TRUE(Vell::FindAnimationSwap('A', &replacement));
    EXPECT_EQ(replacement, static_cast<std::uint32_t>('E'));
    EXPECT_FALSE(Vell::FindAnimationSwap('C', &replacement));
}

} // namespace
