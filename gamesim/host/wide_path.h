// Paths as Windows takes them whole: GameSim's strings are UTF-8 (its ANSI
// code page), the system's file functions are called with wide strings.
#pragma once

#include <string>

namespace gamesim {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
// The full path of the running program.
std::wstring ProgramPath();
// The folder part of a path ("." for none), and its last part.
std::wstring FolderOf(const std::wstring& path);
std::wstring LastPart(const std::wstring& path);
// The full path of `path` (from the current folder), or `path` when the
// system cannot make one.
std::wstring FullPath(const std::wstring& path);
// Makes a folder and the ones above it; false when it cannot be made.
bool MakeFolders(const std::wstring& path);

} // namespace gamesim
