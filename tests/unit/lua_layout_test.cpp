// The offsets the plug-in reads in Lua's objects, checked against the built
// library's own headers and against a live state of that library.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lobject.h>
#include <lstate.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

static_assert(offsetof(lua_State, next) == 0x00);
static_assert(offsetof(lua_State, tt) == 0x08);
static_assert(offsetof(lua_State, l_G) == 0x18);
static_assert(offsetof(global_State, allgc) == 0x60);
static_assert(offsetof(GCheader, next) == 0x00);
static_assert(offsetof(GCheader, tt) == 0x08);
static_assert(offsetof(Table, array) == 0x18);
static_assert(offsetof(Table, sizearray) == 0x38);
static_assert(sizeof(TValue) == 16);
static_assert(offsetof(TValue, tt_) == 0x08);
static_assert(LUA_REGISTRYINDEX == -1001000);
static_assert(LUA_TTABLE == 5 && LUA_TTHREAD == 8);
static_assert(BIT_ISCOLLECTABLE == 0x40);

TEST(LuaLayout, LiveObjectsHaveTheOffsets) {
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(L)[0x08], LUA_TTHREAD);
    lua_createtable(L, 3, 0);
    lua_pushnumber(L, 1);
    lua_rawseti(L, -2, 1);
    const auto* table = static_cast<const unsigned char*>(lua_topointer(L, -1));
    EXPECT_EQ(table[0x08] & 0x0F, LUA_TTABLE);
    std::int32_t size;
    std::memcpy(&size, table + 0x38, sizeof size);
    EXPECT_EQ(size, 3);
    const unsigned char* array;
    std::memcpy(&array, table + 0x18, sizeof array);
    std::uint32_t tag;
    std::memcpy(&tag, array + 0x08, sizeof tag);
    EXPECT_EQ(tag, static_cast<std::uint32_t>(LUA_TNUMBER));
    // The new table is the newest object: the head of the global list.
    const unsigned char* global;
    std::memcpy(&global, reinterpret_cast<const unsigned char*>(L) + 0x18, sizeof global);
    const unsigned char* head;
    std::memcpy(&head, global + 0x60, sizeof head);
    EXPECT_EQ(head, table);
    lua_close(L);
}

} // namespace
