// From what the player names (the game's folder, or its executable) to the
// game file and the Lua library beside it.
#pragma once

#include <string>
#include <vector>

namespace Vell {

struct GameLocation {
    std::wstring game;
    std::wstring lua;
    // Which of a Steam install's builds it is ("x64", "x64Vk"); empty for a
    // file named, or a folder holding Hades.exe itself.
    std::wstring build;
    std::string error; // this build cannot be checked: no Lua library beside it
};

// The builds to check, one or (in a Steam install's folder, which holds
// x64 and x64Vk) two. False with `error` set (one line, ending without a
// full stop) when there is no such path or the folder holds no game.
bool LocateGames(const std::wstring& argument, std::vector<GameLocation>& builds,
                 std::string& error);

// The folder part of a file's path; "." when it has none.
std::wstring FolderOf(const std::wstring& file);

// The UTF-8 form of a path, for messages and the report.
std::string Utf8(const std::wstring& text);

} // namespace Vell
