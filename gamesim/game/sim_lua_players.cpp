// Sim functions of players and input.
#include "game_state.h"
#include "sim_lua.h"

namespace sim {
namespace {

// Lets a script set up players and input methods and look at the result. Setup turns its options
// table into three lists through the Read functions, each of which leaves the Lua stack as it
// found it, and passes them to ResetPlayers. The info functions copy values out of Game() and
// return nothing at all for a slot, input method or unit that does not exist. The decline
// functions set switches in the same shared state.
std::vector<bool> ReadOccupied(lua_State* L) {
    std::vector<bool> occupied;
    lua_getfield(L, 1, "players");
    if (lua_isnil(L, -1)) {
        // Without `players` there are two slots, the first occupied and the second empty. An empty
        // table is different: it gives no slots.
        occupied = {true, false};
    } else {
        luaL_checktype(L, -1, LUA_TTABLE);
        for (int k = 1; k <= static_cast<int>(lua_rawlen(L, -1)); ++k) {
            lua_rawgeti(L, -1, k);
            // Goes by Lua truth, so {true, 0, false} reads as occupied, occupied, empty.
            occupied.push_back(lua_toboolean(L, -1) != 0);
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return occupied;
}

std::vector<int> ReadGamepads(lua_State* L) {
    std::vector<int> gamepads;
    lua_getfield(L, 1, "inputMethods");
    if (lua_isnil(L, -1)) {
        gamepads = {0, 1};
    } else {
        luaL_checktype(L, -1, LUA_TTABLE);
        for (int k = 1; k <= static_cast<int>(lua_rawlen(L, -1)); ++k) {
            lua_rawgeti(L, -1, k);
            // An entry that is not a number becomes -1 instead of raising an error: {0, false, 1}
            // gives 0, -1, 1.
            gamepads.push_back(lua_isnumber(L, -1) ? static_cast<int>(lua_tointeger(L, -1)) : -1);
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return gamepads;
}

// `indices[k]`: the index slot k−1's player is constructed for.
std::vector<std::uint64_t> ReadIndices(lua_State* L) {
    std::vector<std::uint64_t> indices;
    lua_getfield(L, 1, "indices");
    // Here a missing field leaves the list empty, with no default filled in, and an entry that is
    // not a number raises an error.
    if (!lua_isnil(L, -1)) {
        luaL_checktype(L, -1, LUA_TTABLE);
        for (int k = 1; k <= static_cast<int>(lua_rawlen(L, -1)); ++k) {
            lua_rawgeti(L, -1, k);
            indices.push_back(static_cast<std::uint64_t>(luaL_checkinteger(L, -1)));
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return indices;
}

int Setup(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const bool mainHero = OptBoolField(L, 1, "mainHero", true);
    // Read every field before the game changes: a bad one raises here.
    std::vector<bool> occupied = ReadOccupied(L);
    std::vector<int> gamepads = ReadGamepads(L);
    std::vector<std::uint64_t> indices = ReadIndices(L);
    ResetPlayers(occupied, gamepads, mainHero, indices);
    return 0;
}

// Sim.Player(slot): slots count from 0, unlike Lua arrays.
int PlayerInfo(lua_State* L) {
    const lua_Integer slot = luaL_checkinteger(L, 1);
    const auto& players = Game().players.players;
    // The comparison is made on signed values, so a negative slot is caught before it is used as
    // an index. With two players, 0 and 1 pass, and a null entry still returns nothing.
    if (slot < 0 || slot >= static_cast<lua_Integer>(players.size()) || !players[slot]) return 0;
    const sgg::Player* player = players[slot];
    lua_newtable(L);
    lua_pushnumber(L, static_cast<lua_Number>(player->constructedFor));
    lua_setfield(L, -2, "id");
    lua_pushnumber(L, static_cast<lua_Number>(player->index));
    lua_setfield(L, -2, "index");
    lua_pushnumber(L, player->inputMethodIndex);
    lua_setfield(L, -2, "inputMethod");
    // A player without a hero gets no `hero` field, which the script reads as nil.
    if (player->heroUnit) {
        lua_pushnumber(L, player->heroUnit->id);
        lua_setfield(L, -2, "hero");
    }
    return 1;
}

// Sim.InputMethod(n): the gamepad index of input method n, also counted from 0.
int InputMethodInfo(lua_State* L) {
    const lua_Integer n = luaL_checkinteger(L, 1);
    const auto& methods = Game().players.inputMethods;
    if (n < 0 || n >= static_cast<lua_Integer>(methods.size()) || !methods[n]) return 0;
    lua_pushnumber(L, methods[n]->gamepadIndex);
    return 1;
}

// A missing argument counts as false, so Sim.DeclineSpawns() turns the switch off.
int DeclineSpawns(lua_State* L) {
    Game().players.declineSpawns = lua_toboolean(L, 1) != 0;
    return 0;
}

int DeclineAssignments(lua_State* L) {
    Game().players.declineAssignments = lua_toboolean(L, 1) != 0;
    return 0;
}

int UnitInfo(lua_State* L) {
    const lua_Number id = luaL_checknumber(L, 1);
    // Tested as a double, because converting one outside the 32-bit range is undefined: 4294967295
    // is looked up, 4294967296 returns nothing.
    if (id < 0 || id > 4294967295.0) return 0;
    const UnitRecord* record = FindUnit(static_cast<std::uint32_t>(id));
    // An id with no record returns nothing, while a destroyed unit still returns a table, holding
    // only `alive = false`.
    if (!record) return 0;
    lua_newtable(L);
    lua_pushboolean(L, record->alive);
    lua_setfield(L, -2, "alive");
    // A destroyed unit's memory is poisoned: only the record speaks for it.
    if (!record->alive) return 1;
    const sgg::Unit* unit = record->unit.get();
    if (unit->ownerPlayer) {
        // The same number that Sim.Player reports as `id`, so the two can be matched.
        lua_pushnumber(L, static_cast<lua_Number>(unit->ownerPlayer->constructedFor));
        lua_setfield(L, -2, "owner");
    }
    lua_pushnumber(L, unit->kind);
    lua_setfield(L, -2, "kind");
    lua_pushnumber(L, unit->health);
    lua_setfield(L, -2, "health");
    lua_pushnumber(L, unit->speed);
    lua_setfield(L, -2, "speed");
    lua_pushstring(L, unit->templateName);
    lua_setfield(L, -2, "template");
    lua_pushstring(L, unit->moveAnimation);
    lua_setfield(L, -2, "moveAnimation");
    return 1;
}

} // namespace

// Adds the functions to the table the caller left at the top of the stack.
void OpenSimPlayers(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"Setup", Setup},
        {"Player", PlayerInfo},
        {"InputMethod", InputMethodInfo},
        {"DeclineAssignments", DeclineAssignments},
        {"DeclineSpawns", DeclineSpawns},
        {"Unit", UnitInfo},
        {nullptr, nullptr},
    };
    luaL_setfuncs(L, functions, 0);
}

} // namespace sim
