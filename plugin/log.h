// Diagnostic log: one prefixed line to standard output, the debugger channel
// and vell_native.log beside the module. Never fails towards its caller.
#pragma once

#include <string>

namespace Vell {

void LogLine(const char* message) noexcept;
void LogFormat(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// While set, each line goes first to `keeper`, which keeps it (true) to be
// logged later, or gives it back to be written now (false).
using LineKeeper = bool (*)(const char* line) noexcept;
void KeepLogLinesWith(LineKeeper keeper) noexcept;

// Directory of the module that holds the plug-in's code, without a trailing
// separator; "." when the path is empty or has no separator.
std::string ModuleDirectory();

// The log file's full path (in its \\?\ form past MAX_PATH).
const wchar_t* LogFilePath();

// The directory part of a module path, by the same rules.
std::string DirectoryOfModulePath(const char* path);

} // namespace Vell
