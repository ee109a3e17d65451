/*
 * Resolves the path to a full one, then tells three cases apart: a file, a folder holding the
 * executable, or a folder whose build subfolders hold it. Each match is then paired with the
 * library expected in its own folder. A bad path fails the whole call, while a missing library
 * marks just that entry, so another build stays usable.
 */
#include "vellcheck/game_location.h"

#include <windows.h>

namespace Vell {

namespace {

// Where a game folder keeps its executable: Hades' own layout puts it in
// x64 (the DirectX build) and x64Vk (the Vulkan build).
const wchar_t kGameFile[] = L"Hades.exe";
const wchar_t* const kBuilds[] = {L"x64", L"x64Vk"};
const wchar_t kLuaLibrary[] = L"lua52.dll";

DWORD Attributes(const std::wstring& path) {
    return GetFileAttributesW(path.c_str());
}

bool IsFile(const std::wstring& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Joined(std::wstring folder, const wchar_t* name) {
    // A separator is added only where none ends the folder, so a typed trailing slash is not
    // doubled; an empty folder gives the bare name.
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder + name;
}

// The full path: the check later makes the game's folder the current one.
std::wstring FullPath(const std::wstring& path) {
    // With no buffer the call returns the length including the NUL; the second call returns it
    // without, so success means written < n. On any failure the path is kept as given.
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n) return path;
    full.resize(written);
    return full;
}

} // namespace

std::wstring FolderOf(const std::wstring& file) {
    const std::size_t at = file.find_last_of(L"\\/");
    return at == std::wstring::npos ? L"." : file.substr(0, at);
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    // The length is passed explicitly, so the count includes no NUL and the string is sized
    // exactly; a failed conversion gives an empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

bool LocateGames(const std::wstring& given, std::vector<GameLocation>& builds, std::string& error) {
    // An empty argument skips the resolving and is refused below as a missing path.
    const std::wstring argument = given.empty() ? given : FullPath(given);
    const DWORD a = Attributes(argument);
    if (argument.empty() || a == INVALID_FILE_ATTRIBUTES) {
        error = "no such file or folder: " + Utf8(given);
        return false;
    }
    // A file is taken whatever its name; its library is still looked for beside it.
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        builds.push_back({argument, {}, {}, {}});
    } else if (IsFile(Joined(argument, kGameFile))) {
        builds.push_back({Joined(argument, kGameFile), {}, {}, {}});
    } else {
        // Steam installs both builds: each is checked.
        for (const wchar_t* build : kBuilds) {
            const std::wstring game = Joined(Joined(argument, build), kGameFile);
            if (IsFile(game)) builds.push_back({game, {}, build, {}});
        }
        if (builds.empty()) {
            error = Utf8(argument) + " holds no Hades.exe (looked in it, in x64 and in x64Vk)";
            return false;
        }
    }
    for (GameLocation& where : builds) {
        where.lua = Joined(FolderOf(where.game), kLuaLibrary);
        if (!IsFile(where.lua))
            where.error = "no Lua library (lua52.dll) beside " + Utf8(where.game);
    }
    return true;
}

} // namespace Vell
