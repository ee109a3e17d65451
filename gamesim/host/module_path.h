// Where a script's `require` looks: the script's own folder first, then the
// folders given with --lua-path, then package.path as the scripts before it
// left it (the library's default places, and what a prelude added).
#pragma once

#include <string>
#include <vector>

struct lua_State;

namespace gamesim {

// Sets package.path for `script`, before it runs: the previous script's
// folders, when still in front, give way to this one's.
void SetModulePath(lua_State* L, const std::string& script, const std::vector<std::string>& dirs);

} // namespace gamesim
