/*
 * Converts between the UTF-8 strings used for options and messages and the wide strings that
 * Windows calls take, and splits, completes and creates paths. Both slashes count as separators
 * throughout. The calls that fill a buffer are asked for the size first or repeated with a larger
 * one, so long paths are not cut.
 */
#include "wide_path.h"

#include <windows.h>

#include <vector>

namespace gamesim {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call only measures. Passing the length leaves out the terminator, and the early
    // return is needed because the call fails on a length of 0.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                        nullptr, nullptr);
    return utf8;
}

std::wstring ProgramPath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A path that does not fit returns the full buffer size, so only a smaller result is
        // whole.
        if (n < path.size()) return std::wstring(path.data(), n);
        path.resize(path.size() * 2);
    }
}

std::wstring FolderOf(const std::wstring& path) {
    const auto at = path.find_last_of(L"\\/");
    if (at == std::wstring::npos) return L".";
    // "\x" keeps its root "\", while "C:\x" gives "C:", which MakeFolders does not try to create.
    return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

std::wstring LastPart(const std::wstring& path) {
    const auto at = path.find_last_of(L"\\/");
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

std::wstring FullPath(const std::wstring& path) {
    std::vector<wchar_t> full(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return path;
        if (n < full.size()) return std::wstring(full.data(), n);
        full.resize(n);
    }
}

bool MakeFolders(const std::wstring& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::wstring parent = FolderOf(path);
    if (parent != path && parent != L"." && !(parent.size() == 2 && parent[1] == L':'))
        MakeFolders(parent);
    // The parent's result is ignored, as this call fails when the parent is missing. Another
    // process may have made the folder since the check above, which counts as success.
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace gamesim
