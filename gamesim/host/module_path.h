// Where a script's `require` looks: the script's own folder first, then the
// folders given with --lua-path, then the library's default places.
#pragma once

#include <string>
#include <vector>

struct lua_State;

namespace gamesim {

// Sets package.path for `script`, before it runs.
void SetModulePath(lua_State* L, const std::string& script, const std::vector<std::string>& dirs);

} // namespace gamesim
