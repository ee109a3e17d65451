// Start-up when the first installer runs out of memory: the others still
// run and the plug-in still reports itself loaded.
#include "plugin/game_address_table.h"
#include "plugin/host_api.h"
#include "plugin_log.h"

#include "failing_allocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Runs start-up with a host record in which the loader is the only symbol that resolves and one
// allocation is set to fail. The outcome is read from the log: one line names the installer that
// ran out of memory, another shows that a different installer still reported its own missing
// symbol, and the loaded message comes last.
extern "C" bool HadesModInit(const Vell::ModExtensionApi* api);

namespace {

volatile int sink;
// The volatile read has to happen although it adds zero, so LoadBuffer(2, 3) gives 6 + 0 + 17 =
// 23. With noinline the function keeps a body of its own behind the address that the resolver
// hands out.
__attribute__((noinline)) int LoadBuffer(int a, int b) {
    sink = a;
    return a * b + sink * 0 + 17;
}

std::uint64_t OnlyTheLoader(const char* name) {
    return std::string(name) == "luaL_loadbufferx" ? reinterpret_cast<std::uint64_t>(&LoadBuffer)
                                                   : 0;
}

std::uint64_t table[49];
const void* Table() {
    return table;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

TEST(HadesModInit, AnInstallerOutOfMemoryStopsNoOther) {
    testlog::Clear();
    Vell::ModExtensionApi api{};
    api.version = 1;
    api.resolveSymbol = OnlyTheLoader;
    api.getGameAddressTable = Table;
    // The load guard's first allocation is the copy of the loader's bytes.
    testalloc::failNext = true;
    EXPECT_TRUE(HadesModInit(&api));
    const auto lines = testlog::Lines();
    EXPECT_TRUE(Contains(lines, "[VELL] HadesModInit - out of memory in "
                                "InstallLuaLoadCorruptionGuard; that feature is left as it stood"));
    EXPECT_TRUE(Contains(lines, "[VELL] magnetism: missing symbol "
                                "sgg::MagnetismSystem::UpdateThing; per-owner Skull magnetism not "
                                "installed"))
        << "the last installer ran";
    // back() on an empty vector is undefined, so an empty log ends the test here.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[VELL] HadesModInit - VELL native plugin loaded under "
                            "Hell2Modding + mod-extension (coexistence spike)");
}

} // namespace
