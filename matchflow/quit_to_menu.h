// Back to the main menu without saving: at the next frame the world is reset
// and the cached ScreenManager goes to the menu, before the frame's update.
#pragma once

#include <cstdint>

struct lua_State;

namespace Vell {

enum QuitOutcome : std::int32_t {
    QuitReturned = 1,
    QuitNoMenu = 2,
    QuitFault = -1,
};

bool RequestQuitToMenu();
QuitOutcome ReturnToMainMenu();

int LuaQuitToMenu(lua_State* L);

} // namespace Vell
