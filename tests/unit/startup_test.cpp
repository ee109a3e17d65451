// HadesModInit as a host calls it, with the record and table laid out here.
#include "plugin/game_address_table.h"
#include "plugin/host_api.h"
#include "plugin_log.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Calls the plug-in's entry points with start-up records built here and checks three things: the
// returned value, the plug-in's copy of the address table and the exact log lines. The log is a
// file that outlives each call, so it is cleared before a step whose lines are compared. The
// plug-in's table also lasts for the whole process, which is why a refused start-up can be shown
// to have left it zero only before the first accepted one.
extern "C" bool HadesModInit(const Vell::ModExtensionApi* api);
extern "C" bool HadesModStart();
extern "C" bool HadesModStop();
extern "C" void HadesModLuaCreated(struct lua_State* L);

namespace {

// The host's table at the very end of a readable page: reading past its
// 392 bytes would fault.
const std::uint8_t* hostTable = nullptr;
const void* HostTable() {
    return hostTable;
}
const void* NoTable() {
    return nullptr;
}
std::uint64_t NoSymbols(const char*) {
    return 0;
}

// Takes two pages and closes the second, so the table's last byte is the last readable one. With
// 4096-byte pages the table starts at 4096 - 392 = 3704, and a read at offset 4096 faults.
const std::uint8_t* MakeHostTable() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    auto* pages = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 2 * info.dwPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD previous;
    VirtualProtect(pages + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &previous);
    std::uint8_t* table = pages + info.dwPageSize - sizeof(Vell::GameAddressTable);
    // The pattern wraps at 256 (byte 0 is 3, byte 1 is 10, byte 37 is 262 - 256 = 6). As 7 is odd,
    // no value repeats within 256 bytes, so a shifted or short copy shows up in the comparison.
    for (std::size_t k = 0; k < sizeof(Vell::GameAddressTable); ++k)
        table[k] = static_cast<std::uint8_t>(k * 7 + 3);
    return table;
}

Vell::ModExtensionApi Api(std::uint64_t version, const void* (*table)() = HostTable) {
    Vell::ModExtensionApi api{};
    api.version = version;
    api.resolveSymbol = NoSymbols;
    api.getGameAddressTable = table;
    return api;
}

bool AllZero(const Vell::GameAddressTable* table) {
    for (std::uint64_t slot : table->slots)
        if (slot) return false;
    return true;
}

// One process, so the order matters: refusals come first, while the table
// is still empty.
TEST(HadesModInit, Sequence) {
    hostTable = MakeHostTable();

    testlog::Clear();
    EXPECT_FALSE(HadesModInit(nullptr));
    EXPECT_EQ(testlog::Lines(),
              std::vector<std::string>{
                  "[VELL] HadesModInit - host provided no start-up record; aborting load"});

    testlog::Clear();
    // The table and resolver are valid here, so only the version can cause the refusal.
    auto api = Api(0);
    EXPECT_FALSE(HadesModInit(&api));
    EXPECT_EQ(testlog::Lines(),
              std::vector<std::string>{
                  "[VELL] HadesModInit - mod-extension API version too old; aborting load"});
    EXPECT_TRUE(AllZero(Vell::GetGameAddressTable()));

    testlog::Clear();
    api = Api(1, NoTable);
    EXPECT_FALSE(HadesModInit(&api)) << "no table: refused instead of a null copy";
    EXPECT_EQ(testlog::Lines(), std::vector<std::string>{"[VELL] HadesModInit - host provided no "
                                                         "game-address table; aborting load"});
    // Here the function pointer itself is null, whereas NoTable is a callable function that
    // returns null; both must be refused.
    api = Api(1, nullptr);
    EXPECT_FALSE(HadesModInit(&api));
    EXPECT_TRUE(AllZero(Vell::GetGameAddressTable()));

    // 1 is the lowest version accepted, and ~0 is the largest 64-bit value: a signed comparison
    // would take it for -1 and refuse it.
    for (std::uint64_t version : {1ull, 2ull, ~0ull}) {
        testlog::Clear();
        api = Api(version);
        EXPECT_TRUE(HadesModInit(&api)) << version;
        EXPECT_EQ(
            0, std::memcmp(Vell::GetGameAddressTable(), hostTable, sizeof(Vell::GameAddressTable)));
        const auto lines = testlog::Lines();
        ASSERT_FALSE(lines.empty());
        // Only the last line is compared, since installers that find no symbols may log lines
        // before it.
        EXPECT_EQ(lines.back(), "[VELL] HadesModInit - VELL native plugin loaded under "
                                "Hell2Modding + mod-extension (coexistence spike)");
    }
}

TEST(HadesModLuaCreated, ANullStateIsRefusedWithOneLine) {
    testlog::Clear();
    HadesModLuaCreated(nullptr);
    EXPECT_EQ(testlog::Lines(),
              std::vector<std::string>{"[VELL] HadesModLuaCreated - host provided no Lua state; "
                                       "the Lua functions are not registered"});
}

TEST(HadesModStartStop, OneLineAndTrueEachTime) {
    // Cleared once, outside the loop, so the three rounds add up to six lines in call order.
    testlog::Clear();
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(HadesModStart());
        EXPECT_TRUE(HadesModStop());
    }
    EXPECT_EQ(testlog::Lines(),
              (std::vector<std::string>{"[VELL] HadesModStart", "[VELL] HadesModStop",
                                        "[VELL] HadesModStart", "[VELL] HadesModStop",
                                        "[VELL] HadesModStart", "[VELL] HadesModStop"}));
}

} // namespace
