// Save-free boot: the profile screen starts a new game on its own, and the
// game's checkpoint saves are blocked until the scripts release them.
#pragma once

#include <cstdint>

struct lua_State;

namespace Vell {

// The ScreenManager read from the last profile screen that booted; null when
// none has, or when the read faulted. The quit to menu calls it.
extern void* CachedScreenManager;

void RequestSaveFreeBoot();
bool HasProfileScreen();
void ReleaseSaveBlock();

int LuaRequestSaveFreeBoot(lua_State* L);
int LuaHasProfileScreen(lua_State* L);
int LuaReleaseSaveBlock(lua_State* L);

} // namespace Vell
