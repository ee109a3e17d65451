// Whether a Lua state's heap is laid out as the load guard's sweep expects.
#pragma once

struct lua_State;

namespace Vell {

// Checks invariants that hold only with the sweep's offsets, read from the
// state itself: it is a thread, and its registry is a table whose array part
// holds the main thread in slot 1 and the globals table in slot 2. A read
// that faults counts as not recognised.
bool LuaHeapLayoutRecognised(lua_State* L);

} // namespace Vell
