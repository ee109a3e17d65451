// Sim functions of script loading: chunk loads through the library's own
// loader, and table slots made corrupt in the real Lua heap.
#include "game_entries.h"
#include "sim_lua.h"

extern "C" {
#include <lobject.h>
#include <lstate.h>
}

namespace sim {
namespace {

int LoadChunk(lua_State* L) {
    const char* name = lua_isnoneornil(L, 1) ? nullptr : luaL_checkstring(L, 1);
    std::size_t size = 0;
    const char* source = luaL_checklstring(L, 2, &size);
    const int status = CallLoadBuffer(L, source, size, name);
    lua_pop(L, 1); // the chunk, or the error message
    lua_pushinteger(L, status);
    return 1;
}

// Whether the running Lua library lays tables out as the game's does, which
// GameSim reads and writes them by: a fresh table with 5 array slots must
// show exactly that. The stock 5.2.4 library does not.
bool GameTableLayout(lua_State* L) {
    lua_createtable(L, 5, 0);
    const auto* table = static_cast<const Table*>(lua_topointer(L, -1));
    const bool same = table->sizearray == 5 && table->array != nullptr;
    lua_pop(L, 1);
    return same;
}

int RefuseForeignLayout(lua_State* L, const char* function) {
    return luaL_error(L,
                      "%s: this Lua library does not lay out tables as the game's does (a stock "
                      "Lua 5.2.4?); nothing was read or written",
                      function);
}

int CorruptSlot(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const lua_Integer i = luaL_checkinteger(L, 2);
    const lua_Number address = luaL_checknumber(L, 3);
    if (!GameTableLayout(L)) return RefuseForeignLayout(L, "Sim.CorruptSlot");
    auto* table = static_cast<Table*>(const_cast<void*>(lua_topointer(L, 1)));
    if (i < 1 || i > table->sizearray)
        return luaL_error(L, "Sim.CorruptSlot: the table has no array slot %d",
                          static_cast<int>(i));
    TValue* slot = &table->array[i - 1];
    slot->value_.gc = reinterpret_cast<GCObject*>(static_cast<std::uintptr_t>(address));
    slot->tt_ = ctb(LUA_TTABLE);
    return 0;
}

// The raw 8-byte value and 32-bit tag of array slot i, as the heap holds them.
int SlotRaw(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const lua_Integer i = luaL_checkinteger(L, 2);
    if (!GameTableLayout(L)) return RefuseForeignLayout(L, "Sim.SlotRaw");
    const auto* table = static_cast<const Table*>(lua_topointer(L, 1));
    if (i < 1 || i > table->sizearray)
        return luaL_error(L, "Sim.SlotRaw: the table has no array slot %d", static_cast<int>(i));
    const TValue* slot = &table->array[i - 1];
    lua_pushnumber(L, static_cast<lua_Number>(reinterpret_cast<std::uintptr_t>(slot->value_.gc)));
    lua_pushinteger(L, slot->tt_);
    return 2;
}

int GcRunning(lua_State* L) {
    lua_pushboolean(L, lua_gc(L, LUA_GCISRUNNING, 0));
    return 1;
}

} // namespace

void OpenSimScripts(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"LoadChunk", LoadChunk}, {"CorruptSlot", CorruptSlot}, {"GcRunning", GcRunning},
        {"SlotRaw", SlotRaw},     {nullptr, nullptr},
    };
    luaL_setfuncs(L, functions, 0);
}

} // namespace sim
