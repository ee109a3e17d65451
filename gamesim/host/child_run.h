// A GameSim run in a process of its own, with its standard streams in files.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace gamesim {

// The command line that gives the program exactly `args` as its argv
// (each quoted as the C runtime splits a command line), program first.
std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& args);

// Starts `program` with `args`, no input, its standard output into `out` and
// its standard error into `err` (both made anew). Null, with `error` set,
// when it cannot start. No shell runs: the arguments reach it as given.
HANDLE StartChild(const std::wstring& program, const std::vector<std::wstring>& args,
                  const std::wstring& out, const std::wstring& err, std::string& error);

} // namespace gamesim
