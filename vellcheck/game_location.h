// From what the player names (the game's folder, or its executable) to the
// game file and the Lua library beside it.
#pragma once

#include <string>

namespace Vell {

struct GameLocation {
    std::wstring game;
    std::wstring lua;
};

// False with `error` set (one line, ending without a full stop) when there
// is no such path, the folder holds no game, or no Lua library lies beside
// the game file.
bool LocateGame(const std::wstring& argument, GameLocation& where, std::string& error);

// The folder part of a file's path; "." when it has none.
std::wstring FolderOf(const std::wstring& file);

// The UTF-8 form of a path, for messages and the report.
std::string Utf8(const std::wstring& text);

} // namespace Vell
